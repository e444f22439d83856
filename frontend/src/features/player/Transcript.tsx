import { type KeyboardEvent, type PointerEvent, type RefObject, useEffect, useRef, useState } from 'react';
import { type Cue, formatTime } from '../../lib/subtitles';
import type { StatusIndex } from '../learning';
import { type SubtitleStyle, statusMark } from './style';
import type { PreparedCue } from './useSubtitles';

/**
 * The transcript keeps the active line in view until the user scrolls it themselves; "back to the
 * current line" resumes following.
 */
export function useTranscriptFollow(cueIdx: number, active: boolean) {
  const listRef = useRef<HTMLDivElement>(null);
  const [following, setFollowing] = useState(true);
  useEffect(() => {
    if (!following || cueIdx < 0 || !active) return;
    const row = listRef.current?.querySelector<HTMLElement>(`[data-cue="${cueIdx}"]`);
    if (!row) return;
    row.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }, [cueIdx, following, active]);
  return { listRef, following, setFollowing };
}

export type TranscriptFollow = ReturnType<typeof useTranscriptFollow>;

const SCROLL_KEYS = new Set(['PageUp', 'PageDown', 'Home', 'End']);

/** A press on the list's own scrollbar (the list is the target, and the point lies beyond its content box). */
export function onScrollbar(el: HTMLElement, clientX: number, clientY: number): boolean {
  const r = el.getBoundingClientRect();
  const x = clientX - r.left - el.clientLeft;
  const y = clientY - r.top - el.clientTop;
  return x >= el.clientWidth || y >= el.clientHeight;
}

export function Transcript(props: {
  cues: Cue[];
  prepared: PreparedCue[];
  cueIdx: number;
  loopIdx: number | null;
  style: SubtitleStyle;
  statuses: StatusIndex;
  follow: TranscriptFollow;
  listRef: RefObject<HTMLDivElement | null>;
  onJump: (i: number) => void;
  /** A line after the last cue: the part still being transcribed. */
  pending?: string;
}) {
  const { cues, prepared, style, statuses, follow } = props;
  return (
    <div
      className="transcript"
      ref={props.listRef}
      data-testid="transcript"
      tabIndex={0}
      // Any scrolling by the user stops following: wheel, touch, the scrollbar, the keyboard.
      onWheel={() => follow.setFollowing(false)}
      onTouchMove={() => follow.setFollowing(false)}
      onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
        if (e.target === e.currentTarget && onScrollbar(e.currentTarget, e.clientX, e.clientY)) follow.setFollowing(false);
      }}
      onKeyDown={(e: KeyboardEvent<HTMLDivElement>) => {
        if (SCROLL_KEYS.has(e.key)) follow.setFollowing(false);
      }}
    >
      {cues.map((c, i) => (
        <div
          key={i}
          data-cue={i}
          className={'cue-row' + (i === props.cueIdx ? ' active' : '') + (i === props.loopIdx ? ' looped' : '')}
          role="button"
          // One tab stop in the list (the current line); arrows move between lines.
          tabIndex={i === (props.cueIdx >= 0 ? props.cueIdx : 0) ? 0 : -1}
          aria-current={i === props.cueIdx ? 'true' : undefined}
          onClick={() => props.onJump(i)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              e.stopPropagation();
              props.onJump(i);
            } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              e.stopPropagation();
              const next = e.currentTarget.parentElement?.querySelector<HTMLElement>(`[data-cue="${i + (e.key === 'ArrowDown' ? 1 : -1)}"]`);
              if (next) {
                follow.setFollowing(false);
                next.focus();
              }
            }
          }}
        >
          <span className="cue-time">{formatTime(c.startSec)}</span>
          <span className="cue-text" lang="en">
            {prepared[i]!.tokens.map((tok, j) => {
              const mark = tok.isWord ? statusMark(style, statuses.statusOf(tok.normalized)) : null;
              if (!mark) return tok.text;
              return (
                <span
                  key={j}
                  className={mark + '-inline'}
                  style={mark === 'ignored' ? undefined : { textDecorationColor: mark === 'saved' ? style.savedWordColor : style.newWordColor }}
                >
                  {tok.text}
                </span>
              );
            })}
          </span>
        </div>
      ))}
      {props.pending && (
        <p className="cue-pending muted" data-testid="transcript-pending">
          {props.pending}
        </p>
      )}
    </div>
  );
}
