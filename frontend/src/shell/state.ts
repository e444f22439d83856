/** The main window's shared state and how native answers and events change it. */
import type {
  ASRStatus,
  DesktopEvent,
  DownloadTask,
  InstallProgress,
  ModelDownloadProgress,
  RuntimeInfo,
  Session,
  ToolchainStatus,
  TranscribeProgress,
  UpdateState,
  VideoItem,
} from '../api/types';

export interface ShellState {
  runtime: RuntimeInfo | null;
  videos: VideoItem[];
  /** Videos the list still lacks: at start it holds the first screenful until the whole list comes. */
  videosPending: number;
  tasks: DownloadTask[];
  toolchain: ToolchainStatus | null;
  installProgress: InstallProgress | null;
  asr: ASRStatus | null;
  modelProgress: Record<string, ModelDownloadProgress>;
  transcribeProgress: Record<string, TranscribeProgress>;
  /** Why the last transcription of a video failed (its error text) and when; cleared when one starts. */
  transcribeFailures: Record<string, { error: string; at: number }>;
  update: UpdateState | null;
  session: Session | null;
  accountChecked: boolean;
  /** The update version the user put off with "Later"; kept for the page's life, not by the card. */
  dismissedUpdate: string | null;
}

export const initialShellState = (session: Session | null = null): ShellState => ({
  runtime: null,
  videos: [],
  videosPending: 0,
  tasks: [],
  toolchain: null,
  installProgress: null,
  asr: null,
  modelProgress: {},
  transcribeProgress: {},
  transcribeFailures: {},
  update: null,
  session,
  accountChecked: false,
  dismissedUpdate: null,
});

export type ShellAction =
  | { type: 'runtime'; runtime: RuntimeInfo }
  | { type: 'videos'; videos: VideoItem[] }
  | { type: 'videosFirst'; videos: VideoItem[]; total: number }
  | { type: 'tasks'; tasks: DownloadTask[] }
  | { type: 'toolchain'; toolchain: ToolchainStatus }
  | { type: 'asr'; asr: ASRStatus }
  | { type: 'update'; update: UpdateState }
  | { type: 'session'; session: Session | null }
  | { type: 'accountChecked' }
  | { type: 'dismissUpdate'; version: string }
  | { type: 'event'; event: DesktopEvent };

