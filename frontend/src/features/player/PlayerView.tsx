import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { bridgeUrls, windowOps } from '../../api';
import { currentTranslationTarget } from '../../api/operations';
import type { DesktopApi } from '../../api/desktopApi';
import type { VideoItem } from '../../api/types';
import { translateError, useLocale, useT } from '../../i18n';
import {
  readPlaybackSettings,
  readPlayerAlwaysOnTop,
  readPlayerSidebarOpen,
  readPlayerVolume,
  readSubtitleTrack,
  readWatchProgress,
  writePlayerAlwaysOnTop,
  writePlayerSidebarOpen,
  writePlayerVolume,
  writeSubtitleTrack,
} from '../../lib/settings';
import { STORAGE_KEYS, subscribeStorage } from '../../lib/storage';
import {
  type Cue,
  type Token,
  type WordTimingCue,
  activeCueIndex,
  activeWordFromSpans,
  activeWordFromWeights,
  cueWeights,
  findTimingCue,
  formatTime,
  nextCueIndex,
  parseSubtitles,
  parseWordTimings,
  previousCueIndex,
  tokenize,
  wordSpans,
} from '../../lib/subtitles';
import { SpeakerIcon, type DictMode, dictionary, pronounce, useDictionaryRevision } from '../lookup';
import { type VocabularyEntry, applyVocabularyEvent, useVocabulary, vocabularyStore } from '../vocabulary';
import {
  PLAYBACK_RATES,
  SIDEBAR_W,
  TOPBAR_H,
  chooseEnglishTrack,
  chooseSecondaryTrack,
  englishTracks,
  firstFitSize,
  hasGeneratedTrack,
  resumePosition,
  saveWatchProgress,
  savedVideoTime,
  sidebarToggleSize,
  splitPartOfSpeech,
  trackLabel,
  userResizeSize,
  wantsWordTimings,
} from './logic';
import { PlayerIcon } from './icons';
import { StylePanel } from './StylePanel';
import { type SubtitleStyle, boxBackground, captionMetrics, readStyle, textShadow } from './style';
import './player.css';

/** A word opened in the lookup: its text, key, the sentence and the time it was met at. */
interface LookupTarget {
  text: string;
  key: string;
  sentence: string;
  time: number | null;
  /** Where the popover points, relative to the picture area; null for words from the sidebar. */
  anchor: { x: number; y: number } | null;
}

interface PreparedCue {
  tokens: Token[];
  words: Token[];
  weights: ReturnType<typeof cueWeights>;
}

const HOVER_OPEN_MS = 80;
const LEAVE_CLOSE_MS = 260;
const CONTROLS_HIDE_MS = 2600;
const SAVE_EVERY_MS = 2000;
const RESIZE_DEBOUNCE_MS = 90;
const RESIZE_IGNORE_MS = 260;

const isTyping = (el: Element | null) =>
  !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || (el as HTMLElement).isContentEditable);

const screenSize = () => {
  try {
    return { width: window.screen.availWidth, height: window.screen.availHeight };
  } catch {
    return null;
  }
};

declare global {
  interface Window {
    /** When set by a measuring script, the per-frame work of the player is added up here. */
    __LUMAREAD_FRAME_STATS__?: { frames: number; totalMs: number; maxMs: number };
  }
}

