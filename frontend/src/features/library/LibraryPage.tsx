import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bridgeUrls } from '../../api';
import { currentTranslationTarget } from '../../api/operations';
import type { DownloadTask, EnqueueResult, TranscribeProgress, VideoItem } from '../../api/types';
import { type Locale, type TFunction, translateError, useLocale, useT } from '../../i18n';
import {
  type LibrarySort,
  type SortDir,
  type VocabVideosSort,
  type WatchProgress,
  readLibrarySort,
  readLibrarySortDir,
  readVocabVideosCollapsed,
  readVocabVideosSort,
  readVocabVideosSortDir,
  readWatchProgress,
} from '../../lib/settings';
import { STORAGE_KEYS, WATCH_PROGRESS_EVENT, subscribeStorage, writeRaw } from '../../lib/storage';
import { useShell } from '../../shell/context';
import { Icon } from '../../shell/icons';
import type { VocabularyEntry } from '../vocabulary/types';
import { takePendingDownloadDetails } from '../vocabulary/downloadHandoff';
import { libraryAutomation, useAutomationState } from './automation';
import { DownloadDialog } from './DownloadDialog';
import {
  type DownloadPrefs,
  type DownloadTarget,
  ACTIVE,
  STATUS_KEYS,
  clampPercent,
  droppedUrl,
  durationLabel,
  enqueueInput,
  menuPosition,
  readDownloadPrefs,
  retryInput,
  shortenError,
  showsPercent,
  sortGroups,
  sortVideos,
  taskThumbnail,
  visibleTasks,
  vocabularyGroups,
} from './logic';
import './library.css';

const SORT_LABELS: Record<LibrarySort, string> = { recent: '最近添加', title: '标题（A–Z）', duration: '时长', size: '文件大小' };
const VOCAB_SORT_LABELS: Record<VocabVideosSort, string> = { words: '单词最多', due: '待复习最多', recent: '最近保存' };
const MENU_W = 188;
const MENU_H = 168;

function useWatchProgress(): Record<string, WatchProgress> {
  const [map, setMap] = useState(readWatchProgress);
  useEffect(() => {
    const refresh = () => setMap(readWatchProgress());
    window.addEventListener(WATCH_PROGRESS_EVENT, refresh);
    const off = subscribeStorage(STORAGE_KEYS.watchProgress, refresh);
    return () => {
      window.removeEventListener(WATCH_PROGRESS_EVENT, refresh);
      off();
    };
  }, []);
  return map;
}

function SortMenu<T extends string>(props: {
  t: TFunction;
  options: Record<T, string>;
  value: T;
  dir: SortDir;
  onChange: (v: T, dir: SortDir) => void;
  testId: string;
}) {
  const { t } = props;
  return (
    <span className="sort-menu" data-testid={props.testId}>
      <label>
        <span className="muted">{t('排序方式')}</span>
        <select className="text-field small" value={props.value} onChange={(e) => props.onChange(e.target.value as T, props.dir)}>
          {(Object.keys(props.options) as T[]).map((k) => (
            <option key={k} value={k}>
              {t(props.options[k])}
            </option>
          ))}
        </select>
      </label>
      <select className="text-field small" aria-label={t('排序方式')} value={props.dir} onChange={(e) => props.onChange(props.value, e.target.value as SortDir)}>
        <option value="desc">{t('降序')}</option>
        <option value="asc">{t('升序')}</option>
      </select>
    </span>
  );
}

