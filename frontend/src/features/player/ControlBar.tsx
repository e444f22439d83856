import { useEffect, useRef } from 'react';
import { onArrowKeys } from '../../lib/a11y';
import { type TFunction, useT } from '../../i18n';
import { type Cue, formatTime, nextCueIndex, previousCueIndex } from '../../lib/subtitles';
import { PlayerIcon } from './icons';
import { PLAYBACK_RATES } from './logic';
import type { WindowModes } from './useWindowModes';

export function PinButton(props: { pinned: boolean; onClick: () => void; t: TFunction }) {
  return (
    <button className={'icon-button pin-button' + (props.pinned ? ' on' : '')} aria-pressed={props.pinned} title={props.pinned ? props.t('取消置顶（T）') : props.t('窗口置顶（T）')} onClick={props.onClick}>
      <PlayerIcon name="pin" />
    </button>
  );
}

/** The window actions shown in the control bar without the sidebar and in its top bar with it. */
export function WindowActions({ modes, pinned }: { modes: WindowModes; pinned: boolean }) {
  const t = useT();
  return (
    <>
      <PinButton pinned={pinned} onClick={modes.togglePin} t={t} />
      <button className="icon-button" title={t('沉浸模式（I）')} onClick={() => modes.setImmersiveMode(true)}>
        <PlayerIcon name="immersive" />
      </button>
      <button className="icon-button" data-testid="sidebar-toggle" title={t('切换字幕与单词面板（S）')} onClick={modes.toggleSidebar}>
        <PlayerIcon name="sidebar" />
      </button>
    </>
  );
}

/** The seek bar: a drag shows the time under the pointer and seeks on release. */
function SeekBar(props: { position: number; duration: number; buffered: number; drag: number | null; setDrag: (f: number | null) => void; onSeek: (time: number) => void }) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const { duration, drag, setDrag } = props;
  const fraction = (clientX: number) => {
    const r = ref.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.min(1, Math.max(0, (clientX - r.left) / r.width));
  };
  return (
    <div
      ref={ref}
      className="seek-bar"
      data-testid="seek-bar"
      role="slider"
      tabIndex={0}
      aria-label={t('播放进度')}
      aria-valuemin={0}
      aria-valuemax={Math.round(duration)}
      aria-valuenow={Math.round(Math.min(props.position, duration))}
      aria-valuetext={t('{time} / {total}', { time: formatTime(props.position), total: formatTime(duration) })}
      onKeyDown={(e) => {
        // Arrows 5 s, Page keys 30 s, Home and End the ends.
        const steps: Record<string, number> = { ArrowLeft: -5, ArrowDown: -5, ArrowRight: 5, ArrowUp: 5, PageDown: -30, PageUp: 30 };
        let to: number | null = null;
        if (e.key in steps) to = props.position + steps[e.key]!;
        else if (e.key === 'Home') to = 0;
        else if (e.key === 'End') to = duration;
        if (to === null || duration <= 0) return;
        e.preventDefault();
        e.stopPropagation();
        props.onSeek(Math.min(duration, Math.max(0, to)));
      }}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        setDrag(fraction(e.clientX));
      }}
      onPointerMove={(e) => drag !== null && setDrag(fraction(e.clientX))}
      onPointerUp={(e) => {
        if (drag === null) return;
        const f = fraction(e.clientX);
        setDrag(null);
        props.onSeek(f * duration);
      }}
    >
      <div className="seek-buffered" style={{ width: `${duration > 0 ? (props.buffered / duration) * 100 : 0}%` }} />
      <div className="seek-played" style={{ width: `${duration > 0 ? (drag ?? props.position / duration) * 100 : 0}%` }} />
      {drag !== null && (
        <span className="seek-tip" style={{ left: `${Math.min(96, Math.max(4, drag * 100))}%` }}>
          {formatTime(drag * duration)}
        </span>
      )}
    </div>
  );
}

/** The rate choices: focus starts on the current rate; arrows move, Enter chooses. */
function RateMenu(props: { rate: number; label: string; choose: (r: number) => void }) {
  const menu = useRef<HTMLSpanElement>(null);
  useEffect(() => menu.current?.querySelector<HTMLElement>('[aria-checked=true]')?.focus(), []);
  return (
    <span ref={menu} className="rate-menu" role="menu" aria-label={props.label} onKeyDown={(e) => onArrowKeys(e, 'menuitemradio', { choose: false })}>
      {PLAYBACK_RATES.map((r) => (
        <button key={r} role="menuitemradio" aria-checked={r === props.rate} tabIndex={r === props.rate ? 0 : -1} onClick={() => props.choose(r)}>
          {r}×
        </button>
      ))}
    </span>
  );
}

