import { type RefObject, useEffect, useRef, useState } from 'react';
import { type Cue, formatTime } from '../../lib/subtitles';
import type { SubtitleStyle } from './style';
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

export function Transcript(props: {
  cues: Cue[];
  prepared: PreparedCue[];
  cueIdx: number;
  loopIdx: number | null;
  style: SubtitleStyle;
  savedKeys: ReadonlySet<string>;
  follow: TranscriptFollow;
  listRef: RefObject<HTMLDivElement | null>;
  onJump: (i: number) => void;
}) {
  const { cues, prepared, style, savedKeys, follow } = props;
  return (
    <div className="transcript" ref={props.listRef} data-testid="transcript" onWheel={() => follow.setFollowing(false)} onTouchMove={() => follow.setFollowing(false)}>
      {cues.map((c, i) => (
        <div
          key={i}
          data-cue={i}
          className={'cue-row' + (i === props.cueIdx ? ' active' : '') + (i === props.loopIdx ? ' looped' : '')}
          onClick={() => props.onJump(i)}
        >
          <span className="cue-time">{formatTime(c.startSec)}</span>
          <span className="cue-text">
            {prepared[i]!.tokens.map((tok, j) =>
              tok.isWord && style.savedWordHighlighting && savedKeys.has(tok.normalized) ? (
                <span key={j} className="saved-inline" style={{ textDecorationColor: style.savedWordColor }}>
                  {tok.text}
                </span>
              ) : (
                tok.text
              ),
            )}
          </span>
        </div>
      ))}
    </div>
  );
}
