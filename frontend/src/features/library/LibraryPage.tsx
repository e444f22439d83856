import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { currentTranslationTarget } from '../../api/operations';
import type { VideoItem } from '../../api/types';
import { describeError, notEnglishLanguage, translateError, useLocale, useT } from '../../i18n';
import { LanguageOffer } from '../player';
import { type LibrarySort, type SortDir, readLibrarySort, readLibrarySortDir } from '../../lib/settings';
import { STORAGE_KEYS, writeRaw } from '../../lib/storage';
import { useShell } from '../../shell/context';
import { Icon } from '../../shell/icons';
import type { VocabularyEntry } from '../vocabulary';
import { libraryAutomation, useAutomationState } from './automation';
import { DeleteVideoDialog } from './DeleteVideoDialog';
import { DownloadDialog } from './DownloadDialog';
import { interruptedCount, isInterrupted } from './downloads';
import { useWindowedGrid } from './grid';
import { useDismiss, useLinkDrop, useVocabularyEntries, useWatchProgress } from './hooks';
import {
  type DownloadPrefs,
  type DownloadTarget,
  enqueueInput,
  menuPosition,
  readDownloadPrefs,
  retryInput,
  sortGroups,
  sortVideos,
  visibleTasks,
  vocabularyGroups,
} from './logic';
import { useLibraryComprehension, watchNext } from './comprehension';
import { ModelDialog } from './ModelDialog';
import { RenameDialog } from './RenameDialog';
import { SortMenu } from './SortMenu';
import { TaskCard } from './TaskCard';
import { VideoCard } from './VideoCard';
import { VideoMenu } from './VideoMenu';
import { VocabVideos, useVocabVideosSort } from './VocabVideos';
import { WatchNext } from './WatchNext';
import './library.css';

// The newest transcription failure the user closed, for the page's whole life (not per visit).
let failureNoticeClosedAt = 0;
const DONE_NOTICE_MS = 5000;

const SORT_LABELS: Record<LibrarySort, string> = { recent: '最近添加', title: '标题（A–Z）', duration: '时长', size: '文件大小', known: '理解度' };
const MENU_W = 188;
const NO_VIDEOS: VideoItem[] = [];
const MENU_H = 168;