export function LibraryPage() {
  const t = useT();
  const locale = useLocale();
  const shell = useShell();
  const { api, state } = shell;
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DownloadTarget | null>(null);
  const [sort, setSort] = useState<LibrarySort>(readLibrarySort);
  const [sortDir, setSortDir] = useState<SortDir>(readLibrarySortDir);
  const [vSort, setVSort] = useState<VocabVideosSort>(readVocabVideosSort);
  const [vSortDir, setVSortDir] = useState<SortDir>(readVocabVideosSortDir);
  const [collapsed, setCollapsed] = useState(readVocabVideosCollapsed);
  const [menu, setMenu] = useState<{ video: VideoItem; left: number; top: number } | null>(null);
  const [renaming, setRenaming] = useState<VideoItem | null>(null);
  const [transcribing, setTranscribing] = useState<string | null>(null);
  const [dragDepth, setDragDepth] = useState(0);
  const progress = useWatchProgress();
  const showError = useCallback((e: unknown) => setError(translateError(e, locale) || t('操作失败')), [locale, t]);

  const automation = libraryAutomation({
    api,
    navigateToLibrary: () => shell.navigate('library'),
    setAsr: (asr) => shell.dispatch({ type: 'asr', asr }),
    reloadVideos: shell.reloadVideos,
  });
  const auto = useAutomationState(automation);

  // A link from the toolbar or a word's details opens the dialog.
  const { pendingDownloadUrl, setPendingDownloadUrl } = shell;
  useEffect(() => {
    if (!pendingDownloadUrl) return;
    const url = pendingDownloadUrl;
    setPendingDownloadUrl(null);
    setDialog({ url });
    // A word's details also leave the video's title, channel and thumbnail.
    const d = takePendingDownloadDetails(url);
    if (d) setDialog({ ...d });
  }, [pendingDownloadUrl, setPendingDownloadUrl]);

  const startDownload = useCallback(
    async (target: DownloadTarget, quality: string, prefs: DownloadPrefs, force: boolean) => {
      setError(null);
      try {
        const req = enqueueInput(target, quality, prefs, currentTranslationTarget(), force);
        const res = (await api.enqueueDownload(req)) as unknown as EnqueueResult | null;
        setDialog(null);
        if (res?.alreadyReady && res.video) void shell.openPlayer(res.video.videoId);
      } catch (e) {
        setDialog(null);
        showError(e);
      }
      await Promise.all([shell.reloadTasks(), shell.reloadVideos()]);
    },
    [api, shell, showError],
  );

  const tasks = useMemo(() => visibleTasks(state.tasks), [state.tasks]);
  const videos = useMemo(() => sortVideos(state.videos, sort, sortDir), [state.videos, sort, sortDir]);
  const groups = useMemo(() => {
    const now = shell.now;
    const isDue = (e: VocabularyEntry) => e.status === 'saved' && (e.nextReviewAt == null || e.nextReviewAt <= now);
    return sortGroups(vocabularyGroups(shell.vocabulary, state.videos, state.tasks, isDue), vSort, vSortDir);
  }, [shell.vocabulary, state.videos, state.tasks, vSort, vSortDir, shell.now]);

  // Context menu closes on outside click, Escape, blur and scroll.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.('.context-menu')) close();
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', close);
    window.addEventListener('scroll', close, true);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', close);
      window.removeEventListener('scroll', close, true);
    };
  }, [menu]);

  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
    } catch (e) {
      showError(e);
    }
  };

  const menuAction = (fn: (v: VideoItem) => void) => () => {
    const v = menu?.video;
    setMenu(null);
    if (v) fn(v);
  };

  const replaceVideo = (v: VideoItem | null | undefined) => {
    if (v && v.videoId) shell.dispatch({ type: 'event', event: { type: 'video.updated', payload: v, timestamp: Date.now() } });
  };

  const onDrop = (e: React.DragEvent) => {
    e.preventDefault();
    setDragDepth(0);
    if (e.dataTransfer.files.length > 0) return; // the native side imports dropped files
    const url = droppedUrl(e.dataTransfer.getData('text/uri-list'), e.dataTransfer.getData('text/plain'));
    if (url && api.nativeAvailable) setDialog({ url });
  };

  // Stable handlers keep the memoised cards from re-rendering on every task event.
  const runRef = useRef(run);
  runRef.current = run;
  const openVideo = useCallback((v: VideoItem) => void runRef.current(() => api.openPlayerWindow(v.videoId)), [api]);
  const openMenu = useCallback(
    (v: VideoItem, x: number, y: number) => setMenu({ video: v, ...menuPosition(x, y, MENU_W, MENU_H, window.innerWidth, window.innerHeight) }),
    [],
  );

  const empty = state.videos.length === 0 && !state.tasks.some((x) => x.status !== 'completed');

  return (
    <section
      className="page library-page"
      data-testid="page-library"
      onDragEnter={(e) => {
        e.preventDefault();
        setDragDepth((d) => d + 1);
      }}
      onDragOver={(e) => e.preventDefault()}
      onDragLeave={() => setDragDepth((d) => Math.max(0, d - 1))}
      onDrop={onDrop}
    >
      {error && (
        <div className="lib-error" role="alert" data-testid="library-error">
          <span>{error}</span>
          <button className="icon-button small" aria-label={t('关闭')} onClick={() => setError(null)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      )}
      {auto.notice && (
        <div className="lib-error" role="alert" data-testid="library-notice">
          <span>{translateError(auto.notice.message, locale) || t('操作失败')}</span>
          {auto.notice.retry && (
            <button className="button small" onClick={auto.notice.retry}>
              {t('重试')}
            </button>
          )}
          <button className="button small" onClick={() => automation.setNotice(null)}>
            {t('关闭')}
          </button>
        </div>
      )}

      {tasks.length > 0 && (
        <div className="lib-section">
          <div className="lib-section-head">
            <h3>{t('任务')}</h3>
            {tasks.some((x) => x.status === 'failed' || x.status === 'canceled') && (
              <button className="button small" onClick={() => void run(async () => (await api.clearInactiveTasks(), shell.reloadTasks()))}>
                {t('清除失败')}
              </button>
            )}
          </div>
          <div className="card-grid">
            {tasks.map((task) => (
              <TaskCard
                key={task.id}
                task={task}
                t={t}
                locale={locale}
                onCancel={() => void run(async () => (await api.cancelDownload(task.id), shell.reloadTasks()))}
                onDelete={() =>
                  void run(async () => {
                    await api.deleteTask(task.id);
                    shell.dispatch({ type: 'event', event: { type: 'task.deleted', payload: { taskId: task.id }, timestamp: Date.now() } });
                  })
                }
                onRetry={() =>
                  void run(async () => {
                    await api.enqueueDownload(retryInput(task, readDownloadPrefs(), currentTranslationTarget()));
                    await Promise.all([shell.reloadTasks(), shell.reloadVideos()]);
                  })
                }
              />
            ))}
          </div>
        </div>
      )}

      {empty ? (
        <div className="lib-empty" data-testid="library-empty">
          <Icon name="videos" size={40} />
          <h3>{t('导入本地视频或粘贴链接开始')}</h3>
          <p className="muted">{t('将 MP4、MKV 或 MOV 文件拖到这里，或在右上角粘贴 YouTube 链接。')}</p>
          <button
            className="button primary"
            disabled={!api.nativeAvailable}
            onClick={() =>
              void run(async () => {
                if ((await api.pickLocalVideos()) > 0) await Promise.all([shell.reloadTasks(), shell.reloadVideos()]);
              })
            }
          >
            {t('导入本地视频')}
          </button>
        </div>
      ) : (
        state.videos.length > 0 && (
          <div className="lib-section">
            <div className="lib-section-head">
              <h3>{t('视频')}</h3>
              <SortMenu
                t={t}
                testId="video-sort"
                options={SORT_LABELS}
                value={sort}
                dir={sortDir}
                onChange={(v, d) => {
                  setSort(v);
                  setSortDir(d);
                  writeRaw(STORAGE_KEYS.libraryVideosSort, v);
                  writeRaw(STORAGE_KEYS.libraryVideosSortDir, d);
                }}
              />
            </div>
            <div className="card-grid">
              {videos.map((v) => (
                <VideoCard
                  key={v.videoId}
                  video={v}
                  bridgeUrl={state.runtime?.bridgeUrl ?? ''}
                  t={t}
                  waiting={auto.waiting[v.videoId]}
                  transcribe={state.transcribeProgress[v.videoId]}
                  translating={Boolean(auto.translating[v.videoId])}
                  ratio={progress[v.videoId]?.ratio ?? 0}
                  onOpen={openVideo}
                  onMenu={openMenu}
                />
              ))}
            </div>
          </div>
        )
      )}

      {groups.length > 0 && (
        <div className="lib-section" data-testid="vocab-videos">
          <div className="lib-section-head">
            <button
              className="collapse-toggle"
              aria-expanded={!collapsed}
              onClick={() => {
                setCollapsed(!collapsed);
                writeRaw(STORAGE_KEYS.vocabVideosCollapsed, String(!collapsed));
              }}
            >
              <span className={'chevron' + (collapsed ? ' collapsed' : '')}>▾</span>
              <h3>{t('来自生词本')}</h3>
              <span className="muted">{groups.length}</span>
            </button>
            {!collapsed && (
              <SortMenu
                t={t}
                testId="vocab-sort"
                options={VOCAB_SORT_LABELS}
                value={vSort}
                dir={vSortDir}
                onChange={(v, d) => {
                  setVSort(v);
                  setVSortDir(d);
                  writeRaw(STORAGE_KEYS.vocabVideosSort, v);
                  writeRaw(STORAGE_KEYS.vocabVideosSortDir, d);
                }}
              />
            )}
          </div>
          {!collapsed && (
            <div className="card-grid">
              {groups.map((g) => (
                <button
                  key={g.key}
                  className="lib-card vocab-card"
                  data-testid="vocab-video-card"
                  disabled={!api.nativeAvailable}
                  onClick={() => setDialog({ url: g.url, title: g.title, channel: g.channel, thumbnailUrl: g.thumbnailUrl })}
                >
                  <div className="cover">
                    {g.thumbnailUrl ? <img src={g.thumbnailUrl} alt="" loading="lazy" /> : <span className="cover-placeholder">{g.host}</span>}
                    <span className="badge">{t('{count} 个单词', { count: g.words })}</span>
                    <span className="download-mark" aria-hidden="true">
                      ↓
                    </span>
                  </div>
                  <div className="card-title" title={g.title}>
                    {g.title}
                  </div>
                  <div className="card-sub muted">{g.channel || g.host}</div>
                </button>
              ))}
            </div>
          )}
        </div>
      )}

      {dragDepth > 0 && (
        <div className="drop-overlay" data-testid="drop-overlay">
          {t('松开以导入视频或下载链接')}
        </div>
      )}

      {menu && (
        <div className="context-menu" role="menu" style={{ left: menu.left, top: menu.top }} data-testid="video-menu">
          <button role="menuitem" onClick={menuAction((v) => void run(() => api.openPlayerWindow(v.videoId)))}>
            {t('播放视频')}
          </button>
          <button
            role="menuitem"
            disabled={transcribing !== null}
            onClick={menuAction((v) => {
              setTranscribing(v.videoId);
              void run(async () => replaceVideo(await api.transcribeVideo(v.videoId))).finally(() => setTranscribing(null));
            })}
          >
            {t('生成英文字幕')}
          </button>
          <button
            role="menuitem"
            disabled={Object.keys(auto.translating).length > 0}
            onClick={menuAction((v) => {
              automation.setTranslating(v.videoId, true);
              void run(async () => replaceVideo(await api.translateVideoSubtitles(v.videoId, currentTranslationTarget()))).finally(() =>
                automation.setTranslating(v.videoId, false),
              );
            })}
          >
            {t('翻译字幕（AI）')}
          </button>
          <button role="menuitem" onClick={menuAction((v) => void run(async () => replaceVideo(await api.importVideoSubtitle(v.videoId))))}>
            {t('导入字幕文件')}
          </button>
          <button role="menuitem" onClick={menuAction((v) => setRenaming(v))}>
            {t('重命名')}
          </button>
          <button role="menuitem" onClick={menuAction((v) => void run(() => api.openVideoFolder(v.videoId)))}>
            {t('在文件管理器中显示')}
          </button>
          <hr />
          <button
            role="menuitem"
            className="danger"
            onClick={menuAction((v) => void run(async () => (await api.deleteVideo(v.videoId), shell.reloadVideos())))}
          >
            {t('删除视频')}
          </button>
        </div>
      )}

      {renaming && (
        <RenameDialog
          video={renaming}
          t={t}
          onClose={() => setRenaming(null)}
          onSave={async (title) => {
            replaceVideo(await api.renameVideo(renaming.videoId, title));
            setRenaming(null);
          }}
          translate={(e) => translateError(e, locale) || t('操作失败')}
        />
      )}

      {dialog && <DownloadDialog target={dialog} onClose={() => setDialog(null)} onStart={startDownload} />}

      {auto.modelDialog && (
        <ModelDialog
          t={t}
          models={auto.modelDialog.models}
          onClose={() => automation.closeModelDialog()}
          onChoose={(id) => void automation.downloadThenTranscribe(auto.modelDialog!.videoIds, id)}
        />
      )}
    </section>
  );
}

