import { useEffect, useRef } from 'react';
import { useT } from '../../i18n';
import { HTML_LANG } from '../../lib/languages';
import { FrequencyRank, WORD_STATUSES, type WordStatus } from '../learning';
import { SpeakerIcon, dictionary, meaningSections, pronounce } from '../lookup';
import { splitPartOfSpeech } from './logic';
import type { WordLookup } from './useWordLookup';
import type { WordMeeting } from '../../api';

const formatClock = (ms: number) => {
  const s = Math.floor(ms / 1000);
  const h = Math.floor(s / 3600);
  const mm = String(Math.floor(s / 60) % 60);
  const ss = String(s % 60).padStart(2, '0');
  return h ? `${h}:${mm.padStart(2, '0')}:${ss}` : `${mm}:${ss}`;
};

export const STATUS_LABELS: Record<WordStatus, string> = { new: '新词', learning: '学习中', known: '已认识', ignored: '忽略' };

/** The lookup of the word under the pointer: its meanings, the save toggle and its status. */
export function WordPopover({
  lookup,
  playSpoken,
  meetings = [],
  openMeeting,
}: {
  lookup: WordLookup;
  playSpoken?: () => void;
  /** Other library videos where the word is said, and how to open one at its line. */
  meetings?: readonly WordMeeting[];
  openMeeting?: (m: WordMeeting) => void;
}) {
  const t = useT();
  const target = lookup.lookup;
  const box = useRef<HTMLDivElement>(null);
  const save = useRef<HTMLButtonElement>(null);
  // Opened from the keyboard: focus moves to the save button and returns to the word on close.
  const viaKeys = !!target?.viaKeys;
  useEffect(() => {
    if (!viaKeys) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    save.current?.focus();
    const popover = box.current;
    return () => {
      const lost = !document.activeElement || document.activeElement === document.body || !!popover?.contains(document.activeElement);
      if (opener?.isConnected && lost) opener.focus();
    };
  }, [viaKeys, target?.key]);
  if (!target) return null;
  const { combined, status } = lookup;
  const word = combined?.word || target.text;
  const saved = status === 'learning' || status === 'known';
  return (
    <div
      ref={box}
      className="lookup-popover"
      data-testid="lookup-popover"
      role="dialog"
      aria-labelledby="lookup-word"
      onKeyDown={(e) => {
        // Tab stays within the popover while it is open from the keyboard.
        if (e.key !== 'Tab' || !box.current) return;
        const items = [...box.current.querySelectorAll<HTMLElement>('button')];
        const i = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : (i + 1) % items.length;
        e.preventDefault();
        items[next]?.focus();
      }}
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
          <strong id="lookup-word" data-testid="lookup-word" lang="en">
            {word}
          </strong>
          {combined?.primary.expansion && (
            <span className="lookup-form" data-testid="lookup-expansion">
              {' '}= {combined.primary.expansion}
            </span>
          )}
        </span>
        <button className="icon-button small" title={t('发音')} aria-label={t('发音')} onClick={() => pronounce(word, 'us')}>
          <SpeakerIcon />
        </button>
        {playSpoken && (
          <button className="button small" data-testid="lookup-spoken" title={t('听这个词在视频里的原声')} onClick={playSpoken}>
            <SpeakerIcon /> {t('原声')}
          </button>
        )}
        <button
          ref={save}
          className={'button small' + (saved ? '' : ' primary')}
          data-testid="lookup-save"
          aria-pressed={saved}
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
          <div key={j} className="lookup-section" lang={HTML_LANG[lookup.mode as keyof typeof HTML_LANG]}>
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
      {openMeeting && meetings.length > 0 && (
        <div className="lookup-section lookup-meetings" data-testid="lookup-meetings">
          <div className="lookup-section-title">{t('在视频库的其他视频中')}</div>
          <ul>
            {meetings.map((m) => (
              <li key={m.videoId}>
                <button
                  className="lookup-meeting"
                  data-testid="lookup-meeting"
                  data-video-id={m.videoId}
                  title={t('在播放器中从这一句开始播放')}
                  onClick={() => openMeeting(m)}
                >
                  <span className="lookup-meeting-title">
                    {m.title} · {formatClock(m.startMs)}
                  </span>
                  <span className="lookup-meeting-line" lang="en">
                    {m.text}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
