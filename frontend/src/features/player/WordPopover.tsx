import { useT } from '../../i18n';
import { SpeakerIcon, dictionary, meaningSections, pronounce } from '../lookup';
import { splitPartOfSpeech } from './logic';
import type { WordLookup } from './useWordLookup';

/** The lookup of the word under the pointer: its meanings and the save toggle. */
export function WordPopover({ lookup, savedKeys, playSpoken }: { lookup: WordLookup; savedKeys: ReadonlySet<string>; playSpoken?: () => void }) {
  const t = useT();
  const target = lookup.lookup;
  if (!target) return null;
  const { combined } = lookup;
  const word = combined?.word || target.text;
  const saved = savedKeys.has(target.key);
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