const TaskCard = memo(function TaskCard(props: {
  task: DownloadTask;
  t: TFunction;
  locale: Locale;
  onCancel: () => void;
  onDelete: () => void;
  onRetry: () => void;
}) {
  const { task, t } = props;
  const thumb = taskThumbnail(task);
  const pct = clampPercent(task.progress);
  const active = ACTIVE.has(task.status);
  const withPercent = showsPercent(task);
  const statusText = task.stage === 'installing_toolchain' ? t('准备工具') : STATUS_KEYS[task.status] ? t(STATUS_KEYS[task.status]!) : task.status;
  const err = task.errorMessage?.trim();
  let right: { text: string; title?: string } | null = null;
  if (err) right = { text: shortenError(translateError(err, props.locale)), title: translateError(err, props.locale) };
  else if (task.status === 'downloading') right = { text: [task.speed, task.eta].filter(Boolean).join(' · ') };
  else if (task.quality === 'local') right = { text: t('本地') };
  else if (task.channel) right = { text: task.channel };
  return (
    <div className={`lib-card task-card status-${task.status}`} data-testid="task-card" data-status={task.status}>
      <div className="cover dimmed">
        {thumb ? <img src={thumb} alt="" loading="lazy" /> : <span className="cover-placeholder">{task.videoId}</span>}
        <div className="task-overlay">
          {task.status === 'queued' && <span className="dots" aria-label={t('排队中')} />}
          {active && withPercent && (
            <span className="ring" style={{ ['--pct' as string]: `${pct}%` }} data-testid="task-percent">
              {Math.round(pct)}%
            </span>
          )}
          {task.status === 'processing' && !withPercent && <span className="spinner" />}
          {(task.status === 'failed' || task.status === 'canceled') && (
            <button className="button small primary" onClick={props.onRetry}>
              {t('重试')}
            </button>
          )}
        </div>
        <button
          className="corner-button"
          title={active ? t('取消') : t('删除')}
          aria-label={active ? t('取消') : t('删除')}
          onClick={active ? props.onCancel : props.onDelete}
        >
          <Icon name="close" size={14} />
        </button>
      </div>
      {(task.status === 'downloading' || task.status === 'processing') && (
        <div className={'progress' + (withPercent ? '' : ' indeterminate')}>
          <div className="progress-bar" style={{ width: withPercent ? `${pct}%` : undefined }} />
        </div>
      )}
      <div className="card-title" title={task.title || task.url}>
        {task.title || task.url}
      </div>
      <div className="card-sub">
        <span data-testid="task-status">{statusText}</span>
        {right && (
          <span className={'muted ellipsis' + (err ? ' task-error' : '')} title={right.title}>
            {right.text}
          </span>
        )}
      </div>
    </div>
  );
});

