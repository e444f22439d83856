import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bridgeUrls, type WordMeeting } from '../../api';
import { currentTranslationTarget } from '../../api/operations';
import type { DesktopApi } from '../../api/desktopApi';
import type { VideoItem } from '../../api/types';
import { notEnglishLanguage, translateError, useLocale, useT } from '../../i18n';
import { readPlaybackSettings, readWatchProgress, requestPlayerStartAt, takePlayerStartAt } from '../../lib/settings';
import { PLAYBACK_SETTINGS_EVENT, STORAGE_KEYS, subscribeStorage } from '../../lib/storage';
import { activeCueIndex } from '../../lib/subtitles';
import { dictionary, useDictionaryRevision } from '../lookup';
import { type VocabularyEntry, useVocabulary, vocabularyStore } from '../vocabulary';
import { StatusIndex, comprehension, dictionaryForms } from '../learning';
import { Captions } from './Captions';
import { ControlBar, WindowActions } from './ControlBar';
import { PlayerIcon } from './icons';
import { SIDEBAR_W, TOPBAR_H, resumePosition, saveWatchProgress } from './logic';
import { MissingEnglish, PlayerSidebar, type SidebarTab } from './PlayerSidebar';
import { type SubtitleStyle, readStyle } from './style';
import { useTranscriptFollow } from './Transcript';
import { useActiveCue } from './useActiveCue';
import { useDrills } from './useDrills';
import { DictationPanel, DrillBar } from './Drills';
import { ExplainPanel, useExplain } from './Explain';
import { ShadowingPanel, useShadowing } from './Shadowing';
import { usePlayback } from './usePlayback';
import { usePlayerEvents } from './usePlayerEvents';
import { usePlayerKeys } from './usePlayerKeys';
import { useControlsAutoHide, usePictureFrame } from './useStage';
import { useSubtitles } from './useSubtitles';
import { useLiveTranscript } from './useLiveTranscript';
import { useWindowModes } from './useWindowModes';
import { useWordLookup } from './useWordLookup';
import { takePlayerStart } from './playerStart';
import { WordPopover } from './WordPopover';
import { useWordMeetings } from './useWordMeetings';
import './player.css';

const SAVE_EVERY_MS = 2000;

