import { useRef } from 'react';
import { type TFunction, useT } from '../../i18n';
import { type Cue, formatTime, nextCueIndex, previousCueIndex } from '../../lib/subtitles';
import { PlayerIcon } from './icons';
import { PLAYBACK_RATES } from './logic';
import type { WindowModes } from './useWindowModes';

export function PinButton(props: { pinned: boolean; onClick: () => void; t: TFunction }) {
  return (
    <button className={'icon-button pin-button' + (props.pinned ? ' on' : '')} title={props.pinned ? props.t('取消置顶（T）') : props.t('窗口置顶（T）')} onClick={props.onClick}>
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
          <button className={'button small' + (props.looping ? ' primary' : '')} data-testid="loop-button" disabled={!cues.length} onClick={props.toggleLoop}>
            {props.looping ? t('循环中') : t('循环（R）')}
          </button>
          <button className="icon-button" aria-label={t('静音（M）')} onClick={props.toggleMute}>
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
            <button className="button small" onClick={() => props.setRateMenu(!props.rateMenu)}>
              {props.rate}×
            </button>
            {props.rateMenu && (
              <span className="rate-menu" role="menu">
                {PLAYBACK_RATES.map((r) => (
                  <button key={r} role="menuitemradio" aria-checked={r === props.rate} onClick={() => (props.setRate(r), props.setRateMenu(false))}>
                    {r}×
                  </button>
                ))}
              </span>
            )}
          </span>
          <button className={'button small' + (props.showSubs ? ' primary' : '')} disabled={!cues.length} title={t('字幕（C）')} onClick={() => props.setShowSubs(!props.showSubs)}>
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