const VideoCard = memo(function VideoCard(props: {
  video: VideoItem;
  bridgeUrl: string;
  t: TFunction;
  waiting?: { percent: number };
  transcribe?: TranscribeProgress;
  translating: boolean;
  ratio: number;
  onOpen: (v: VideoItem) => void;
  onMenu: (v: VideoItem, x: number, y: number) => void;
}) {
  const { video: v, t } = props;
  const [coverFailed, setCoverFailed] = useState(false);
  const cover = props.bridgeUrl ? bridgeUrls.cover(props.bridgeUrl, v.videoId, v.title) : '';
  let badge: string | null = null;
  const pctText = (p: number) => {
    const r = Math.min(100, Math.round(p || 0));
    return r > 0 ? ` ${r}%` : '';
  };
  if (props.waiting) badge = t('正在下载模型…') + pctText(props.waiting.percent);
  else if (props.transcribe?.stage === 'downloading_model') badge = t('正在下载模型…') + pctText(props.transcribe.percent);
  else if (props.transcribe) badge = t('正在生成字幕…') + pctText(props.transcribe.percent);
  else if (props.translating) badge = t('正在翻译…');
  return (
    <div
      className="lib-card video-card"
      role="button"
      tabIndex={0}
      data-testid="video-card"
      data-video-id={v.videoId}
      onClick={() => props.onOpen(v)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          props.onOpen(v);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(v, e.clientX, e.clientY);
      }}
    >
      <div className="cover">
        {cover && !coverFailed && <img src={cover} alt="" loading="lazy" onError={() => setCoverFailed(true)} />}
        {v.durationSec > 0 && <span className="duration">{durationLabel(v.durationSec)}</span>}
        {badge && (
          <span className="badge processing" data-testid="video-badge">
            {badge}
          </span>
        )}
        {!badge && props.ratio > 0.01 && (
          <div className="watch-bar">
            <div style={{ width: `${Math.max(3, props.ratio * 100)}%` }} />
          </div>
        )}
      </div>
      <div className="card-title" title={v.title}>
        {v.title || v.videoId}
      </div>
      <div className="card-sub muted">{v.channel || t('本地视频')}</div>
    </div>
  );
});