/** An incoming update state is stale when both carry a positive revision and it is older. */
export function isStaleUpdate(current: UpdateState | null, incoming: UpdateState): boolean {
  const cur = current?.revision ?? 0;
  const inc = incoming?.revision ?? 0;
  return cur > 0 && inc > 0 && inc < cur;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function sortTasks(tasks: DownloadTask[]): DownloadTask[] {
  return [...tasks].sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0));
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export function applyEvent(state: ShellState, event: DesktopEvent): ShellState {
  const p = event.payload;
  switch (event.type) {
    case 'task.updated': {
      if (!isObj(p) || typeof p.id !== 'string') return state;
      const t = p as unknown as DownloadTask;
      return { ...state, tasks: sortTasks([t, ...state.tasks.filter((x) => x.id !== t.id)]) };
    }
    case 'task.deleted':
      if (!isObj(p) || typeof p.taskId !== 'string') return state;
      return { ...state, tasks: state.tasks.filter((x) => x.id !== p.taskId) };
    case 'video.ready': {
      if (!isObj(p) || typeof p.videoId !== 'string') return state;
      const v = p as unknown as VideoItem;
      return { ...state, videos: [v, ...state.videos.filter((x) => x.videoId !== v.videoId)] };
    }
    case 'video.updated': {
      if (!isObj(p) || typeof p.videoId !== 'string') return state;
      const v = p as unknown as VideoItem;
      return {
        ...state,
        videos: state.videos.map((x) => (x.videoId === v.videoId ? v : x)),
        transcribeProgress: without(state.transcribeProgress, v.videoId),
      };
    }
    case 'video.deleted':
      if (!isObj(p) || typeof p.videoId !== 'string') return state;
      return {
        ...state,
        videos: state.videos.filter((x) => x.videoId !== p.videoId),
        transcribeProgress: without(state.transcribeProgress, p.videoId),
        transcribeFailures: without(state.transcribeFailures, p.videoId),
      };
    case 'asr.transcribe': {
      if (!isObj(p) || typeof p.videoId !== 'string') return state;
      const tp = p as unknown as TranscribeProgress;
      const failures = without(state.transcribeFailures, tp.videoId);
      if (tp.stage === 'failed') {
        // Kept so that the card and a notice can say why the video has no generated subtitles.
        const failure = { error: typeof tp.error === 'string' ? tp.error : '', at: event.timestamp || Date.now() };
        return {
          ...state,
          transcribeProgress: without(state.transcribeProgress, tp.videoId),
          transcribeFailures: { ...failures, [tp.videoId]: failure },
        };
      }
      if (tp.stage === 'ready' || tp.stage === 'canceled') {
        return { ...state, transcribeProgress: without(state.transcribeProgress, tp.videoId), transcribeFailures: failures };
      }
      return { ...state, transcribeProgress: { ...state.transcribeProgress, [tp.videoId]: tp }, transcribeFailures: failures };
    }
    case 'asr.progress': {
      if (!isObj(p) || typeof p.modelId !== 'string') return state;
      const mp = p as unknown as ModelDownloadProgress;
      return { ...state, modelProgress: { ...state.modelProgress, [mp.modelId]: mp } };
    }
    case 'asr.model.download': {
      // A failed or cancelled download reports only here: its last progress no longer applies.
      if (!isObj(p) || typeof p.modelId !== 'string' || typeof p.error !== 'string' || !p.error) return state;
      return { ...state, modelProgress: without(state.modelProgress, p.modelId) };
    }
    case 'asr.updated':
      return isObj(p) ? { ...state, asr: p as unknown as ASRStatus } : state;
    case 'toolchain.progress':
      return isObj(p) ? { ...state, installProgress: p as unknown as InstallProgress } : state;
    case 'toolchain.updated':
      return isObj(p) ? { ...state, toolchain: p as unknown as ToolchainStatus, installProgress: null } : state;
    case 'app.update':
      if (!isObj(p)) return state;
      return isStaleUpdate(state.update, p as unknown as UpdateState) ? state : { ...state, update: p as unknown as UpdateState };
    case 'library.updated':
      return isObj(p) ? { ...state, runtime: p as unknown as RuntimeInfo } : state;
    default:
      return state;
  }
}

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case 'runtime':
      return { ...state, runtime: action.runtime };
    case 'videos':
      return { ...state, videos: action.videos, videosPending: 0 };
    case 'videosFirst':
      return { ...state, videos: action.videos, videosPending: Math.max(0, action.total - action.videos.length) };
    case 'tasks':
      return { ...state, tasks: sortTasks(action.tasks) };
    case 'toolchain':
      return { ...state, toolchain: action.toolchain };
    case 'asr':
      return { ...state, asr: action.asr };
    case 'update':
      return isStaleUpdate(state.update, action.update) ? state : { ...state, update: action.update };
    case 'session':
      return { ...state, session: action.session };
    case 'accountChecked':
      return { ...state, accountChecked: true };
    case 'dismissUpdate':
      return { ...state, dismissedUpdate: action.version };
    case 'event':
      return applyEvent(state, action.event);
  }
}

export const ACTIVE_TASK_STATUSES = new Set(['queued', 'downloading', 'processing']);

export function activeTaskCount(tasks: readonly DownloadTask[]): number {
  return tasks.filter((t) => ACTIVE_TASK_STATUSES.has(t.status)).length;
}

/** The update card's stages. */
export const UPDATE_CARD_STAGES = new Set(['available', 'downloading', 'downloaded', 'installing', 'installed']);

/** The sidebar's "General" dot: a tool update or an application update in progress. */
export function hasGeneralDot(toolchain: ToolchainStatus | null, update: UpdateState | null): boolean {
  return Boolean(
    toolchain?.ytDlp?.updateAvailable || toolchain?.ffmpeg?.updateAvailable || (update && UPDATE_CARD_STAGES.has(update.stage)),
  );
}