/** The player window: the video with its captions, controls and sidebar, composed from the pieces beside it. */
export default function PlayerView({ api, initialVideoId }: { api: DesktopApi; initialVideoId: string }) {
  const t = useT();
  const locale = useLocale();
  const native = api.mode === 'native';
  const dictRevision = useDictionaryRevision();
  const vocabulary = useVocabulary();

  // The calls the page's boot started for the first video, if it did: their answers may already be in.
  const [start] = useState(() => takePlayerStart(initialVideoId));
  const startPending = useRef(start !== null);
  const [bridgeUrl, setBridgeUrl] = useState(() => start?.runtime.value?.bridgeUrl ?? '');
  const [runtimeError, setRuntimeError] = useState<string | null>(null);
  const [videoId, setVideoId] = useState(initialVideoId);
  const [video, setVideo] = useState<VideoItem | null>(() => start?.video.value ?? null);
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  // The language a stopped transcription heard, while the user chooses to go on in it or stop.
  const [languageOffer, setLanguageOffer] = useState<string | null>(null);
  const [rateMenu, setRateMenu] = useState(false);
  const [showSubs, setShowSubs] = useState(true);
  const [tab, setTab] = useState<SidebarTab>('subs');
  const [style, setStyle] = useState<SubtitleStyle>(readStyle);
  const [busy, setBusy] = useState<'whisper' | 'import' | 'translate' | null>(null);
  const [drag, setDrag] = useState<number | null>(null);

  const videoRef = useRef<HTMLVideoElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const perVideo = useRef({ fitted: false, resumed: false, autoplayed: false, metadata: false, lastSave: 0 });

  const settings = useMemo(() => readPlaybackSettings(), [videoId]); // eslint-disable-line react-hooks/exhaustive-deps
  const live = useLiveTranscript(api, videoId);
  const subs = useSubtitles(video, videoId, bridgeUrl, locale, live);
  const { cues, prepared } = subs;
  const playback = usePlayback({
    videoRef,
    cues,
    video,
    onStopped: (atEnd) => saveProgress(atEnd),
    onTick: () => {
      const now = Date.now();
      if (now - perVideo.current.lastSave >= SAVE_EVERY_MS) {
        perVideo.current.lastSave = now;
        saveProgress();
      }
    },
  });
  const { playing, position, duration, loopIdx, play, togglePlay, seekTo, jumpToCue } = playback;
  const active = useActiveCue({ videoRef, cues, prepared, spans: subs.spans, loopIdx, playing, position });
  const { cueIdx } = active;
  const explain = useExplain(api, videoId);
  // Plays one line and stops at its end (shadowing's "original").
  const playLineOnce = (cue: { startSec: number; endSec: number }, onEnd: () => void) => {
    const el = videoRef.current;
    if (!el) return;
    el.currentTime = cue.startSec;
    play();
    let started = false;
    const check = () => {
      if (!el.paused) started = true;
      if (started && (el.paused || el.currentTime >= cue.endSec - 0.03)) {
        el.pause();
        onEnd();
        return;
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  };
  const shadowing = useShadowing({ videoRef, playLine: playLineOnce, api });
  const drills = useDrills({ videoRef, cues, playing, loopIdx, rate: playback.rate, setRate: playback.setRate, play, video });
  const modes = useWindowModes({
    api,
    native,
    videoId,
    videoRef,
    stageRef,
    defaultFullscreen: settings.defaultFullscreen,
    onEnterImmersive: () => setRateMenu(false),
  });

  // Rebuilt when the vocabulary changes or the dictionary's lemma table arrives.
  const formsOf = useMemo(
    () => dictionaryForms({ lemmasOf: (k) => dictionary.lemmasOf(k), isHeadword: (k) => dictionary.isEnglishHeadword(k) }),
    [dictRevision],
  );
  const statuses = useMemo(() => new StatusIndex(vocabulary, formsOf), [vocabulary, formsOf]);
  const understood = useMemo(
    () => comprehension(prepared.map((p) => p.words.map((w) => w.normalized)), (k) => statuses.statusOf(k)),
    [prepared, statuses],
  );

  // ---- mount: runtime, vocabulary, dictionary -------------------------------------------
  useEffect(() => {
    vocabularyStore.hydrate().catch(() => {});
    dictionary.start();
    if (!api.nativeAvailable) return;
    (start?.runtime.promise ?? api.getRuntimeInfo()).then(
      (info) => {
        setBridgeUrl(info?.bridgeUrl ?? '');
        if (native && info?.bridgeUrl) dictionary.setBase(info.bridgeUrl);
      },
      (e) => setRuntimeError(translateError(e, locale) || t('无法连接桌面服务')),
    );
    // once per page
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  // Whether new caption lines are announced follows the setting, here or in the main window.
  const [announce, setAnnounce] = useState(() => readPlaybackSettings().announceCaptions);
  useEffect(() => {
    const reload = () => setAnnounce(readPlaybackSettings().announceCaptions);
    window.addEventListener(PLAYBACK_SETTINGS_EVENT, reload);
    const off = subscribeStorage(STORAGE_KEYS.playbackSettings, reload);
    return () => {
      window.removeEventListener(PLAYBACK_SETTINGS_EVENT, reload);
      off();
    };
  }, []);

  // The caption style may change in another window.
  useEffect(
    () => subscribeStorage((k) => k === STORAGE_KEYS.subtitleStyle || k === STORAGE_KEYS.subtitleStyleLegacy, () => setStyle(readStyle())),
    [],
  );

  // ---- the current video ----------------------------------------------------------------
  const state = useRef({ videoId, video });
  state.current = { videoId, video };

  // Watch progress: every 2 s while playing, on pause and end, before another video and on unload.
  const saveProgress = useCallback((atEnd = false) => {
    const el = videoRef.current;
    const { videoId: id } = state.current;
    if (!el || !id) return;
    const d = el.duration;
    saveWatchProgress(id, atEnd ? d : el.currentTime, d);
  }, []);

  const follow = useTranscriptFollow(cueIdx, tab === 'subs');
  const lookup = useWordLookup({
    videoRef,
    play: () => play(),
    current: () => ({ video: state.current.video, cueText: cueIdx >= 0 ? (cues[cueIdx]?.text ?? '') : '' }),
    statuses: () => statuses,
    locale,
    t,
    onError: setActionError,
  });

  const resetForVideo = () => {
    explain.close();
    shadowing.close();
    setError(null);
    setActionError(null);
    subs.clear();
    playback.reset();
    lookup.setLookup(null);
    active.reset();
    follow.setFollowing(true);
    perVideo.current = { fitted: false, resumed: false, autoplayed: false, metadata: false, lastSave: 0 };
  };

  useEffect(() => {
    const first = startPending.current && start !== null && videoId === start.videoId ? start : null;
    startPending.current = false;
    // A mounted page has nothing to reset; a record the boot's call brought is kept.
    if (first?.video.settled) {
      const rec = first.video.value ?? null;
      setVideo(rec);
      if (!rec) setError(t('未找到该本地视频'));
      document.title = rec?.title || t('Lumaread 播放器');
      return;
    }
    resetForVideo();
    setVideo(null);
    if (!videoId) {
      document.title = t('Lumaread 播放器');
      return;
    }
    if (!api.nativeAvailable) return;
    let cancelled = false;
    (first ? first.video.promise : api.getVideo(videoId)).then(
      (rec) => {
        if (cancelled) return;
        if (!rec) setError(t('未找到该本地视频'));
        setVideo(rec);
        document.title = rec?.title || t('Lumaread 播放器');
      },
      (e) => !cancelled && setError(translateError(e, locale) || t('加载视频信息失败')),
    );
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, videoId]);

  const controls = useControlsAutoHide({ stageRef, videoRef, playing, fullscreen: modes.fullscreen, held: drag !== null || lookup.lookup !== null || rateMenu });

  // ---- media events ----------------------------------------------------------------------
  const autoplayOnce = () => {
    const pv = perVideo.current;
    if (pv.autoplayed || !settings.autoPlay) return;
    pv.autoplayed = true;
    play();
  };
  const onLoadedMetadata = () => {
    const el = videoRef.current;
    if (!el) return;
    const pvm = perVideo.current;
    if (pvm.metadata) return;
    pvm.metadata = true;
    const d = Number.isFinite(el.duration) ? el.duration : 0;
    playback.setDuration(d);
    // One line for the window shell's own tests (its console goes to stdout there).
    if (native) console.info(`lumaread: player ready ${state.current.videoId}`);
    const pv = perVideo.current;
    if (!pv.resumed) {
      pv.resumed = true;
      // A saved word's "Play video" asks for its time; otherwise resume where the user stopped.
      const asked = takePlayerStartAt(state.current.videoId);
      const at = asked !== null ? Math.min(asked, d > 0 ? d : asked) : resumePosition(readWatchProgress()[state.current.videoId], d);
      if (at !== null) {
        el.currentTime = at;
        playback.setPosition(at);
      }
    }
    if (!pv.fitted && modes.fitToPicture(el)) pv.fitted = true;
    autoplayOnce();
  };
  // "Play video" of a word of the video already open: go to its time and play.
  useEffect(
    () =>
      subscribeStorage(STORAGE_KEYS.playerStartAt, () => {
        if (!perVideo.current.resumed) return; // the metadata step takes it
        const at = takePlayerStartAt(state.current.videoId);
        if (at === null) return;
        seekTo(at);
        play();
      }),
    [seekTo, play],
  );
  // Save on unload and before switching to another video.
  useEffect(() => {
    const onUnload = () => saveProgress();
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, [saveProgress]);

  // ---- native events and keys ------------------------------------------------------------
  usePlayerEvents(api, {
    currentVideoId: () => state.current.videoId,
    loadVideo: (id) => {
      saveProgress();
      if (readPlaybackSettings().defaultImmersive) {
        modes.enterDefaultImmersive();
        controls.hide();
      }
      setVideoId(id);
      resetForVideo();
    },
    hidden: () => {
      saveProgress();
      videoRef.current?.pause();
      playback.setPlaying(false);
      modes.setFullscreen(false);
      lookup.setLookup(null);
      playback.setLoopIdx(null);
      setVideoId('');
      setVideo(null);
    },
    videoChanged: (v) => {
      setVideo(v);
      if (v) document.title = v.title || t('Lumaread 播放器');
      else setError(t('该视频已从库中删除'));
    },
  });

  usePlayerKeys({
    rateMenu,
    closeRateMenu: () => setRateMenu(false),
    lookupOpen: lookup.lookup !== null,
    closeLookup: lookup.closeLookup,
    setLookupStatus: (s) => {
      const l = lookup.lookup;
      if (l) lookup.setStatus(l.text, l.key, l.sentence, l.time, s);
    },
    immersive: modes.immersive,
    setImmersiveMode: modes.setImmersiveMode,
    fullscreen: modes.fullscreen,
    toggleFullscreen: modes.toggleFullscreen,
    cues,
    currentTime: () => videoRef.current?.currentTime ?? 0,
    togglePlay,
    seekTo,
    jumpToCue,
    toggleSubtitles: () => setShowSubs((s) => !s),
    toggleLoop: playback.toggleLoop,
    toggleMute: playback.toggleMute,
    toggleSidebar: modes.toggleSidebar,
    togglePin: modes.togglePin,
    extraKey: cues.length
      ? (k) => drills.onKey(k) || (k === 'e' && api.nativeAvailable && (explainCurrent(), true)) || (k === 'o' && (shadowCurrent(), true))
      : undefined,
    focusCaption: () => {
      // Study the line: playback stops so the words stay, and captions show if they were off.
      videoRef.current?.pause();
      setShowSubs(true);
      const words = () => stageRef.current?.querySelector<HTMLElement>('[data-testid=caption-word][tabindex="0"]');
      if (words()) return words()!.focus();
      // Between lines: go to the next line (or the last one) and focus it once drawn.
      if (!cues.length) return;
      const now = videoRef.current?.currentTime ?? 0;
      let i = cues.findIndex((c) => c.endSec > now);
      if (i < 0) i = cues.length - 1;
      seekTo(cues[i]!.startSec + 0.01);
      let tries = 0;
      const retry = () => {
        const w = words();
        if (w) w.focus();
        else if (++tries < 30) requestAnimationFrame(retry);
      };
      requestAnimationFrame(retry);
    },
  });

  const frame = usePictureFrame(stageRef, videoRef, video);

  // ---- actions ---------------------------------------------------------------------------
  const currentLineIndex = () => {
    const time = videoRef.current?.currentTime ?? 0;
    const i = activeCueIndex(cues, time);
    if (i >= 0) return i;
    for (let k = cues.length - 1; k >= 0; k--) if (cues[k]!.startSec < time) return k;
    return -1;
  };
  const shadowCurrent = () => {
    if (shadowing.phase === 'recording') return shadowing.stop();
    const i = currentLineIndex();
    if (i >= 0) void shadowing.record(cues[i]!);
  };
  /** The line at the playhead (or the one before it), with the word open in the lookup. */
  const explainCurrent = (fresh = false) => {
    const i = currentLineIndex();
    if (i < 0) return;
    videoRef.current?.pause();
    void explain.explain(cues, i, lookup.lookup?.text, fresh);
  };
  const [actionDone, setActionDone] = useState<string | null>(null);
  const doneTimer = useRef(0);
  useEffect(() => () => window.clearTimeout(doneTimer.current), []);
  const runAction = async (kind: 'whisper' | 'import' | 'translate', fn: () => Promise<VideoItem | null>) => {
    setBusy(kind);
    setActionError(null);
    setLanguageOffer(null);
    setActionDone(null);
    try {
      const v = await fn();
      if (v) setVideo(v);
      // A cancelled picker gives no record and nothing to confirm.
      const done = !v ? null : kind === 'import' ? t('字幕已导入') : kind === 'translate' ? t('字幕翻译完成') : null;
      if (done) {
        setActionDone(done);
        window.clearTimeout(doneTimer.current);
        doneTimer.current = window.setTimeout(() => setActionDone(null), 5000);
      }
    } catch (e) {
      const heard = kind === 'whisper' ? notEnglishLanguage(e) : null;
      if (heard) setLanguageOffer(heard);
      else setActionError(translateError(e, locale) || t('操作失败'));
    } finally {
      setBusy(null);
    }
  };
  const transcribe = () => void runAction('whisper', () => api.transcribeVideo(videoId));
  const transcribeIn = (language: string) =>
    void runAction('whisper', () => api.transcribeVideoWithOptions(videoId, { smartSegment: true, language }));
  const importSub = () => void runAction('import', () => api.importVideoSubtitle(videoId));
  // The returned record lists the new track, so the second line loads without a reload.
  const translate = () => void runAction('translate', () => api.translateVideoSubtitles(videoId, currentTranslationTarget()));

  // ---- render ----------------------------------------------------------------------------
  const activeCue = cueIdx >= 0 ? cues[cueIdx] : undefined;
  const activePrepared = cueIdx >= 0 ? prepared[cueIdx] : undefined;
  const secondaryCue = useMemo(() => {
    const i = activeCueIndex(subs.secondary, position);
    return i >= 0 ? subs.secondary[i]! : null;
  }, [subs.secondary, position]);
  const media = video && bridgeUrl ? bridgeUrls.media(bridgeUrl, video.videoId) : undefined;
  // A media element that gets its source in the first render can load its
  // metadata before React has committed it, and React drops events aimed at
  // an element not yet mounted: catch up on what already happened.
  useEffect(() => {
    const el = videoRef.current;
    if (!el || !media) return;
    if (el.readyState >= HTMLMediaElement.HAVE_METADATA) onLoadedMetadata();
    if (el.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) playback.media.onLoadedData();
    if (el.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) autoplayOnce();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [media]);
  const poster = video?.coverPath && bridgeUrl ? bridgeUrls.cover(bridgeUrl, video.videoId, video.title) : undefined;
  const words = useMemo(() => {
    const url = video?.sourceUrl;
    if (!url) return [] as VocabularyEntry[];
    return vocabulary
      .filter((e) => (e.status === 'saved' || e.status === 'known') && e.videoUrl === url)
      .sort((a, b) => (a.videoTime ?? Infinity) - (b.videoTime ?? Infinity));
  }, [vocabulary, video]);
  const shownError = runtimeError || error;
  // The word open in the lookup as it was spoken here, where the line has word timings.
  const spokenSpan = useMemo(() => {
    const target = lookup.lookup;
    if (!target || cueIdx < 0) return null;
    const p = prepared[cueIdx];
    const sp = subs.spans[cueIdx];
    if (!p || !sp || sp.length === 0 || sp.length !== p.words.length) return null;
    const j = p.words.findIndex((w) => w.normalized === target.key || w.text === target.text);
    return j >= 0 ? (sp[j] ?? null) : null;
  }, [lookup.lookup, cueIdx, prepared, subs.spans]);
  // The word's other videos: its own key and the dictionary form the lookup answered with.
  const meetings = useWordMeetings(api, videoId, lookup.lookup ? [lookup.lookup.key, lookup.combined?.word.toLocaleLowerCase('en-US') ?? ''] : []);
  const openMeeting = useCallback(
    (m: WordMeeting) => {
      lookup.closeLookup();
      // A little before the line, as a saved word's "Play video" does.
      requestPlayerStartAt(m.videoId, Math.max(0, m.startMs / 1000 - 0.3));
      void api.openPlayerWindow(m.videoId).catch(() => undefined);
    },
    [api, lookup],
  );
  const { immersive, sidebarShown } = modes;

  // One line with the wall-clock time of the first frame handed to the compositor, for the window
  // shell's tests and the player benchmark (its console goes to stdout there).
  useEffect(() => {
    const el = videoRef.current;
    if (!native || !media || !el || typeof el.requestVideoFrameCallback !== 'function') return;
    const handle = el.requestVideoFrameCallback(() => console.info(`lumaread: player first frame ${state.current.videoId} ${Date.now()}`));
    return () => el.cancelVideoFrameCallback(handle);
  }, [native, media]);

  if (!videoId) return <div className="player-window empty" data-testid="player-window" data-video-id="" />;

  return (
    <div
      className={'player-window' + (immersive ? ' immersive' : '') + (sidebarShown ? ' with-sidebar' : '')}
      data-testid="player-window"
      data-video-id={videoId}
      style={{ ['--sidebar-w' as string]: `${SIDEBAR_W}px`, ['--topbar-h' as string]: `${TOPBAR_H}px` }}
    >
      <main className="player-main" aria-label={t('播放器')}>
        {!sidebarShown && <h1 className="visually-hidden">{video?.title || t('Lumaread 播放器')}</h1>}
        {sidebarShown && (
          <div className="player-topbar drag-region">
            <h1 className="player-title" title={video?.title}>
              {video?.title || ''}
            </h1>
            <span className="no-drag player-topbar-actions">
              <WindowActions modes={modes} pinned={modes.pinned || immersive} />
            </span>
          </div>
        )}
        <div
          ref={stageRef}
          className={'player-stage' + (controls.shown ? '' : ' hide-cursor')}
          data-testid="player-stage"
          onMouseMove={(e) => {
            controls.poke(e);
            if (immersive) {
              const r = e.currentTarget.getBoundingClientRect();
              if (e.clientY - r.top < 56 && (r.right - e.clientX < 180 || e.clientY - r.top < 20)) modes.showExitBriefly();
            }
          }}
          onMouseLeave={() => playing && controls.hide()}
          onClick={(e) => {
            if ((e.target as Element).closest('.player-controls, .caption, .lookup-popover, .player-toast, .player-subs-missing, .drill-bar, .dictation-panel, .caption-hidden, .explain-panel, .shadowing-panel')) return;
            if (rateMenu) return setRateMenu(false);
            if (lookup.lookup) return lookup.closeLookup();
            togglePlay();
          }}
          onDoubleClick={(e) => {
            if ((e.target as Element).closest('.player-controls, .caption, .lookup-popover, .drill-bar, .dictation-panel, .caption-hidden, .explain-panel, .shadowing-panel')) return;
            modes.toggleFullscreen();
          }}
        >
          <video
            ref={videoRef}
            className="player-video"
            data-testid="player-video"
            src={media}
            preload="auto"
            playsInline
            onLoadedMetadata={onLoadedMetadata}
            onCanPlay={autoplayOnce}
            {...playback.media}
          />
          {poster && !playback.hasData && !playing && <img className="player-poster" src={poster} alt="" />}
          {video && (!playing || playback.refused) && !shownError && (
            <button
              className="big-play"
              data-testid="big-play"
              aria-label={t('播放')}
              onClick={(e) => {
                e.stopPropagation();
                play();
              }}
            >
              <PlayerIcon name="play" size={34} />
            </button>
          )}
          {shownError && (
            <div className="player-error" role="alert" data-testid="player-error">
              {shownError}
            </div>
          )}

          {showSubs && activeCue && activePrepared && drills.hidden(cueIdx) && (
            <button
              className="caption-hidden"
              data-testid="caption-hidden"
              style={{ bottom: controls.shown && !immersive ? 78 : 28 }}
              onClick={(e) => {
                e.stopPropagation();
                if (!drills.dictation) drills.reveal();
              }}
            >
              {drills.dictation ? t('听写中：字幕已隐藏') : t('字幕已隐藏 · 点击或按 H 显示')}
            </button>
          )}
          {showSubs && ((activeCue && activePrepared) || (cues.length === 0 && secondaryCue)) && !(activeCue && drills.hidden(cueIdx)) && (
            <Captions
              cue={activeCue ?? null}
              prepared={activePrepared ?? null}
              wordIdx={active.wordIdx}
              secondary={secondaryCue}
              secondaryLang={subs.secondaryLanguage}
              onLeave={() => stageRef.current?.parentElement?.querySelector<HTMLElement>('[data-testid=play-toggle]')?.focus()}
              style={style}
              frame={frame}
              bottom={controls.shown && !immersive ? 78 : 28}
              statuses={statuses}
              lookup={lookup}
              stageRef={stageRef}
            />
          )}

          {/* Beyond the done part of a running transcription: how far it is. */}
          {showSubs && subs.live && subs.live.percent !== null && !activeCue && position >= subs.live.doneSec && (
            <div className="caption caption-pending" data-testid="caption-pending" role="status" style={{ bottom: controls.shown && !immersive ? 78 : 28 }}>
              <span className="caption-pending-box">{t('转写中… {percent}%', { percent: subs.live.percent })}</span>
            </div>
          )}

          <WordPopover
            lookup={lookup}
            meetings={meetings}
            openMeeting={api.nativeAvailable ? openMeeting : undefined}
            playSpoken={spokenSpan ? () => playLineOnce({ startSec: Math.max(0, spokenSpan.s / 1000 - 0.05), endSec: spokenSpan.e / 1000 + 0.08 }, () => {}) : undefined} />

          {cues.length > 0 && <DrillBar drills={drills} shown={controls.shown} onExplain={api.nativeAvailable ? () => explainCurrent() : undefined} onShadow={shadowCurrent} />}
          <ExplainPanel explain={explain} onAgain={() => explainCurrent(true)} />
          <ShadowingPanel shadowing={shadowing} />
          <DictationPanel drills={drills} line={drills.dictating !== null && cues[drills.dictating] ? { index: drills.dictating, text: cues[drills.dictating]!.text } : null} />
          {/* Read by screen readers when the user asked for it; the caption itself is not a live region. */}
          <div className="visually-hidden" aria-live="polite" data-testid="caption-announcer">
            {announce && activeCue ? activeCue.text : ''}
          </div>

          {lookup.notice && (
            <div className="player-toast" role="status" data-testid="save-notice" data-kind={lookup.notice.kind} onClick={(e) => e.stopPropagation()}>
              <span>{t(lookup.notice.kind === 'saved' ? '已收藏“{word}”' : '已移除“{word}”', { word: lookup.notice.word })}</span>
              <button className="button small" data-testid="save-notice-undo" onClick={lookup.notice.undo}>
                {t('撤销')}
              </button>
            </div>
          )}

          {/* With the controls: it leaves a playing picture alone once the pointer rests. */}
          {video && controls.shown && !sidebarShown && !immersive && !subs.loading && cues.length === 0 && !subs.live && (
            <div className="player-subs-missing" data-testid="subs-missing" onClick={(e) => e.stopPropagation()}>
              <MissingEnglish
                other={subs.secondary.length > 0 ? subs.secondaryLanguage : ''}
                busy={busy}
                canAct={api.nativeAvailable}
                transcribe={transcribe}
                importSubtitle={importSub}
              />
            </div>
          )}

          {immersive && modes.exitVisible && (
            <button className="immersive-exit" title={t('退出沉浸模式（I / Esc）')} onClick={() => modes.setImmersiveMode(false)}>
              {t('退出沉浸')}
            </button>
          )}

          <ControlBar
            shown={controls.shown}
            modes={modes}
            cues={cues}
            playing={playing}
            position={position}
            duration={duration}
            buffered={playback.buffered}
            drag={drag}
            setDrag={setDrag}
            looping={loopIdx !== null}
            volume={playback.vol}
            rate={playback.rate}
            rateMenu={rateMenu}
            showSubs={showSubs}
            onPointerOver={(over) => (controls.pointerOverControls.current = over)}
            onSeek={(time) => {
              playback.setLoopIdx(null);
              seekTo(time);
            }}
            togglePlay={togglePlay}
            jumpToCue={jumpToCue}
            toggleLoop={playback.toggleLoop}
            toggleMute={playback.toggleMute}
            changeVolume={playback.changeVolume}
            setRate={playback.setRate}
            setRateMenu={setRateMenu}
            setShowSubs={setShowSubs}
          />
        </div>
      </main>

      {sidebarShown && (
        <PlayerSidebar
          tab={tab}
          setTab={setTab}
          video={video}
          subs={subs}
          cueIdx={cueIdx}
          loopIdx={loopIdx}
          style={style}
          setStyle={setStyle}
          statuses={statuses}
          comprehension={understood}
          words={words}
          follow={follow}
          actionError={actionError}
          languageOffer={
            languageOffer
              ? { language: languageOffer, goOn: () => transcribeIn(languageOffer), stop: () => setLanguageOffer(null) }
              : null
          }
          actionDone={actionDone}
          busy={busy}
          canAct={api.nativeAvailable}
          api={api}
          transcribe={transcribe}
          translate={translate}
          importSubtitle={importSub}
          jumpToCue={jumpToCue}
          openWord={lookup.clickWord}
          playFrom={(time) => (seekTo(time), play())}
        />
      )}
    </div>
  );
}