export default function PlayerView({ api, initialVideoId }: { api: DesktopApi; initialVideoId: string }) {
  const t = useT();
  const locale = useLocale();
  const native = api.mode === 'native';
  const shellWindow = native && windowOps.available();
  useDictionaryRevision();
  const vocabulary = useVocabulary();

  const [bridgeUrl, setBridgeUrl] = useState('');
  const [runtimeError, setRuntimeError] = useState<string | null>(null);
  const [videoId, setVideoId] = useState(initialVideoId);
  const [video, setVideo] = useState<VideoItem | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [cues, setCues] = useState<Cue[]>([]);
  const [secondary, setSecondary] = useState<Cue[]>([]);
  const [timings, setTimings] = useState<WordTimingCue[]>([]);
  const [subsLoading, setSubsLoading] = useState(false);
  const [trackPick, setTrackPick] = useState(0); // bumps when the stored track changes
  const [target, setTarget] = useState(currentTranslationTarget);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [buffered, setBuffered] = useState(0);
  const [hasData, setHasData] = useState(false);
  const [cueIdx, setCueIdx] = useState(-1);
  const [wordIdx, setWordIdx] = useState(-1);
  const [loopIdx, setLoopIdx] = useState<number | null>(null);
  const [lookup, setLookup] = useState<LookupTarget | null>(null);
  const [vol, setVol] = useState(readPlayerVolume);
  const [rate, setRate] = useState(1);
  const [rateMenu, setRateMenu] = useState(false);
  const [showSubs, setShowSubs] = useState(true);
  const [sidebarOpen, setSidebarOpen] = useState(() => readPlayerSidebarOpen() && !readPlaybackSettings().defaultImmersive);
  const [tab, setTab] = useState<'subs' | 'words' | 'style'>('subs');
  const [style, setStyle] = useState<SubtitleStyle>(readStyle);
  const [pinned, setPinned] = useState(readPlayerAlwaysOnTop);
  const [immersive, setImmersive] = useState(() => readPlaybackSettings().defaultImmersive);
  const [exitVisible, setExitVisible] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [controlsVisible, setControlsVisible] = useState(true);
  const [frame, setFrame] = useState({ width: 0, height: 0 });
  const [following, setFollowing] = useState(true);
  const [busy, setBusy] = useState<'whisper' | 'import' | null>(null);
  const [drag, setDrag] = useState<number | null>(null);

  const videoRef = useRef<HTMLVideoElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const seekRef = useRef<HTMLDivElement>(null);
  const timers = useRef<{ hover?: number; leave?: number; controls?: number; exit?: number; resize?: number }>({});
  const perVideo = useRef({ fitted: false, resumed: false, autoplayed: false, lastSave: 0 });
  const lastSetSize = useRef<{ width: number; height: number } | null>(null);
  const ignoreResizeUntil = useRef(0);
  const resumeAfterLookup = useRef(false);
  const immersiveEntry = useRef({ sidebar: false });
  const pointerOverControls = useRef(false);
  const programmaticScroll = useRef(0);

  const settings = useMemo(() => readPlaybackSettings(), [videoId]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- vocabulary ------------------------------------------------------------------------
  const savedKeys = useMemo(() => {
    const s = new Set<string>();
    for (const e of vocabulary) if (e.status === 'saved' || e.status === 'known') s.add(e.normalizedWord);
    return s;
  }, [vocabulary]);

  // ---- mount: runtime, vocabulary, dictionary -------------------------------------------
  useEffect(() => {
    vocabularyStore.hydrate().catch(() => {});
    dictionary.start();
    if (!api.nativeAvailable) return;
    api.getRuntimeInfo().then(
      (info) => {
        setBridgeUrl(info?.bridgeUrl ?? '');
        if (native && info?.bridgeUrl) dictionary.setBase(info.bridgeUrl);
      },
      (e) => setRuntimeError(translateError(e, locale) || t('无法连接桌面服务')),
    );
    // once per page
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  // The translation target and the stored track may change in another window.
  useEffect(() => {
    const offTarget = subscribeStorage(STORAGE_KEYS.translationLang, () => setTarget(currentTranslationTarget()));
    const offStyle = subscribeStorage((k) => k === STORAGE_KEYS.subtitleStyle || k === STORAGE_KEYS.subtitleStyleLegacy, () => setStyle(readStyle()));
    const offTrack = subscribeStorage((k) => k.startsWith(STORAGE_KEYS.subtitleTrackPrefix), () => setTrackPick((n) => n + 1));
    return () => {
      offTarget();
      offStyle();
      offTrack();
    };
  }, []);

  // ---- the current video ----------------------------------------------------------------
  const state = useRef({ videoId, video, duration });
  state.current = { videoId, video, duration };

  const saveProgress = useCallback((atEnd = false) => {
    const el = videoRef.current;
    const { videoId: id } = state.current;
    if (!el || !id) return;
    const d = el.duration;
    saveWatchProgress(id, atEnd ? d : el.currentTime, d);
  }, []);

  const resetForVideo = useCallback(() => {
    setError(null);
    setActionError(null);
    setCues([]);
    setSecondary([]);
    setTimings([]);
    setLoopIdx(null);
    setLookup(null);
    setPlaying(false);
    setPosition(0);
    setDuration(0);
    setBuffered(0);
    setHasData(false);
    setCueIdx(-1);
    setWordIdx(-1);
    setFollowing(true);
    perVideo.current = { fitted: false, resumed: false, autoplayed: false, lastSave: 0 };
  }, []);

  useEffect(() => {
    resetForVideo();
    setVideo(null);
    if (!videoId) {
      document.title = t('Lumaread 播放器');
      return;
    }
    if (!api.nativeAvailable) return;
    let cancelled = false;
    api.getVideo(videoId).then(
      (v) => {
        if (cancelled) return;
        const rec = v as VideoItem | null;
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

  // Volume, mute and rate apply to each new video.
  useEffect(() => {
    const el = videoRef.current;
    if (!el) return;
    el.volume = vol.volume;
    el.muted = vol.muted;
    el.playbackRate = rate;
  }, [vol, rate, video]);

  // ---- subtitles -------------------------------------------------------------------------
  const tracks = useMemo(() => englishTracks(video), [video]);
  const chosen = useMemo(() => chooseEnglishTrack(tracks, videoId ? readSubtitleTrack(videoId) : null), [tracks, videoId, trackPick]); // eslint-disable-line react-hooks/exhaustive-deps
  const secondaryTrack = useMemo(() => chooseSecondaryTrack(video, target, locale), [video, target, locale]);

  useEffect(() => {
    if (!video || !bridgeUrl) return;
    let cancelled = false;
    setSubsLoading(true);
    const fetchText = async (url: string) => {
      try {
        const res = await fetch(url, { cache: 'no-store' });
        return res.ok ? await res.text() : '';
      } catch {
        return '';
      }
    };
    const id = video.videoId;
    const primaryUrl = chosen ? bridgeUrls.subtitles(bridgeUrl, id, { format: 'srt', lang: 'en', file: chosen.fileName }) : null;
    const secondaryUrl = bridgeUrls.subtitles(bridgeUrl, id, {
      format: 'srt',
      lang: secondaryTrack?.language || target,
      file: secondaryTrack?.fileName,
    });
    const wordsUrl = wantsWordTimings(chosen?.fileName) ? bridgeUrls.subtitles(bridgeUrl, id, { format: 'words' }) : null;
    void Promise.all([
      primaryUrl ? fetchText(primaryUrl) : Promise.resolve(''),
      // Without a listed track the bridge falls back to the conventional file of the target.
      fetchText(secondaryUrl),
      wordsUrl
        ? fetch(wordsUrl, { cache: 'no-store' })
            .then((r) => (r.ok ? r.json() : null))
            .catch(() => null)
        : Promise.resolve(null),
    ]).then(([p, s, w]) => {
      if (cancelled) return;
      setCues(parseSubtitles(p));
      setSecondary(parseSubtitles(s));
      setTimings(parseWordTimings(w));
      setSubsLoading(false);
    });
    return () => {
      cancelled = true;
    };
  }, [video, bridgeUrl, chosen, secondaryTrack, target]);

  const prepared = useMemo<PreparedCue[]>(
    () =>
      cues.map((c) => {
        const tokens = tokenize(c.text);
        return { tokens, words: tokens.filter((x) => x.isWord), weights: cueWeights(tokens) };
      }),
    [cues],
  );
  const spans = useMemo(
    () =>
      cues.map((c, i) => {
        const tc = timings.length ? findTimingCue(timings, c, i) : null;
        return tc ? wordSpans(tc) : [];
      }),
    [cues, timings],
  );

  // ---- active cue and word ---------------------------------------------------------------
  const live = useRef({ cues, prepared, spans, loopIdx, cueIdx, wordIdx });
  live.current = { cues, prepared, spans, loopIdx, cueIdx, wordIdx };

  /** Recomputes the active cue and word at time t; `estimate` allows the weight estimate. */
  const updateActive = useCallback((time: number, estimate: boolean) => {
    const L = live.current;
    const n = activeCueIndex(L.cues, time);
    let w = -1;
    if (n >= 0) {
      const p = L.prepared[n]!;
      const sp = L.spans[n]!;
      if (p.words.length > 0) {
        if (sp.length > 0) w = activeWordFromSpans(sp, time, p.words.length);
        else w = estimate ? activeWordFromWeights(L.cues[n]!, p.weights, time) : n === L.cueIdx ? L.wordIdx : -1;
      }
    }
    if (n !== L.cueIdx) setCueIdx(n);
    if (w !== L.wordIdx) setWordIdx(w);
    // Looping: the cue's end sends playback back to its start.
    if (L.loopIdx !== null) {
      const c = L.cues[L.loopIdx];
      const el = videoRef.current;
      if (c && el && time >= c.endSec - 0.04) el.currentTime = c.startSec;
    }
  }, []);

  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    const tick = () => {
      const el = videoRef.current;
      if (el) {
        const stats = window.__LUMAREAD_FRAME_STATS__;
        const t0 = stats ? performance.now() : 0;
        updateActive(el.currentTime, true);
        if (stats) {
          const dt = performance.now() - t0;
          stats.frames++;
          stats.totalMs += dt;
          if (dt > stats.maxMs) stats.maxMs = dt;
        }
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [playing, updateActive]);

  // While paused the cue follows the position; the word only from timings.
  useEffect(() => {
    if (!playing) updateActive(position, false);
  }, [position, playing, cues, timings, updateActive]);

  const secondaryCue = useMemo(() => {
    const i = activeCueIndex(secondary, position);
    return i >= 0 ? secondary[i]! : null;
  }, [secondary, position]);

  // ---- playback --------------------------------------------------------------------------
  const play = useCallback(() => {
    videoRef.current?.play()?.catch(() => {});
  }, []);
  const togglePlay = useCallback(() => {
    const el = videoRef.current;
    if (!el) return;
    if (el.paused) play();
    else el.pause();
  }, [play]);

  const seekTo = useCallback((time: number) => {
    const el = videoRef.current;
    if (!el) return;
    const d = Number.isFinite(el.duration) ? el.duration : state.current.duration;
    const v = Math.max(0, d > 0 ? Math.min(d, time) : time);
    el.currentTime = v;
    setPosition(v);
  }, []);

  const jumpToCue = useCallback(
    (i: number) => {
      const c = live.current.cues[i];
      if (!c) return;
      if (live.current.loopIdx !== null) setLoopIdx(i);
      seekTo(c.startSec);
      play();
    },
    [seekTo, play],
  );

  const toggleLoop = useCallback(() => {
    if (live.current.loopIdx !== null) {
      setLoopIdx(null);
      return;
    }
    const time = videoRef.current?.currentTime ?? 0;
    const n = activeCueIndex(live.current.cues, time);
    const i = n >= 0 ? n : previousCueIndex(live.current.cues, time);
    if (i >= 0) setLoopIdx(i);
  }, []);

  const changeVolume = useCallback((next: { volume: number; muted: boolean }) => {
    setVol(next);
    writePlayerVolume(next);
  }, []);
  const toggleMute = useCallback(() => {
    setVol((cur) => {
      const next = cur.muted ? { volume: cur.volume <= 0.01 ? 0.7 : cur.volume, muted: false } : { ...cur, muted: true };
      writePlayerVolume(next);
      return next;
    });
  }, []);

  // ---- window: pin, immersive, fullscreen, sizes ------------------------------------------
  // A new window is not on top: nothing is sent until the effective flag is first on.
  const pinApplied = useRef(false);
  useEffect(() => {
    const on = pinned || immersive;
    if (!shellWindow || !videoId || (!on && !pinApplied.current)) return;
    pinApplied.current = true;
    windowOps.setAlwaysOnTop(on).catch(() => {});
  }, [pinned, immersive, videoId, shellWindow]);

  const showExitBriefly = useCallback(() => {
    setExitVisible(true);
    window.clearTimeout(timers.current.exit);
    timers.current.exit = window.setTimeout(() => setExitVisible(false), 2000);
  }, []);

  const setImmersiveMode = useCallback(
    (on: boolean) => {
      if (on) {
        immersiveEntry.current = { sidebar: sidebarOpen };
        setRateMenu(false);
        setSidebarOpen(false);
        setImmersive(true);
        showExitBriefly();
      } else {
        setExitVisible(false);
        setImmersive(false);
        setPinned(readPlayerAlwaysOnTop());
        if (immersiveEntry.current.sidebar) setSidebarOpen(true);
      }
    },
    [sidebarOpen, showExitBriefly],
  );

  const applySize = useCallback(
    (size: { width: number; height: number }) => {
      if (!shellWindow) return;
      lastSetSize.current = size;
      ignoreResizeUntil.current = Date.now() + RESIZE_IGNORE_MS;
      windowOps.setSize(size.width, size.height).catch(() => {});
      api.setPlayerAspectRatio(size.width, size.height).catch(() => {});
    },
    [api, shellWindow],
  );

  const sidebarShown = sidebarOpen && !immersive && !fullscreen;
  const toggleSidebar = useCallback(() => {
    if (immersive) {
      setImmersiveMode(false);
      setSidebarOpen(true);
      writePlayerSidebarOpen(true);
      return;
    }
    const next = !sidebarOpen;
    setSidebarOpen(next);
    writePlayerSidebarOpen(next);
    if (shellWindow && !fullscreen) {
      windowOps.getSize().then((cur) => applySize(sidebarToggleSize(cur, next, screenSize())), () => {});
    }
  }, [immersive, sidebarOpen, shellWindow, fullscreen, applySize, setImmersiveMode]);

  const toggleFullscreen = useCallback(() => {
    if (shellWindow) {
      windowOps.toggleFullscreen().catch(() => {});
      window.setTimeout(() => windowOps.isFullscreen().then(setFullscreen, () => {}), 420);
      return;
    }
    const stage = stageRef.current;
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void stage?.requestFullscreen?.().catch(() => {});
  }, [shellWindow]);

  useEffect(() => {
    const onChange = () => !shellWindow && setFullscreen(Boolean(document.fullscreenElement));
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, [shellWindow]);

  // The user resizing the window keeps the picture's ratio.
  useEffect(() => {
    if (!shellWindow) return;
    const onResize = () => {
      window.clearTimeout(timers.current.resize);
      timers.current.resize = window.setTimeout(() => {
        const el = videoRef.current;
        if (Date.now() < ignoreResizeUntil.current || fullscreen || !el || !el.videoWidth || !el.videoHeight) return;
        windowOps.getSize().then((cur) => {
          const next = userResizeSize(cur, lastSetSize.current, el.videoWidth / el.videoHeight, screenSize(), sidebarShown);
          if (next) applySize(next);
        }, () => {});
      }, RESIZE_DEBOUNCE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [shellWindow, fullscreen, sidebarShown, applySize]);

  // Default fullscreen for each new video.
  useEffect(() => {
    if (!videoId || !settings.defaultFullscreen) return;
    const id = window.setTimeout(() => {
      if (shellWindow) {
        windowOps.isFullscreen().then((on) => {
          if (!on) windowOps.enterFullscreen().then(() => setFullscreen(true), () => {});
        }, () => {});
      } else void stageRef.current?.requestFullscreen?.().catch(() => {});
    }, 80);
    return () => window.clearTimeout(id);
  }, [videoId, settings.defaultFullscreen, shellWindow]);

  // ---- media events ----------------------------------------------------------------------
  const onLoadedMetadata = () => {
    const el = videoRef.current;
    if (!el) return;
    const d = Number.isFinite(el.duration) ? el.duration : 0;
    setDuration(d);
    // One line for the window shell's own tests (its console goes to stdout there).
    if (native) console.info(`lumaread: player ready ${state.current.videoId}`);
    const pv = perVideo.current;
    if (!pv.resumed) {
      pv.resumed = true;
      const at = resumePosition(readWatchProgress()[state.current.videoId], d);
      if (at !== null) {
        el.currentTime = at;
        setPosition(at);
      }
    }
    if (!pv.fitted && el.videoWidth > 0 && el.videoHeight > 0 && !settings.defaultFullscreen && !fullscreen) {
      pv.fitted = true;
      applySize(firstFitSize(el.videoWidth, el.videoHeight, screenSize(), sidebarShown));
    }
    autoplayOnce();
  };
  const autoplayOnce = () => {
    const pv = perVideo.current;
    if (pv.autoplayed || !settings.autoPlay) return;
    pv.autoplayed = true;
    play();
  };
  const onTimeUpdate = () => {
    const el = videoRef.current;
    if (!el) return;
    setPosition(el.currentTime);
    if (el.buffered.length) setBuffered(el.buffered.end(el.buffered.length - 1));
    const now = Date.now();
    if (!el.paused && now - perVideo.current.lastSave >= SAVE_EVERY_MS) {
      perVideo.current.lastSave = now;
      saveProgress();
    }
  };

  // Save on unload and before switching to another video.
  useEffect(() => {
    const onUnload = () => saveProgress();
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, [saveProgress]);

  // ---- lookup ----------------------------------------------------------------------------
  const mode = dictionary.getMode() as DictMode;
  const openLookup = useCallback(
    (target: LookupTarget) => {
      window.clearTimeout(timers.current.leave);
      setLookup(target);
      if (mode === 'ja' || mode === 'ko') void dictionary.requestRemoteLookup(target.text, mode);
      const el = videoRef.current;
      if (el && !el.paused) {
        resumeAfterLookup.current = true;
        el.pause();
      }
    },
    [mode],
  );
  const closeLookup = useCallback(() => {
    window.clearTimeout(timers.current.leave);
    window.clearTimeout(timers.current.hover);
    setLookup(null);
    if (resumeAfterLookup.current) {
      resumeAfterLookup.current = false;
      play();
    }
  }, [play]);
  const scheduleClose = useCallback(() => {
    window.clearTimeout(timers.current.hover);
    window.clearTimeout(timers.current.leave);
    timers.current.leave = window.setTimeout(closeLookup, LEAVE_CLOSE_MS);
  }, [closeLookup]);

  const combined = lookup ? dictionary.lookupCombined(lookup.text, mode) : null;

  const toggleSave = useCallback(
    (text: string, key: string, sentence: string, time: number | null) => {
      setActionError(null);
      try {
        const existing = vocabularyStore.list().find((e) => e.normalizedWord === key);
        if (existing) {
          vocabularyStore.remove(key);
          return;
        }
        const c = dictionary.lookupCombined(text, dictionary.getMode() as DictMode);
        const v = state.current.video;
        const cueText = sentence || (live.current.cueIdx >= 0 ? live.current.cues[live.current.cueIdx]!.text : '');
        vocabularyStore.add(c?.word || text, {
          meanings: c?.primary.meanings,
          dictionaryAttribution: c?.primary.attribution,
          sourceText: cueText,
          videoUrl: v?.sourceUrl || undefined,
          videoTitle: v?.title || undefined,
          videoChannelName: v?.channel || undefined,
          videoTime: savedVideoTime(time ?? videoRef.current?.currentTime ?? 0),
        });
      } catch (e) {
        setActionError(translateError(e, locale) || t('操作失败'));
      }
    },
    [locale, t],
  );

  /** A click on a word: open its lookup, or save it when the lookup already shows it. */
  const clickWord = useCallback(
    (target: LookupTarget) => {
      if (lookup && lookup.key === target.key) toggleSave(target.text, target.key, target.sentence, target.time);
      else openLookup(target);
    },
    [lookup, openLookup, toggleSave],
  );

  // ---- native events ---------------------------------------------------------------------
  const handlers = useRef({ saveProgress, resetForVideo, setImmersiveMode });
  handlers.current = { saveProgress, resetForVideo, setImmersiveMode };
  useEffect(
    () =>
      api.subscribeEvents({
        onPlayerLoadVideo: (id) => {
          handlers.current.saveProgress();
          const s = readPlaybackSettings();
          if (s.defaultImmersive) {
            setImmersive(true);
            setSidebarOpen(false);
            setControlsVisible(false);
          }
          setVideoId(id);
          handlers.current.resetForVideo();
        },
        onPlayerHidden: () => {
          handlers.current.saveProgress();
          videoRef.current?.pause();
          setPlaying(false);
          setFullscreen(false);
          setLookup(null);
          setLoopIdx(null);
          setVideoId('');
          setVideo(null);
        },
        onDesktopEvent: (ev) => {
          const p = (ev.payload ?? {}) as Record<string, unknown>;
          switch (ev.type) {
            case 'vocabulary.updated':
            case 'vocabulary.synced':
              void applyVocabularyEvent(ev.type === 'vocabulary.updated' ? 'updated' : 'synced').catch(() => {});
              break;
            case 'video.updated':
              if (p.videoId === state.current.videoId) {
                setVideo(p as unknown as VideoItem);
                document.title = (p.title as string) || t('Lumaread 播放器');
              }
              break;
            case 'video.deleted':
              if (p.videoId === state.current.videoId) {
                setVideo(null);
                setError(t('该视频已从库中删除'));
              }
              break;
            case 'dictionary.updated':
              dictionary.onDictionaryUpdated(p.language);
              break;
          }
        },
      }),
    [api, t],
  );

  // ---- keys ------------------------------------------------------------------------------
  const keyState = useRef({ rateMenu, lookup, immersive, fullscreen, cues, togglePlay, seekTo, jumpToCue, toggleLoop, toggleMute, toggleSidebar, toggleFullscreen, closeLookup, setImmersiveMode, pinned });
  keyState.current = { rateMenu, lookup, immersive, fullscreen, cues, togglePlay, seekTo, jumpToCue, toggleLoop, toggleMute, toggleSidebar, toggleFullscreen, closeLookup, setImmersiveMode, pinned };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keyState.current;
      if (e.key === 'Escape') {
        if (k.rateMenu) setRateMenu(false);
        else if (k.lookup) k.closeLookup();
        else if (k.immersive) k.setImmersiveMode(false);
        else if (k.fullscreen) k.toggleFullscreen();
        return;
      }
      if (isTyping(document.activeElement)) return;
      const el = videoRef.current;
      const now = el?.currentTime ?? 0;
      const hasCues = k.cues.length > 0;
      if (e.key === ' ') {
        e.preventDefault();
        k.togglePlay();
        return;
      }
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        k.seekTo(now + (e.key === 'ArrowLeft' ? -5 : 5));
        return;
      }
      if ((e.key === '[' || e.key === 'ArrowUp') && hasCues) {
        e.preventDefault();
        k.jumpToCue(previousCueIndex(k.cues, now));
        return;
      }
      if ((e.key === ']' || e.key === 'ArrowDown') && hasCues) {
        e.preventDefault();
        k.jumpToCue(nextCueIndex(k.cues, now));
        return;
      }
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      switch (e.key.toLowerCase()) {
        case 'c':
          if (hasCues) setShowSubs((s) => !s);
          break;
        case 'r':
          if (hasCues) k.toggleLoop();
          break;
        case 'm':
          k.toggleMute();
          break;
        case 'f':
          k.toggleFullscreen();
          break;
        case 's':
          k.toggleSidebar();
          break;
        case 't': {
          const next = !k.pinned;
          setPinned(next);
          writePlayerAlwaysOnTop(next);
          break;
        }
        case 'i':
          k.setImmersiveMode(!k.immersive);
          break;
        default:
          return;
      }
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // ---- controls auto-hide ----------------------------------------------------------------
  const pokeControls = useCallback(
    (e?: { clientX: number; clientY: number }) => {
      const stage = stageRef.current;
      if (e && stage && !fullscreen) {
        const r = stage.getBoundingClientRect();
        const nearEdge = e.clientX - r.left < 14 || r.right - e.clientX < 14 || r.bottom - e.clientY < 14;
        if (nearEdge) return;
      }
      setControlsVisible(true);
      window.clearTimeout(timers.current.controls);
      timers.current.controls = window.setTimeout(() => {
        const el = videoRef.current;
        if (el && !el.paused && drag === null && !lookup && !rateMenu && !pointerOverControls.current) setControlsVisible(false);
      }, CONTROLS_HIDE_MS);
    },
    [fullscreen, drag, lookup, rateMenu],
  );
  useEffect(() => {
    if (!playing) setControlsVisible(true);
    else pokeControls();
  }, [playing]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- frame size for caption scaling ----------------------------------------------------
  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!stage || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const el = videoRef.current;
      const r = stage.getBoundingClientRect();
      // The picture inside the element, letterboxed by its ratio.
      let w = r.width;
      let h = r.height;
      if (el && el.videoWidth && el.videoHeight) {
        const ratio = el.videoWidth / el.videoHeight;
        if (w / h > ratio) w = h * ratio;
        else h = w / ratio;
      }
      setFrame({ width: Math.round(w), height: Math.round(h) });
    });
    ro.observe(stage);
    return () => ro.disconnect();
  }, [video]);

  // ---- transcript follows the active cue -------------------------------------------------
  useEffect(() => {
    if (!following || cueIdx < 0 || tab !== 'subs') return;
    const row = listRef.current?.querySelector<HTMLElement>(`[data-cue="${cueIdx}"]`);
    if (!row) return;
    programmaticScroll.current = Date.now();
    row.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }, [cueIdx, following, tab]);

  // ---- actions ---------------------------------------------------------------------------
  const runAction = async (kind: 'whisper' | 'import', fn: () => Promise<VideoItem | null>) => {
    setBusy(kind);
    setActionError(null);
    try {
      const v = await fn();
      if (v) setVideo(v);
    } catch (e) {
      setActionError(translateError(e, locale) || t('操作失败'));
    } finally {
      setBusy(null);
    }
  };
  const transcribe = () => void runAction('whisper', async () => (await api.transcribeVideo(videoId)) as unknown as VideoItem);
  const importSub = () => void runAction('import', async () => (await api.importVideoSubtitle(videoId)) as unknown as VideoItem | null);

  // ---- render ----------------------------------------------------------------------------
  const metrics = captionMetrics(style, frame.width, frame.height);
  const box = boxBackground(style);
  const shadow = textShadow(style.shadowStyle);
  const activeCue = cueIdx >= 0 ? cues[cueIdx] : undefined;
  const activeTokens = cueIdx >= 0 ? prepared[cueIdx]?.tokens : undefined;
  const media = video && bridgeUrl ? bridgeUrls.media(bridgeUrl, video.videoId) : undefined;
  const poster = video?.coverPath && bridgeUrl ? bridgeUrls.cover(bridgeUrl, video.videoId, video.title) : undefined;
  const words = useMemo(() => {
    const url = video?.sourceUrl;
    if (!url) return [] as VocabularyEntry[];
    return vocabulary
      .filter((e) => (e.status === 'saved' || e.status === 'known') && e.videoUrl === url)
      .sort((a, b) => (a.videoTime ?? Infinity) - (b.videoTime ?? Infinity));
  }, [vocabulary, video]);
  const shownError = runtimeError || error;
  const controlsShown = controlsVisible || !playing;

  const renderWord = (tok: Token, i: number, sentence: string, time: number) => {
    const spoken = style.karaokeHighlighting && wordIdx >= 0 && prepared[cueIdx]?.words[wordIdx] === tok;
    const saved = style.savedWordHighlighting && savedKeys.has(tok.normalized);
    const selected = lookup?.key === tok.normalized;
    const target = (el: HTMLElement): LookupTarget => {
      const s = stageRef.current?.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return { text: tok.text, key: tok.normalized, sentence, time, anchor: s ? { x: r.left + r.width / 2 - s.left, y: r.top - s.top } : null };
    };
    return (
      <span key={i} className="cap-word-wrap">
        <span
          className={'cap-word' + (spoken ? ' spoken' : '') + (saved ? ' saved' : '') + (selected ? ' selected' : '')}
          data-testid="caption-word"
          data-word={tok.normalized}
          style={{
            color: spoken ? style.wordHighlightColor : undefined,
            textDecorationColor: saved ? style.savedWordColor : undefined,
            textDecorationStyle: saved ? (style.savedWordUnderlineStyle as 'wavy') : undefined,
          }}
          onMouseEnter={(e) => {
            window.clearTimeout(timers.current.leave);
            if (lookup?.key === tok.normalized) return;
            const el = e.currentTarget;
            window.clearTimeout(timers.current.hover);
            timers.current.hover = window.setTimeout(() => openLookup(target(el)), HOVER_OPEN_MS);
          }}
          onMouseLeave={scheduleClose}
          onClick={(e) => {
            e.stopPropagation();
            window.clearTimeout(timers.current.hover);
            clickWord(target(e.currentTarget));
          }}
        >
          {tok.text}
        </span>
        <button
          className={'cap-save' + (savedKeys.has(tok.normalized) ? ' on' : '')}
          tabIndex={-1}
          aria-label={savedKeys.has(tok.normalized) ? t('已收藏') : t('收藏')}
          onClick={(e) => {
            e.stopPropagation();
            toggleSave(tok.text, tok.normalized, sentence, time);
          }}
        />
      </span>
    );
  };

  if (!videoId) return <div className="player-window empty" data-testid="player-window" data-video-id="" />;

  const seekFraction = (clientX: number) => {
    const r = seekRef.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.min(1, Math.max(0, (clientX - r.left) / r.width));
  };

  return (
    <div
      className={'player-window' + (immersive ? ' immersive' : '') + (sidebarShown ? ' with-sidebar' : '')}
      data-testid="player-window"
      data-video-id={videoId}
      style={{ ['--sidebar-w' as string]: `${SIDEBAR_W}px`, ['--topbar-h' as string]: `${TOPBAR_H}px` }}
    >
      <div className="player-main">
        {sidebarShown && (
          <div className="player-topbar drag-region">
            <span className="player-title" title={video?.title}>
              {video?.title || ''}
            </span>
            <span className="no-drag player-topbar-actions">
              <PinButton pinned={pinned || immersive} onClick={() => (setPinned(!pinned), writePlayerAlwaysOnTop(!pinned))} t={t} />
              <button className="icon-button" title={t('沉浸模式（I）')} onClick={() => setImmersiveMode(true)}>
                <PlayerIcon name="immersive" />
              </button>
              <button className="icon-button" data-testid="sidebar-toggle" title={t('切换字幕与单词面板（S）')} onClick={toggleSidebar}>
                <PlayerIcon name="sidebar" />
              </button>
            </span>
          </div>
        )}
        <div
          ref={stageRef}
          className={'player-stage' + (controlsShown ? '' : ' hide-cursor')}
          data-testid="player-stage"
          onMouseMove={(e) => {
            pokeControls(e);
            if (immersive) {
              const r = e.currentTarget.getBoundingClientRect();
              if (e.clientY - r.top < 56 && (r.right - e.clientX < 180 || e.clientY - r.top < 20)) showExitBriefly();
            }
          }}
          onMouseLeave={() => playing && setControlsVisible(false)}
          onClick={(e) => {
            if ((e.target as Element).closest('.player-controls, .caption, .lookup-popover')) return;
            if (rateMenu) return setRateMenu(false);
            if (lookup) return closeLookup();
            togglePlay();
          }}
          onDoubleClick={(e) => {
            if ((e.target as Element).closest('.player-controls, .caption, .lookup-popover')) return;
            toggleFullscreen();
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
            onLoadedData={() => setHasData(true)}
            onPlay={() => setPlaying(true)}
            onPlaying={() => setHasData(true)}
            onPause={() => {
              setPlaying(false);
              saveProgress();
            }}
            onEnded={() => {
              setPlaying(false);
              saveProgress(true);
            }}
            onTimeUpdate={onTimeUpdate}
            onSeeked={() => setPosition(videoRef.current?.currentTime ?? 0)}
            onProgress={() => {
              const el = videoRef.current;
              if (el?.buffered.length) setBuffered(el.buffered.end(el.buffered.length - 1));
            }}
            onVolumeChange={() => {}}
          />
          {poster && !hasData && !playing && <img className="player-poster" src={poster} alt="" />}
          {shownError && (
            <div className="player-error" role="alert" data-testid="player-error">
              {shownError}
            </div>
          )}

          {showSubs && activeCue && activeTokens && (
            <div className="caption" data-testid="caption" style={{ bottom: controlsShown && !immersive ? 78 : 28 }}>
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
                <div
                  className="caption-primary"
                  data-testid="caption-primary"
                  style={{ fontFamily: style.fontFamily, fontSize: metrics.primarySize, fontWeight: style.fontWeight, lineHeight: style.lineHeight, color: style.color, textShadow: shadow }}
                >
                  {activeTokens.map((tok, i) => (tok.isWord ? renderWord(tok, i, activeCue.text, activeCue.startSec) : <span key={i}>{tok.text}</span>))}
                </div>
                {secondaryCue && (
                  <div
                    className="caption-secondary"
                    data-testid="caption-secondary"
                    style={{
                      fontFamily: style.secondaryFontFamily || style.fontFamily,
                      fontSize: metrics.secondarySize,
                      fontWeight: style.secondaryFontWeight,
                      color: style.secondaryColor,
                      textShadow: shadow,
                    }}
                  >
                    {secondaryCue.text}
                  </div>
                )}
              </div>
            </div>
          )}

          {lookup && (
            <div
              className="lookup-popover"
              data-testid="lookup-popover"
              style={lookup.anchor ? { left: lookup.anchor.x, top: lookup.anchor.y } : { left: '50%', top: '40%' }}
              onMouseEnter={() => window.clearTimeout(timers.current.leave)}
              onMouseLeave={scheduleClose}
            >
              <div className="lookup-head">
                <strong data-testid="lookup-word">{combined?.word || lookup.text}</strong>
                <button className="icon-button small" title={t('发音')} onClick={() => pronounce(combined?.word || lookup.text, 'us')}>
                  <SpeakerIcon />
                </button>
                <button
                  className={'button small' + (savedKeys.has(lookup.key) ? '' : ' primary')}
                  data-testid="lookup-save"
                  onClick={() => toggleSave(lookup.text, lookup.key, lookup.sentence, lookup.time)}
                >
                  {savedKeys.has(lookup.key) ? t('已收藏') : t('收藏')}
                </button>
              </div>
              {combined ? (
                <ul className="lookup-meanings">
                  {dictionary
                    .orderedResults(combined, mode)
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
          )}

          {immersive && exitVisible && (
            <button className="immersive-exit" title={t('退出沉浸模式（I / Esc）')} onClick={() => setImmersiveMode(false)}>
              {t('退出沉浸')}
            </button>
          )}

          <div
            className={'player-controls' + (controlsShown ? '' : ' hidden') + (immersive ? ' thin' : '')}
            onMouseEnter={() => (pointerOverControls.current = true)}
            onMouseLeave={() => (pointerOverControls.current = false)}
          >
            <div
              ref={seekRef}
              className="seek-bar"
              data-testid="seek-bar"
              onPointerDown={(e) => {
                e.currentTarget.setPointerCapture(e.pointerId);
                setDrag(seekFraction(e.clientX));
              }}
              onPointerMove={(e) => drag !== null && setDrag(seekFraction(e.clientX))}
              onPointerUp={(e) => {
                if (drag === null) return;
                const f = seekFraction(e.clientX);
                setDrag(null);
                setLoopIdx(null);
                seekTo(f * duration);
              }}
            >
              <div className="seek-buffered" style={{ width: `${duration > 0 ? (buffered / duration) * 100 : 0}%` }} />
              <div className="seek-played" style={{ width: `${duration > 0 ? ((drag ?? position / duration) * 100) : 0}%` }} />
              {drag !== null && (
                <span className="seek-tip" style={{ left: `${Math.min(96, Math.max(4, drag * 100))}%` }}>
                  {formatTime(drag * duration)}
                </span>
              )}
            </div>
            {!immersive && (
              <div className="controls-row">
                <button className="icon-button" data-testid="play-toggle" aria-label={playing ? t('暂停') : t('播放')} onClick={togglePlay}>
                  <PlayerIcon name={playing ? 'pause' : 'play'} />
                </button>
                <button className="icon-button" title={t('上一句（[）')} disabled={!cues.length} onClick={() => jumpToCue(previousCueIndex(cues, position))}>
                  <PlayerIcon name="prev" />
                </button>
                <button className="icon-button" title={t('下一句（]）')} disabled={!cues.length} onClick={() => jumpToCue(nextCueIndex(cues, position))}>
                  <PlayerIcon name="next" />
                </button>
                <span className="time" data-testid="player-time">
                  {formatTime(position)} / {formatTime(duration)}
                </span>
                <span className="spacer" />
                <button className={'button small' + (loopIdx !== null ? ' primary' : '')} data-testid="loop-button" disabled={!cues.length} onClick={toggleLoop}>
                  {loopIdx !== null ? t('循环中') : t('循环（R）')}
                </button>
                <button className="icon-button" aria-label={t('静音（M）')} onClick={toggleMute}>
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
                    changeVolume({ volume: v, muted: v > 0 ? false : vol.muted });
                  }}
                />
                <span className="rate-wrap">
                  <button className="button small" onClick={() => setRateMenu(!rateMenu)}>
                    {rate}×
                  </button>
                  {rateMenu && (
                    <span className="rate-menu" role="menu">
                      {PLAYBACK_RATES.map((r) => (
                        <button key={r} role="menuitemradio" aria-checked={r === rate} onClick={() => (setRate(r), setRateMenu(false))}>
                          {r}×
                        </button>
                      ))}
                    </span>
                  )}
                </span>
                <button className={'button small' + (showSubs ? ' primary' : '')} disabled={!cues.length} title={t('字幕（C）')} onClick={() => setShowSubs(!showSubs)}>
                  CC
                </button>
                {!sidebarShown && (
                  <>
                    <PinButton pinned={pinned} onClick={() => (setPinned(!pinned), writePlayerAlwaysOnTop(!pinned))} t={t} />
                    <button className="icon-button" title={t('沉浸模式（I）')} onClick={() => setImmersiveMode(true)}>
                      <PlayerIcon name="immersive" />
                    </button>
                    <button className="icon-button" data-testid="sidebar-toggle" title={t('切换字幕与单词面板（S）')} onClick={toggleSidebar}>
                      <PlayerIcon name="sidebar" />
                    </button>
                  </>
                )}
                <button className="icon-button" title={t('全屏（F）')} onClick={toggleFullscreen}>
                  <PlayerIcon name="fullscreen" />
                </button>
              </div>
            )}
          </div>
        </div>
      </div>

      {sidebarShown && (
        <aside className="player-sidebar" data-testid="player-sidebar">
          <div className="side-tabs" role="tablist">
            <button role="tab" aria-selected={tab === 'subs'} onClick={() => setTab('subs')}>
              {t('字幕')} <span className="muted">{cues.length}</span>
            </button>
            <button role="tab" aria-selected={tab === 'words'} onClick={() => setTab('words')}>
              {t('单词')} <span className="muted">{words.length}</span>
            </button>
            <button role="tab" aria-selected={tab === 'style'} onClick={() => setTab('style')}>
              {t('样式')}
            </button>
          </div>
          {actionError && (
            <div className="player-action-error" role="alert">
              {actionError}
            </div>
          )}
          {tab === 'subs' && (
            <div className="side-body">
              <div className="track-strip">
                {tracks.length > 1 ? (
                  tracks.map((tr) => {
                    const l = trackLabel(tr, video);
                    return (
                      <button
                        key={tr.fileName}
                        className={'pill' + (chosen?.fileName === tr.fileName ? ' on' : '')}
                        onClick={() => {
                          writeSubtitleTrack(videoId, tr.fileName);
                          setTrackPick((n) => n + 1);
                        }}
                      >
                        {'key' in l ? t(l.key) : l.text}
                      </button>
                    );
                  })
                ) : chosen ? (
                  <span className="muted">{(() => { const l = trackLabel(chosen, video); return 'key' in l ? t(l.key) : l.text; })()}</span>
                ) : null}
                <span className="spacer" />
                {cues.length > 0 && (
                  <button className="button small" disabled={busy !== null || !api.nativeAvailable} onClick={importSub}>
                    {t('导入字幕')}
                  </button>
                )}
                {cues.length > 0 && !hasGeneratedTrack(video) && (
                  <button className="button small" disabled={busy !== null || !api.nativeAvailable} onClick={transcribe}>
                    {busy === 'whisper' ? t('正在生成字幕…') : 'Whisper AI'}
                  </button>
                )}
              </div>
              {subsLoading && cues.length === 0 ? (
                <p className="muted side-empty">{t('正在加载英文字幕…')}</p>
              ) : cues.length === 0 ? (
                <div className="side-empty">
                  <p className="muted">{t('该视频没有本地英文字幕')}</p>
                  <button className="button primary" disabled={busy !== null || !api.nativeAvailable} onClick={transcribe}>
                    {busy === 'whisper' ? t('正在生成字幕…') : t('生成英文字幕')}
                  </button>
                  <button className="button" disabled={busy !== null || !api.nativeAvailable} onClick={importSub}>
                    {t('导入字幕')}
                  </button>
                </div>
              ) : (
                <div
                  className="transcript"
                  ref={listRef}
                  data-testid="transcript"
                  onWheel={() => setFollowing(false)}
                  onTouchMove={() => setFollowing(false)}
                >
                  {cues.map((c, i) => (
                    <div
                      key={i}
                      data-cue={i}
                      className={'cue-row' + (i === cueIdx ? ' active' : '') + (i === loopIdx ? ' looped' : '')}
                      onClick={() => jumpToCue(i)}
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
              )}
              {!following && cues.length > 0 && (
                <button className="button small back-to-current" data-testid="back-to-current" onClick={() => setFollowing(true)}>
                  {t('回到当前句')}
                </button>
              )}
            </div>
          )}
          {tab === 'words' && (
            <div className="side-body words-list">
              {words.length === 0 ? (
                <p className="muted side-empty">{t('你从字幕中保存的单词会按时间顺序显示在这里')}</p>
              ) : (
                words.map((e) => (
                  <div key={e.normalizedWord} className="word-row" data-testid="player-word-row">
                    <div className="word-row-head">
                      <button
                        className="word-link"
                        onClick={() => clickWord({ text: e.word, key: e.normalizedWord, sentence: e.sourceText ?? '', time: e.videoTime ?? null, anchor: null })}
                      >
                        {e.word}
                      </button>
                      <button className="icon-button small" title={t('发音')} onClick={() => pronounce(e.word, 'us')}>
                        <SpeakerIcon />
                      </button>
                      {e.videoTime != null && (
                        <button className="button small" onClick={() => (seekTo(e.videoTime!), play())}>
                          {formatTime(e.videoTime)}
                        </button>
                      )}
                    </div>
                    {e.meanings[0] && <div className="word-meaning">{e.meanings[0]}</div>}
                    {e.sourceText && <div className="word-sentence muted">{e.sourceText}</div>}
                  </div>
                ))
              )}
            </div>
          )}
          {tab === 'style' && <StylePanel style={style} onChange={setStyle} />}
        </aside>
      )}
    </div>
  );
}

function PinButton(props: { pinned: boolean; onClick: () => void; t: (k: string) => string }) {
  return (
    <button className={'icon-button' + (props.pinned ? ' on' : '')} title={props.pinned ? props.t('取消置顶（T）') : props.t('窗口置顶（T）')} onClick={props.onClick}>
      <PlayerIcon name="pin" />
    </button>
  );
}
