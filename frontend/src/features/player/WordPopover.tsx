import { useT } from '../../i18n';
import { FrequencyRank, WORD_STATUSES, type WordStatus } from '../learning';
import { SpeakerIcon, dictionary, meaningSections, pronounce } from '../lookup';
import { splitPartOfSpeech } from './logic';
import type { WordLookup } from './useWordLookup';

export const STATUS_LABELS: Record<WordStatus, string> = { new: '新词', learning: '学习中', known: '已认识', ignored: '忽略' };

/** The lookup of the word under the pointer: its meanings, the save toggle and its status. */
export function WordPopover({ lookup, playSpoken }: { lookup: WordLookup; playSpoken?: () => void }) {
  const t = useT();
  const target = lookup.lookup;
  if (!target) return null;
  const { combined, status } = lookup;
  const word = combined?.word || target.text;
  const saved = status === 'learning' || status === 'known';
  return (
    <div
      className="lookup-popover"
      data-testid="lookup-popover"
      style={target.anchor ? { left: target.anchor.x, top: target.anchor.y } : { left: '50%', top: '40%' }}
      onMouseEnter={lookup.cancelClose}
      onMouseLeave={lookup.scheduleClose}
    >
      <div className="lookup-head">
        <span className="lookup-title">
          {combined?.primary.form && (
            <span className="lookup-form" data-testid="lookup-form">
              {combined.primary.form} →{' '}
            </span>
          )}
          <strong data-testid="lookup-word">{word}</strong>
          {combined?.primary.expansion && (
            <span className="lookup-form" data-testid="lookup-expansion">
              {' '}= {combined.primary.expansion}
            </span>
          )}
        </span>
        <button className="icon-button small" title={t('发音')} onClick={() => pronounce(word, 'us')}>
          <SpeakerIcon />
        </button>
        {playSpoken && (
          <button className="button small" data-testid="lookup-spoken" title={t('听这个词在视频里的原声')} onClick={playSpoken}>
            <SpeakerIcon /> {t('原声')}
          </button>
        )}
        <button
          className={'button small' + (saved ? '' : ' primary')}
          data-testid="lookup-save"
          onClick={() => lookup.toggleSave(target.text, target.key, target.sentence, target.time)}
        >
          {saved ? t('已收藏') : t('收藏')}
        </button>
      </div>
      <FrequencyRank keys={[target.key, combined?.word.toLocaleLowerCase('en-US') ?? '']} />
      <div className="lookup-status" role="group" aria-label={t('单词状态')} title={t('按 1–4 更改状态')} data-testid="lookup-status">
        {WORD_STATUSES.map((s, i) => (
          <button
            key={s}
            className={'lookup-status-' + s + (status === s ? ' on' : '')}
            aria-pressed={status === s}
            data-status={s}
            onClick={() => lookup.setStatus(target.text, target.key, target.sentence, target.time, s)}
          >
            <kbd>{i + 1}</kbd>
            {t(STATUS_LABELS[s])}
          </button>
        ))}
      </div>
      {combined ? (
        meaningSections(dictionary.orderedResults(combined, lookup.mode), 4).map((section, j) => (
          <div key={j} className="lookup-section">
            {section.title && <div className="lookup-section-title">{section.title}</div>}
            <ul className="lookup-meanings">
              {section.meanings.map((m, i) => {
                const { pos, text } = splitPartOfSpeech(m);
                return (
                  <li key={i}>
                    {pos && <span className="pos">{pos}</span>}
                    {text}
                  </li>
                );
              })}
            </ul>
          </div>
        ))
      ) : (
        <p className="muted">{t('离线词典中暂无该词，仍可连同句子和时间一起收藏。')}</p>
      )}
    </div>
  );
}