function RenameDialog(props: {
  video: VideoItem;
  t: TFunction;
  onClose: () => void;
  onSave: (title: string) => Promise<void>;
  translate: (e: unknown) => string;
}) {
  const { t } = props;
  const [title, setTitle] = useState(props.video.title);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  const close = () => !saving && props.onClose();
  const save = async () => {
    const v = title.trim();
    if (!v) {
      setError(t('标题不能为空'));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await props.onSave(v);
    } catch (e) {
      setError(props.translate(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="lib-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <form
        className="lib-modal"
        role="dialog"
        aria-modal="true"
        data-testid="rename-dialog"
        onKeyDown={(e) => e.key === 'Escape' && close()}
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h3>{t('重命名视频')}</h3>
        <input ref={input} className="text-field" value={title} autoFocus onChange={(e) => setTitle(e.target.value)} />
        {error && (
          <p className="lib-dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="lib-modal-actions">
          <button type="button" className="button" onClick={close} disabled={saving}>
            {t('取消')}
          </button>
          <button type="submit" className="button primary" disabled={saving || !title.trim()}>
            {t('保存')}
          </button>
        </div>
      </form>
    </div>
  );
}

function ModelDialog(props: { t: TFunction; models: { id: string; name: string; sizeLabel: string; recommended?: boolean }[]; onClose: () => void; onChoose: (id: string) => void }) {
  const { t, models } = props;
  const [chosen, setChosen] = useState(() => (models.find((m) => m.recommended) ?? models[0])?.id ?? '');
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props]);
  return (
    <div className="lib-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="lib-modal" role="dialog" aria-modal="true" data-testid="model-dialog">
        <h3>{t('选择语音识别模型')}</h3>
        <p className="muted">{t('已导入本地视频。下载离线 Whisper 模型即可自动生成英文字幕。')}</p>
        <div className="model-cards" role="radiogroup">
          {models.map((m) => (
            <button key={m.id} role="radio" aria-checked={chosen === m.id} className={'quality-card' + (chosen === m.id ? ' selected' : '')} onClick={() => setChosen(m.id)}>
              <strong>{m.name}</strong>
              <span className="muted">
                {m.sizeLabel}
                {m.recommended ? ` · ${t('推荐')}` : ''}
              </span>
            </button>
          ))}
        </div>
        <div className="lib-modal-actions">
          <button className="button" onClick={props.onClose}>
            {t('暂时跳过')}
          </button>
          <button className="button primary" disabled={!chosen} onClick={() => props.onChoose(chosen)}>
            {t('下载并转写')}
          </button>
        </div>
      </div>
    </div>
  );
}

export default LibraryPage;
