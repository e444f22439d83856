/**
 * Automatic transcription of imported local files: the model dialog, one model download per model
 * id shared by every video waiting for it, then transcription of the videos one after another.
 * Kept outside the page so that it goes on while another page is shown.
 */
import { useSyncExternalStore } from 'react';
import { currentTranslationTarget } from '../../api/operations';
import type { DesktopApi } from '../../api/desktopApi';
import type { ASRStatus, DownloadTask, VideoItem, WhisperModel } from '../../api/types';
import { notEnglishLanguage } from '../../i18n';
import { ACTIVE, readDownloadPrefs } from './logic';

export interface Notice {
  message: unknown;
  retry?: () => void;
}

export interface ModelDialogState {
  videoIds: string[];
  models: WhisperModel[];
}

interface State {
  /** Videos waiting for a model download: video id → model id and percent. */
  waiting: Record<string, { modelId: string; percent: number }>;
  /** Videos the page is translating. */
  translating: Record<string, true>;
  notice: Notice | null;
  modelDialog: ModelDialogState | null;
}

export interface AutomationDeps {
  api: DesktopApi;
  navigateToLibrary: () => void;
  setAsr: (asr: ASRStatus) => void;
  reloadVideos: () => Promise<void>;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

export const WAIT_POLL_MS = 1000;
export const WAIT_LIMIT_MS = 180_000;

export class LibraryAutomation {
  private state: State = { waiting: {}, translating: {}, notice: null, modelDialog: null };
  private listeners = new Set<() => void>();
  private downloads = new Map<string, Promise<void>>();

  constructor(private deps: AutomationDeps) {}

  setDeps(deps: AutomationDeps): void {
    this.deps = deps;
  }

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getState = () => this.state;

  private set(patch: Partial<State>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  setNotice(notice: Notice | null): void {
    this.set({ notice });
  }

  closeModelDialog(): void {
    this.set({ modelDialog: null });
  }

  setTranslating(videoId: string, on: boolean): void {
    const next = { ...this.state.translating };
    if (on) next[videoId] = true;
    else delete next[videoId];
    this.set({ translating: next });
  }

  /** Model download progress (asr.progress). */
  onModelProgress(modelId: string, percent: number): void {
    let changed = false;
    const waiting = { ...this.state.waiting };
    for (const [id, w] of Object.entries(waiting)) {
      if (!w.modelId || w.modelId === modelId) {
        waiting[id] = { ...w, percent };
        changed = true;
      }
    }
    if (changed) this.set({ waiting });
  }

  /** New local videos arrived: transcribe them with a downloaded model, or ask for one. */
  async onLocalVideosImported(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    this.deps.navigateToLibrary();
    let asr: ASRStatus;
    try {
      asr = await this.deps.api.getASRStatus();
      this.deps.setAsr(asr);
    } catch (e) {
      this.setNotice({ message: e });
      return;
    }
    const models = asr.models ?? [];
    const downloaded = models.find((m) => m.downloaded && m.id === asr.activeModel) ?? models.find((m) => m.downloaded);
    if (downloaded) {
      await this.transcribe(ids, downloaded.id);
      return;
    }
    if (models.length === 0) return;
    // Several imports before the user answers share one dialog.
    const pending = this.state.modelDialog?.videoIds ?? [];
    this.set({ modelDialog: { videoIds: [...new Set([...pending, ...ids])], models } });
  }

  /** Downloads the model (once per model id), makes it active, then transcribes the videos. */
  async downloadThenTranscribe(ids: string[], modelId: string): Promise<void> {
    this.set({ notice: null, modelDialog: null });
    const waiting = { ...this.state.waiting };
    for (const id of ids) waiting[id] = { modelId, percent: 0 };
    this.set({ waiting });
    let run = this.downloads.get(modelId);
    if (!run) {
      run = (async () => {
        const { api } = this.deps;
        await api.downloadASRModel(modelId);
        await api.setActiveASRModel(modelId).catch(() => undefined);
        try {
          this.deps.setAsr(await api.getASRStatus());
        } catch {
          // the status refresh is a convenience
        }
      })().finally(() => this.downloads.delete(modelId));
      this.downloads.set(modelId, run);
    }
    try {
      await run;
    } catch (e) {
      this.clearWaiting(ids);
      this.setNotice({ message: e, retry: () => void this.downloadThenTranscribe(ids, modelId) });
      return;
    }
    this.clearWaiting(ids);
    await this.transcribe(ids, modelId);
  }

  private clearWaiting(ids: string[]): void {
    const waiting = { ...this.state.waiting };
    for (const id of ids) delete waiting[id];
    this.set({ waiting });
  }

  /** Waits until the video is in the library; false when it never arrives. */
  private async waitForVideo(id: string): Promise<boolean> {
    const { api } = this.deps;
    const sleep = this.deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
    const now = this.deps.now ?? Date.now;
    const until = now() + WAIT_LIMIT_MS;
    for (;;) {
      let videos: VideoItem[] = [];
      let tasks: DownloadTask[] = [];
      try {
        [videos, tasks] = await Promise.all([api.listVideos(), api.listTasks()]);
      } catch {
        // try again on the next round
      }
      if (videos.some((v) => v.videoId === id)) return true;
      if (!tasks.some((t) => t.videoId === id && ACTIVE.has(t.status))) return false;
      if (now() >= until) return false;
      await sleep(WAIT_POLL_MS);
    }
  }

  /** Transcribes the videos one after another; one failure does not stop the others. */
  async transcribe(ids: string[], modelId: string): Promise<void> {
    const { api } = this.deps;
    for (const id of ids) {
      try {
        if (!(await this.waitForVideo(id))) continue;
        const prefs = readDownloadPrefs();
        await api.transcribeVideoWithOptions(id, { modelId, smartSegment: prefs.smartSegment });
        if (prefs.translateToZh) await api.translateVideoSubtitles(id, currentTranslationTarget()).catch(() => undefined);
      } catch (e) {
        // A video in another language is offered in the failure notice (from the run's event),
        // with the choice to go on in that language; a second notice would repeat it without one.
        if (!notEnglishLanguage(e)) this.setNotice({ message: e });
      }
    }
    await this.deps.reloadVideos();
  }
}

let instance: LibraryAutomation | null = null;
let bound = false;

/** The window's automation, with the latest shell callbacks; events are followed once. */
export function libraryAutomation(deps: AutomationDeps): LibraryAutomation {
  if (!instance) instance = new LibraryAutomation(deps);
  else instance.setDeps(deps);
  if (!bound) {
    bound = true;
    const a = instance;
    deps.api.subscribeEvents({
      onLocalVideosImported: (ids) => void a.onLocalVideosImported(ids),
      onDesktopEvent: (ev) => {
        if (ev.type !== 'asr.progress') return;
        const p = ev.payload as { modelId?: unknown; percent?: unknown } | null;
        if (p && typeof p.modelId === 'string' && typeof p.percent === 'number') a.onModelProgress(p.modelId, p.percent);
      },
    });
  }
  return instance;
}

export function useAutomationState(a: LibraryAutomation): State {
  return useSyncExternalStore(a.subscribe, a.getState, a.getState);
}