/** The control bar under the picture; in immersive mode only the seek bar. */
export function ControlBar(props: {
  shown: boolean;
  modes: WindowModes;
  cues: Cue[];
  playing: boolean;
  position: number;
  duration: number;
  buffered: number;
  drag: number | null;
  setDrag: (f: number | null) => void;
  looping: boolean;
  volume: { volume: number; muted: boolean };
  rate: number;
  rateMenu: boolean;
  showSubs: boolean;
  onPointerOver: (over: boolean) => void;
  onSeek: (time: number) => void;
  togglePlay: () => void;
  jumpToCue: (i: number) => void;
  toggleLoop: () => void;
  toggleMute: () => void;
  changeVolume: (v: { volume: number; muted: boolean }) => void;
  setRate: (r: number) => void;
  setRateMenu: (open: boolean) => void;
  setShowSubs: (on: boolean) => void;
}) {
  const t = useT();
  const { modes, cues, position, volume: vol } = props;
  const rateButton = useRef<HTMLButtonElement>(null);
  return (
    <div
      className={'player-controls' + (props.shown ? '' : ' hidden') + (modes.immersive ? ' thin' : '')}
      onMouseEnter={() => props.onPointerOver(true)}
      onMouseLeave={() => props.onPointerOver(false)}
    >
      <SeekBar position={position} duration={props.duration} buffered={props.buffered} drag={props.drag} setDrag={props.setDrag} onSeek={props.onSeek} />
      {!modes.immersive && (
        <div className="controls-row">
          <button className="icon-button" data-testid="play-toggle" aria-label={props.playing ? t('暂停') : t('播放')} onClick={props.togglePlay}>
            <PlayerIcon name={props.playing ? 'pause' : 'play'} />
          </button>
          <button className="icon-button cue-nav" title={t('上一句（[）')} disabled={!cues.length} onClick={() => props.jumpToCue(previousCueIndex(cues, position))}>
            <PlayerIcon name="prev" />
          </button>
          <button className="icon-button cue-nav" title={t('下一句（]）')} disabled={!cues.length} onClick={() => props.jumpToCue(nextCueIndex(cues, position))}>
            <PlayerIcon name="next" />
          </button>
          <span className="time" data-testid="player-time">
            {formatTime(position)} / {formatTime(props.duration)}
          </span>
          <span className="spacer" />
          <button className={'button small' + (props.looping ? ' primary' : '')} aria-pressed={props.looping} data-testid="loop-button" disabled={!cues.length} onClick={props.toggleLoop}>
            {props.looping ? t('循环中') : t('循环（R）')}
          </button>
          <button className="icon-button" aria-label={t('静音（M）')} aria-pressed={vol.muted} onClick={props.toggleMute}>
            <PlayerIcon name={vol.muted || vol.volume === 0 ? 'mute' : 'volume'} />
          </button>
          <input
            className="volume"
            type="range"
            min={0}
            max={1}
            step={0.02}
            value={vol.muted ? 0 : vol.volume}
            aria-label={t('音量')}
            onChange={(e) => {
              const v = Number(e.target.value);
              props.changeVolume({ volume: v, muted: v > 0 ? false : vol.muted });
            }}
          />
          <span className="rate-wrap">
            <button
              ref={rateButton}
              className="button small"
              aria-haspopup="menu"
              aria-expanded={props.rateMenu}
              aria-label={t('播放速度 {rate}×', { rate: props.rate })}
              data-testid="rate-button"
              onClick={() => props.setRateMenu(!props.rateMenu)}
            >
              {props.rate}×
            </button>
            {props.rateMenu && <RateMenu rate={props.rate} label={t('播放速度')} choose={(r) => (props.setRate(r), props.setRateMenu(false), rateButton.current?.focus())} />}
          </span>
          <button className={'button small' + (props.showSubs ? ' primary' : '')} aria-pressed={props.showSubs} aria-label={`CC · ${t('字幕（C）')}`} disabled={!cues.length} title={t('字幕（C）')} onClick={() => props.setShowSubs(!props.showSubs)}>
            CC
          </button>
          {!modes.sidebarShown && <WindowActions modes={modes} pinned={modes.pinned} />}
          <button className="icon-button" data-testid="fullscreen-toggle" title={t('全屏（F）')} onClick={modes.toggleFullscreen}>
            <PlayerIcon name="fullscreen" />
          </button>
        </div>
      )}
    </div>
  );
}
