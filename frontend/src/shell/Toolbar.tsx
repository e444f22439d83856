import { useState } from 'react';
import { translateError, useLocale, useT } from '../i18n';
import { useShell } from './context';
import { Icon } from './icons';
import { vocabCounts } from './vocabulary';

export const PAGE_TITLES = {
  library: '视频',
  dictionary: '单词',
  general: '通用',
  asr: '语音识别',
  ai: 'AI 服务',
} as const;

const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
export const LOOKUP_SHORTCUT = isMac ? '(⌘K)' : '(Ctrl+K)';

export function Toolbar(props: { sidebarHidden: boolean; onShowSidebar: () => void }) {
  const t = useT();
  const locale = useLocale();
  const shell = useShell();
  const { page, reviewOpen, api } = shell;
  const [link, setLink] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const title = reviewOpen ? t('复习') : t(PAGE_TITLES[page]);
  const counts = vocabCounts(shell.vocabulary, shell.now);

  const pickLocal = async () => {
    setError(null);
    setPicking(true);
    try {
      const n = await api.pickLocalVideos();
      if (n > 0) await Promise.all([shell.reloadTasks(), shell.reloadVideos()]);
    } catch (e) {
      setError(translateError(e, locale));
    } finally {
      setPicking(false);
    }
  };

  return (
    <header className="toolbar drag-region">
      {props.sidebarHidden && (
        <button className="icon-button no-drag" title={`${t('显示侧边栏')} (Ctrl+\\)`} aria-label={t('显示侧边栏')} onClick={props.onShowSidebar}>
          <Icon name="sidebar" />
        </button>
      )}
      <h1 className="toolbar-title" data-testid="toolbar-title">
        {title}
      </h1>
      <div className="toolbar-actions no-drag">
        {page === 'library' && !reviewOpen && (
          <>
            <form
              className="link-form"
              onSubmit={(e) => {
                e.preventDefault();
                const v = link.trim();
                if (!v || !api.nativeAvailable) return;
                shell.setPendingDownloadUrl(v);
                setLink('');
              }}
            >
              <input
                className="text-field"
                type="text"
                value={link}
                placeholder={t('粘贴链接或拖入视频')}
                aria-label={t('粘贴链接或拖入视频')}
                disabled={!api.nativeAvailable}
                onChange={(e) => setLink(e.target.value)}
              />
              <button className="button primary" type="submit" disabled={!api.nativeAvailable || !link.trim()}>
                {t('下载')}
              </button>
            </form>
            <button className="button" data-testid="local-file" disabled={!api.nativeAvailable || picking} onClick={pickLocal}>
              <Icon name="folder" size={16} />
              {t('本地文件')}
            </button>
          </>
        )}
        {page === 'dictionary' && !reviewOpen && (
          <>
            <div className="lookup-field">
              <Icon name="search" size={16} />
              <input
                ref={shell.lookupInputRef}
                className="text-field"
                type="search"
                data-testid="lookup-input"
                value={shell.lookupQuery}
                placeholder={`${t('查词')} ${LOOKUP_SHORTCUT}`}
                aria-label={t('查词')}
                onChange={(e) => shell.setLookupQuery(e.target.value)}
              />
              {shell.lookupQuery && (
                <button className="icon-button small" title={t('清除')} aria-label={t('清除')} onClick={() => shell.setLookupQuery('')}>
                  <Icon name="close" size={14} />
                </button>
              )}
            </div>
            {counts.total > 0 && (
              <>
                {counts.due > 0 ? (
                  <button className="button primary" data-testid="start-review" onClick={() => shell.setReviewOpen(true)}>
                    {t('开始今日复习')}
                    <span className="button-count">{counts.due}</span>
                  </button>
                ) : (
                  <button className="button" data-testid="start-review" onClick={() => shell.setReviewOpen(true)}>
                    {t('自由复习（{count}）', { count: counts.total })}
                  </button>
                )}
                <span className="toolbar-status">
                  {counts.due === 0 && <span>{t('已全部完成')}</span>}
                  {counts.reviewedToday > 0 && <span>{t('今日已复习 {count} 个', { count: counts.reviewedToday })}</span>}
                </span>
              </>
            )}
          </>
        )}
      </div>
      {error && (
        <div className="toolbar-error no-drag" role="alert">
          {error}
        </div>
      )}
    </header>
  );
}
