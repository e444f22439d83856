import { useT } from '../../i18n';
import { vocabCounts } from '../../lib/vocabularyCounts';
import { useShell } from '../../shell/context';
import { Icon } from '../../shell/icons';
import { useVocabulary } from './instance';

const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
export const LOOKUP_SHORTCUT = isMac ? '(⌘K)' : '(Ctrl+K)';

/** The words screen's toolbar: the lookup field and the way into the review. */
export function WordsActions() {
  const t = useT();
  const shell = useShell();
  const counts = vocabCounts(useVocabulary(), shell.now);
  if (shell.reviewOpen) return null;
  return (
    <>
      <div className="lookup-field">
        <Icon name="search" size={16} />
        <input
          ref={shell.lookupInputRef}
          className="text-field"
          // A plain text field: the engine's search field draws a clear button of its own beside ours.
          type="text"
          role="searchbox"
          enterKeyHint="search"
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
  );
}
