import { useT } from '../../i18n';
import { SpeakerIcon, dictionary, pronounce } from '../lookup';
import { splitPartOfSpeech } from './logic';
import type { WordLookup } from './useWordLookup';

/** The lookup of the word under the pointer: its meanings and the save toggle. */
export function WordPopover({ lookup, savedKeys }: { lookup: WordLookup; savedKeys: ReadonlySet<string> }) {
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
        <strong data-testid="lookup-word">{word}</strong>
        <button className="icon-button small" title={t('发音')} onClick={() => pronounce(word, 'us')}>
          <SpeakerIcon />
        </button>
        <button
          className={'button small' + (saved ? '' : ' primary')}
          data-testid="lookup-save"
          onClick={() => lookup.toggleSave(target.text, target.key, target.sentence, target.time)}
        >
          {saved ? t('已收藏') : t('收藏')}
        </button>
      </div>
      {combined ? (
        <ul className="lookup-meanings">
          {dictionary
            .orderedResults(combined, lookup.mode)
            .flatMap((r) => r.meanings)
            .slice(0, 4)
            .map((m, i) => {
              const { pos, text } = splitPartOfSpeech(m);
              return (
                <li key={i}>
                  {pos && <span className="pos">{pos}</span>}
                  {text}
                </li>
              );
            })}
        </ul>
      ) : (
        <p className="muted">{t('离线词典中暂无该词，仍可连同句子和时间一起收藏。')}</p>
      )}
    </div>
  );
}