export function LibraryPage() {
  const t = useT();
  const locale = useLocale();
  const shell = useShell();
  const { api, state } = shell;
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DownloadTarget | null>(null);
  const [sort, setSort] = useState<LibrarySort>(readLibrarySort);
  const [sortDir, setSortDir] = useState<SortDir>(readLibrarySortDir);
  const vSort = useVocabVideosSort();
  const [menu, setMenu] = useState<{ video: VideoItem; left: number; top: number } | null>(null);
  const [renaming, setRenaming] = useState<VideoItem | null>(null);
  const [deleting, setDeleting] = useState<VideoItem | null>(null);
  // What a finished action did (import, translation, deletion), shown for a few seconds.
  const [done, setDone] = useState<{ id: number; text: string } | null>(null);
  const doneTimer = useRef(0);
  const announce = (text: string) => {
    const id = Date.now();
    setDone({ id, text });
    window.clearTimeout(doneTimer.current);
    doneTimer.current = window.setTimeout(() => setDone((d) => (d?.id === id ? null : d)), DONE_NOTICE_MS);
  };
  useEffect(() => () => window.clearTimeout(doneTimer.current), []);
  const [transcribing, setTranscribing] = useState<string | null>(null);
  const progress = useWatchProgress();
  const vocabulary = useVocabularyEntries();
  const showError = useCallback((e: unknown) => setError(describeError(e, locale).message || t('操作失败')), [locale, t]);

  const automation = libraryAutomation({
    api,
    navigateToLibrary: () => shell.navigate('library'),
    setAsr: (asr) => shell.dispatch({ type: 'asr', asr }),
    reloadVideos: shell.reloadVideos,
  });
  const auto = useAutomationState(automation);

  // A link from the toolbar or a word's details opens the dialog.
  const { pendingDownload, setPendingDownload } = shell;
  useEffect(() => {
    if (!pendingDownload) return;
    setPendingDownload(null);
    setDialog({ ...pendingDownload });
  }, [pendingDownload, setPendingDownload]);

  const startDownload = useCallback(
    async (target: DownloadTarget, quality: string, prefs: DownloadPrefs, force: boolean) => {
      setError(null);
      try {
        const req = enqueueInput(target, quality, prefs, currentTranslationTarget(), force);
        const res = await api.enqueueDownload(req);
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
  const isDue = useCallback(
    (e: VocabularyEntry) => e.status === 'saved' && (e.nextReviewAt == null || e.nextReviewAt <= shell.now),
    [shell.now],
  );
  // While the list holds only the first screenful (at start), what needs the whole list waits for it.
  const whole = state.videosPending === 0;
  const figures = useLibraryComprehension(api, whole ? state.videos : NO_VIDEOS, vocabulary, isDue);
  const videos = useMemo(() => {
    const share = (v: VideoItem) => {
      const f = figures.get(v.videoId);
      return f ? (f.tokens ? f.knownTokens / f.tokens : 1) : undefined;
    };
    return sortVideos(state.videos, sort, sortDir, share);
  }, [state.videos, sort, sortDir, figures]);
  const { gridRef, win, coverWidth } = useWindowedGrid(videos.length + state.videosPending);
  const nextUp = useMemo(() => {
    const byId = new Map(state.videos.map((v) => [v.videoId, v]));
    return watchNext(figures.values()).flatMap((id) => byId.get(id) ?? []);
  }, [figures, state.videos]);
  const groups = useMemo(
    () => (whole ? sortGroups(vocabularyGroups(vocabulary, state.videos, state.tasks, isDue), vSort.sort, vSort.dir) : []),
    [whole, vocabulary, state.videos, state.tasks, vSort.sort, vSort.dir, isDue],
  );

  const closeMenu = useCallback(() => setMenu(null), []);
  useDismiss(menu !== null, closeMenu, '.context-menu');

  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
    } catch (e) {
      showError(e);
    }
  };

  const replaceVideo = (v: VideoItem | null | undefined) => {
    if (v && v.videoId) shell.dispatch({ type: 'event', event: { type: 'video.updated', payload: v, timestamp: Date.now() } });
  };

  const drop = useLinkDrop((url) => api.nativeAvailable && setDialog({ url }));

  // Stable handlers keep the memoised cards from re-rendering on every task event.
  const runRef = useRef(run);
  runRef.current = run;
  const openVideo = useCallback((v: VideoItem) => void runRef.current(() => api.openPlayerWindow(v.videoId)), [api]);
  const openMenu = useCallback(
    (v: VideoItem, x: number, y: number) => setMenu({ video: v, ...menuPosition(x, y, MENU_W, MENU_H, window.innerWidth, window.innerHeight) }),
    [],
  );

  const runTranscription = (v: VideoItem, call: () => Promise<VideoItem>) => {
    setTranscribing(v.videoId);
    setError(null);
    call()
      .then(replaceVideo)
      // Another language is offered in the failure notice (from the run's event), not as an error.
      .catch((e) => notEnglishLanguage(e) || showError(e))
      .finally(() => setTranscribing(null));
  };
  const transcribeNow = (v: VideoItem) => runTranscription(v, () => api.transcribeVideo(v.videoId));
  const transcribeIn = (v: VideoItem, language: string) =>
    runTranscription(v, () =>
      api.transcribeVideoWithOptions(v.videoId, { smartSegment: readDownloadPrefs().smartSegment, language }),
    );
  // Retrying a failed transcription: when the download's model never arrived (offline, a mirror
  // down), download it again first; otherwise transcribe with the active model.
  const retryFailed = (v: VideoItem) => {
    const model = readDownloadPrefs().whisperModelId;
    const listed = state.asr?.models?.find((m) => m.id === model);
    if (listed && !listed.downloaded) void automation.downloadThenTranscribe([v.videoId], model);
    else transcribeNow(v);
  };
  const transcribeRef = useRef(retryFailed);
  transcribeRef.current = retryFailed;
  const retryTranscribe = useCallback((v: VideoItem) => transcribeRef.current(v), []);
  const failureText = (error: string) => (error ? translateError(error, locale) : '');
  // The newest failure, as a notice until closed or a later transcription starts.
  const [closedAt, setClosedAt] = useState(failureNoticeClosedAt);
  const latestFailure = useMemo(() => {
    let best: { video: VideoItem; error: string; at: number } | null = null;
    for (const [id, f] of Object.entries(state.transcribeFailures)) {
      const video = state.videos.find((x) => x.videoId === id);
      if (video && f.at > closedAt && (!best || f.at > best.at)) best = { video, error: f.error, at: f.at };
    }
    return best;
  }, [state.transcribeFailures, state.videos, closedAt]);
  const closeFailureNotice = () => {
    failureNoticeClosedAt = latestFailure?.at ?? Date.now();
    setClosedAt(failureNoticeClosedAt);
  };
  const heard = latestFailure ? notEnglishLanguage(latestFailure.error) : null;

  const empty = state.videos.length === 0 && !state.tasks.some((x) => x.status !== 'completed');

  return (
    <section className="page library-page" data-testid="page-library" {...drop.handlers}>
      {error && (
        <div className="lib-error" role="alert" data-testid="library-error">
          <span>{error}</span>
          <button className="icon-button small" aria-label={t('关闭')} onClick={() => setError(null)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      )}
      {done && (
        <div className="lib-done" role="status" data-testid="library-done">
          <span>{done.text}</span>
          <button className="icon-button small" aria-label={t('关闭')} onClick={() => setDone(null)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      )}
      {auto.notice && (
        <div className="lib-error" role="alert" data-testid="library-notice">
          <span title={describeError(auto.notice.message, locale).details || undefined}>
            {describeError(auto.notice.message, locale).message || t('操作失败')}
          </span>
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

      {latestFailure && heard && (
        <LanguageOffer
          className="lib-error lib-language-offer"
          testId="library"
          subject={latestFailure.video.title || latestFailure.video.videoId}
          language={heard}
          disabled={transcribing !== null || !api.nativeAvailable}
          goOn={() => {
            closeFailureNotice();
            transcribeIn(latestFailure.video, heard);
          }}
          stop={closeFailureNotice}
        />
      )}
      {latestFailure && !heard && (
        <div className="lib-error" role="alert" data-testid="transcribe-failure-notice">
          <span>
            {t('“{title}” 未生成英文字幕：{reason}', {
              title: latestFailure.video.title || latestFailure.video.videoId,
              reason: failureText(latestFailure.error) || t('操作失败'),
            })}
          </span>
          <button
            className="button small"
            disabled={transcribing !== null}
            onClick={() => {
              closeFailureNotice();
              retryFailed(latestFailure.video);
            }}
          >
            {t('重试')}
          </button>
          <button className="button small" onClick={closeFailureNotice}>
            {t('关闭')}
          </button>
        </div>
      )}

      {tasks.length > 0 && (
        <div className="lib-section">
          <div className="lib-section-head">
            <h2>{t('任务')}</h2>
            {interruptedCount(state.tasks) > 0 && (
              <button
                className="button small primary"
                data-testid="resume-all"
                title={t('{count} 个任务在应用关闭时中断', { count: interruptedCount(state.tasks) })}
                onClick={() => void run(async () => (await api.resumeInterruptedTasks(), shell.reloadTasks()))}
              >
                {t('全部继续')}
              </button>
            )}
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
                    // A job the closing stopped continues from its partial files under its own id.
                    const resumed = isInterrupted(task) ? await api.resumeTask(task.id) : null;
                    if (!resumed) await api.enqueueDownload(retryInput(task, readDownloadPrefs(), currentTranslationTarget()));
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
          <h2>{t('导入本地视频或粘贴链接开始')}</h2>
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
          <>
          <WatchNext videos={nextUp} figures={figures} bridgeUrl={state.runtime?.bridgeUrl ?? ''} coverWidth={coverWidth} t={t} progress={progress} onOpen={openVideo} onMenu={openMenu} />
          <div className="lib-section">
            <div className="lib-section-head">
              <h2>{t('视频')}</h2>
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
            <div
              className="card-grid"
              ref={gridRef}
              data-testid="video-grid"
              style={win.padTop || win.padBottom ? { paddingTop: win.padTop, paddingBottom: win.padBottom } : undefined}
            >
              {videos.slice(win.start, win.end).map((v) => (
                <VideoCard
                  key={v.videoId}
                  video={v}
                  bridgeUrl={state.runtime?.bridgeUrl ?? ''}
                  coverWidth={coverWidth}
                  t={t}
                  waiting={auto.waiting[v.videoId]}
                  transcribe={state.transcribeProgress[v.videoId]}
                  translating={Boolean(auto.translating[v.videoId])}
                  failure={state.transcribeFailures[v.videoId] ? failureText(state.transcribeFailures[v.videoId]!.error) : undefined}
                  onRetryTranscribe={transcribing === null ? retryTranscribe : undefined}
                  ratio={progress[v.videoId]?.ratio ?? 0}
                  api={api}
                  locale={locale}
                  figures={figures.get(v.videoId)}
                  onOpen={openVideo}
                  onMenu={openMenu}
                />
              ))}
            </div>
          </div>
          </>
        )
      )}

      {groups.length > 0 && <VocabVideos groups={groups} sort={vSort} canDownload={api.nativeAvailable} onDownload={setDialog} />}

      {drop.dragging && (
        <div className="drop-overlay" data-testid="drop-overlay">
          {t('松开以导入视频或下载链接')}
        </div>
      )}

      {menu && (
        <VideoMenu
          video={menu.video}
          left={menu.left}
          top={menu.top}
          transcribing={transcribing !== null}
          translating={Object.keys(auto.translating).length > 0}
          onClose={closeMenu}
          actions={{
            play: (v) => void run(() => api.openPlayerWindow(v.videoId)),
            transcribe: transcribeNow,
            translate: (v) => {
              automation.setTranslating(v.videoId, true);
              void run(async () => {
                const updated = await api.translateVideoSubtitles(v.videoId, currentTranslationTarget());
                replaceVideo(updated);
                announce(t('字幕已翻译：{title}', { title: updated?.title || v.title || v.videoId }));
              }).finally(() =>
                automation.setTranslating(v.videoId, false),
              );
            },
            importSubtitle: (v) =>
              void run(async () => {
                const updated = await api.importVideoSubtitle(v.videoId);
                replaceVideo(updated);
                // null: the picker was cancelled
                if (updated) announce(t('字幕已导入：{title}', { title: updated.title || updated.videoId }));
              }),
            rename: (v) => setRenaming(v),
            showFolder: (v) => void run(() => api.openVideoFolder(v.videoId)),
            remove: (v) => setDeleting(v),
          }}
        />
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

      {deleting && (
        <DeleteVideoDialog
          video={deleting}
          t={t}
          onClose={() => setDeleting(null)}
          onDelete={async () => {
            await api.deleteVideo(deleting.videoId);
            setDeleting(null);
            announce(t('已删除：{title}', { title: deleting.title || deleting.videoId }));
            await shell.reloadVideos();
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

export default LibraryPage;
