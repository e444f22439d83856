import { type KeyboardEvent, type RefObject, useState } from 'react';
import { useT } from '../../i18n';
import type { Cue, Token } from '../../lib/subtitles';
import type { StatusIndex } from '../learning';
import { type SubtitleStyle, boxBackground, captionMetrics, statusMark, textShadow, withLatinFallback } from './style';
import type { PreparedCue } from './useSubtitles';
import type { LookupTarget, WordLookup } from './useWordLookup';

/**
 * The caption over the picture: the English line as clickable words, and the second line. A
 * video without English subtitles shows its other track's line alone (cue null).
 */
export function Captions(props: {
  cue: Cue | null;
  prepared: PreparedCue | null;
  wordIdx: number;
  secondary: Cue | null;
  secondaryLang: string;
  /** Leaves the words with Escape. */
  onLeave: () => void;
  style: SubtitleStyle;
  frame: { width: number; height: number };
  bottom: number;
  statuses: StatusIndex;
  lookup: WordLookup;
  stageRef: RefObject<HTMLDivElement | null>;
}) {
  const t = useT();
  const { cue, prepared, style, statuses, lookup } = props;
  const metrics = captionMetrics(style, props.frame.width, props.frame.height);
  const box = boxBackground(style);
  const shadow = textShadow(style.shadowStyle);
  // One tab stop for the line: the word last moved to (the first at a new line).
  const [focusAt, setFocusAt] = useState({ cue, i: -1 });
  const wordAt = focusAt.cue === cue ? focusAt.i : -1;
  const firstWord = prepared ? prepared.tokens.findIndex((tok) => tok.isWord) : -1;
  const tabStop = wordAt >= 0 ? wordAt : firstWord;

  const renderWord = (tok: Token, i: number) => {
    const spoken = style.karaokeHighlighting && props.wordIdx >= 0 && prepared?.words[props.wordIdx] === tok;
    const status = statuses.statusOf(tok.normalized);
    const mark = statusMark(style, status);
    const saved = mark === 'saved';
    const inVocabulary = status === 'learning' || status === 'known';
    const selected = lookup.lookup?.key === tok.normalized;
    const target = (el: HTMLElement, viaKeys = false): LookupTarget => {
      const s = props.stageRef.current?.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return { text: tok.text, key: tok.normalized, sentence: cue?.text ?? '', time: cue?.startSec ?? null, anchor: s ? { x: r.left + r.width / 2 - s.left, y: r.top - s.top } : null, viaKeys };
    };
    const onKey = (e: KeyboardEvent<HTMLSpanElement>) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        e.stopPropagation();
        lookup.cancelHover();
        lookup.openLookup(target(e.currentTarget, true));
      } else if (e.key.toLowerCase() === 'a') {
        e.preventDefault();
        e.stopPropagation();
        lookup.toggleSave(tok.text, tok.normalized, cue?.text ?? '', cue?.startSec ?? null);
      }
    };
    return (
      <span key={i} className="cap-word-wrap">
        <span
          className={'cap-word' + (spoken ? ' spoken' : '') + (mark ? ' ' + mark : '') + (selected ? ' selected' : '')}
          data-testid="caption-word"
          data-word={tok.normalized}
          role="button"
          tabIndex={i === tabStop ? 0 : -1}
          aria-label={saved ? t('{word}，已收藏', { word: tok.text }) : undefined}
          onKeyDown={onKey}
          onFocus={() => setFocusAt({ cue, i })}
          data-status={status}
          style={{
            color: spoken ? style.wordHighlightColor : undefined,
            textDecorationColor: saved ? style.savedWordColor : mark === 'new' ? style.newWordColor : undefined,
            textDecorationStyle: saved ? (style.savedWordUnderlineStyle as 'wavy') : undefined,
          }}
          onMouseEnter={(e) => {
            lookup.cancelClose();
            if (lookup.lookup?.key === tok.normalized) return;
            const el = e.currentTarget;
            lookup.hoverOpen(() => target(el));
          }}
          onMouseLeave={lookup.scheduleClose}
          onClick={(e) => {
            e.stopPropagation();
            lookup.cancelHover();
            lookup.clickWord(target(e.currentTarget));
          }}
        >
          {tok.text}
        </span>
        {/* The pointer's shortcut; keys save with A on the word, and the popover names the action. */}
        <button
          className={'cap-save' + (inVocabulary ? ' on' : '')}
          tabIndex={-1}
          aria-hidden="true"
          aria-label={inVocabulary ? t('已收藏') : t('收藏')}
          onClick={(e) => {
            e.stopPropagation();
            lookup.toggleSave(tok.text, tok.normalized, cue?.text ?? '', cue?.startSec ?? null);
          }}
        />
      </span>
    );
  };

  // Arrows, Home and End move between the line's words; Escape leaves the line.
  const moveBetweenWords = (e: KeyboardEvent<HTMLDivElement>) => {
    const words = [...e.currentTarget.querySelectorAll<HTMLElement>('[data-testid=caption-word]')];
    const at = words.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    let to = -1;
    if (e.key === 'ArrowRight') to = Math.min(words.length - 1, at + 1);
    else if (e.key === 'ArrowLeft') to = Math.max(0, at - 1);
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = words.length - 1;
    else if (e.key === 'Escape' && !lookup.lookup) {
      e.stopPropagation();
      props.onLeave();
      return;
    }
    if (to < 0) return;
    e.preventDefault();
    e.stopPropagation();
    words[to]!.focus();
  };

  return (
    <div className="caption" data-testid="caption" style={{ bottom: props.bottom }}>
      <div
        className="caption-box"
        style={{
          background: box ?? 'transparent',
          borderRadius: metrics.radius,
          padding: `${metrics.padY}px ${metrics.padX}px`,
          border: box ? '1px solid rgba(255,255,255,0.08)' : 'none',
          backdropFilter: box ? 'blur(12px)' : undefined,
          boxShadow: box ? '0 8px 28px rgba(0,0,0,0.35)' : undefined,
        }}
      >
        {prepared && (
          <div
            className="caption-primary"
            data-testid="caption-primary"
            role="toolbar"
            aria-label={t('字幕单词')}
            lang="en"
            onKeyDown={moveBetweenWords}
            style={{ fontFamily: withLatinFallback(style.fontFamily), fontSize: metrics.primarySize, fontWeight: style.fontWeight, lineHeight: style.lineHeight, color: style.color, textShadow: shadow }}
          >
            {prepared.tokens.map((tok, i) => (tok.isWord ? renderWord(tok, i) : <span key={i}>{tok.text}</span>))}
          </div>
        )}
        {props.secondary && (
          <div
            className={'caption-secondary' + (prepared ? '' : ' alone')}
            data-testid="caption-secondary"
            lang={props.secondaryLang}
            style={{
              fontFamily: withLatinFallback(style.secondaryFontFamily || style.fontFamily),
              fontSize: metrics.secondarySize,
              fontWeight: style.secondaryFontWeight,
              color: style.secondaryColor,
              textShadow: shadow,
            }}
          >
            {props.secondary.text}
          </div>
        )}
      </div>
    </div>
  );
}
