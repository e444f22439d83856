import { describe, expect, it, vi } from 'vitest';
import type { DownloadTask, UpdateState, VideoItem } from '../api/types';
import { applyEvent, initialShellState, isStaleUpdate, shellReducer } from './state';
import { scheduleSplashRemoval } from './splash';
import { thumbGeometry } from './ScrollIndicator';
import { shouldShowUpdateCard } from './UpdateCard';

const upd = (revision: number, stage = 'available', latestVersion = '0.2.0'): UpdateState =>
  ({ revision, stage, currentVersion: '0.1.1', latestVersion, canAutoInstall: false, autoCheck: true }) as UpdateState;
const task = (id: string, updatedAt: number, status = 'queued'): DownloadTask => ({ id, updatedAt, status }) as DownloadTask;
const video = (videoId: string, title = videoId): VideoItem => ({ videoId, title }) as VideoItem;
const ev = (type: string, payload: unknown) => ({ type, payload, timestamp: 0 });

describe('update revision rule', () => {
  it.each([
    [5, 3, true],
    [5, 0, false],
    [0, 3, false],
    [5, 6, false],
    [5, 5, false],
  ])('held %i, incoming %i → stale %s', (held, incoming, stale) => {
    expect(isStaleUpdate(upd(held), upd(incoming))).toBe(stale);
    const s = shellReducer({ ...initialShellState(), update: upd(held) }, { type: 'event', event: ev('app.update', upd(incoming)) });
    expect(s.update!.revision).toBe(stale ? held : incoming);
  });
});

describe('native events', () => {
  it('keep tasks unique and newest first', () => {
    let s = { ...initialShellState(), tasks: [task('a', 10), task('b', 5)] };
    s = applyEvent(s, ev('task.updated', task('b', 20, 'downloading')));
    s = applyEvent(s, ev('task.updated', task('c', 15)));
    expect(s.tasks.map((t) => [t.id, t.status])).toEqual([
      ['b', 'downloading'],
      ['c', 'queued'],
      ['a', 'queued'],
    ]);
    s = applyEvent(s, ev('task.deleted', { taskId: 'c' }));
    expect(s.tasks.map((t) => t.id)).toEqual(['b', 'a']);
  });

  it('move ready videos first, replace updated ones and clear their transcription progress', () => {
    let s = { ...initialShellState(), videos: [video('a'), video('b')] };
    s = applyEvent(s, ev('asr.transcribe', { videoId: 'a', stage: 'transcribing', percent: 40 }));
    expect(s.transcribeProgress.a?.percent).toBe(40);
    s = applyEvent(s, ev('video.ready', video('b', 'B2')));
    expect(s.videos.map((v) => v.title)).toEqual(['B2', 'a']);
    s = applyEvent(s, ev('video.updated', video('a', 'A2')));
    expect(s.videos.map((v) => v.title)).toEqual(['B2', 'A2']);
    expect(s.transcribeProgress).toEqual({});
    s = applyEvent(s, ev('asr.transcribe', { videoId: 'b', stage: 'extracting', percent: 5 }));
    s = applyEvent(s, ev('asr.transcribe', { videoId: 'b', stage: 'failed', percent: 0 }));
    expect(s.transcribeProgress).toEqual({});
    s = applyEvent(s, ev('asr.transcribe', { videoId: 'c', stage: 'queued', percent: 0 }));
    expect(s.transcribeProgress.c?.stage).toBe('queued');
    s = applyEvent(s, ev('asr.transcribe', { videoId: 'c', stage: 'canceled', percent: 0 }));
    expect(s.transcribeProgress).toEqual({});
    s = applyEvent(s, ev('video.deleted', { videoId: 'b' }));
    expect(s.videos.map((v) => v.videoId)).toEqual(['a']);
  });

  it('keep why a transcription failed until another one starts or the video goes', () => {
    let s = { ...initialShellState(), videos: [video('a')] };
    s = applyEvent(s, { type: 'asr.transcribe', payload: { videoId: 'a', stage: 'failed', percent: 0, error: '未检测到 whisper-cli，请先安装 whisper-cpp' }, timestamp: 7 });
    expect(s.transcribeFailures).toEqual({ a: { error: '未检测到 whisper-cli，请先安装 whisper-cpp', at: 7 } });
    expect(s.transcribeProgress).toEqual({});
    // A later video.updated (a translation) does not hide the reason.
    s = applyEvent(s, ev('video.updated', video('a', 'A2')));
    expect(Object.keys(s.transcribeFailures)).toEqual(['a']);
    s = applyEvent(s, ev('asr.transcribe', { videoId: 'a', stage: 'extracting', percent: 15 }));
    expect(s.transcribeFailures).toEqual({});
    s = applyEvent(s, ev('asr.transcribe', { videoId: 'a', stage: 'failed', percent: 0 }));
    expect(s.transcribeFailures.a?.error).toBe('');
    s = applyEvent(s, ev('video.deleted', { videoId: 'a' }));
    expect(s.transcribeFailures).toEqual({});
  });

  it('drop the progress of a model download once it fails or is cancelled, but not on other reports', () => {
    const progress = { modelId: 'tiny', percent: 30, downloadedBytes: 3, totalBytes: 10, done: false };
    let s = applyEvent(initialShellState(), ev('asr.progress', progress));
    s = applyEvent(s, ev('asr.model.download', progress));
    expect(s.modelProgress.tiny?.percent).toBe(30);
    s = applyEvent(s, ev('asr.model.download', { ...progress, percent: 0, error: 'canceled' }));
    expect(s.modelProgress).toEqual({});
  });

  it('clear install progress when the toolchain status arrives and ignore malformed payloads', () => {
    let s = applyEvent(initialShellState(), ev('toolchain.progress', { tool: 'ffmpeg', stage: 'downloading', percent: 12, message: '' }));
    expect(s.installProgress?.percent).toBe(12);
    s = applyEvent(s, ev('toolchain.updated', { ready: true }));
    expect(s.installProgress).toBeNull();
    expect(applyEvent(s, ev('task.updated', 'garbage'))).toBe(s);
    expect(applyEvent(s, ev('video.ready', null))).toBe(s);
  });
});

describe('update card visibility', () => {
  it.each([
    ['available', false, false, null, true],
    ['downloaded', false, false, null, true],
    ['available', true, false, null, false],
    ['available', false, true, null, false],
    ['available', false, false, '0.2.0', false],
    ['available', false, false, '0.1.9', true],
    ['up_to_date', false, false, null, false],
  ] as const)('%s (on the updates screen %s, review %s, dismissed %s) → %s', (stage, onUpdates, review, dismissed, shown) => {
    expect(shouldShowUpdateCard(upd(1, stage), onUpdates, review, dismissed)).toBe(shown);
  });
});

describe('splash removal', () => {
  function harness(bootTs: number, mountTs: number) {
    let now = mountTs;
    const timers: { at: number; fn: () => void }[] = [];
    const el = document.createElement('div');
    document.body.appendChild(el);
    const started = vi.fn();
    return {
      el,
      started,
      timers: { now: () => now, setTimeout: (fn: () => void, ms: number) => timers.push({ at: now + ms, fn }) },
      async advanceTo(t: number) {
        for (;;) {
          timers.sort((a, b) => a.at - b.at);
          const next = timers[0];
          if (!next || next.at > t) break;
          timers.shift();
          now = next.at;
          next.fn();
        }
        now = t;
        await Promise.resolve();
      },
      bootTs,
    };
  }

  it('waits for 820 ms after boot when the load finishes early', async () => {
    const h = harness(1000, 1100);
    let finish!: () => void;
    const work = new Promise<void>((r) => (finish = r));
    scheduleSplashRemoval({ element: h.el, bootTs: 1000, mountTs: 1100, work, onRemovalStarted: h.started, timers: h.timers });
    await h.advanceTo(1200);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    await h.advanceTo(1819);
    expect(h.el.classList.contains('is-fading')).toBe(false);
    await h.advanceTo(1820);
    expect(h.el.classList.contains('is-fading')).toBe(true);
    expect(h.el.isConnected).toBe(true);
    await h.advanceTo(2120);
    expect(h.el.isConnected).toBe(false);
    await h.advanceTo(5000);
    expect(h.started).toHaveBeenCalledTimes(1);
  });

  it('removes the splash 2600 ms after mount when the load hangs', async () => {
    const h = harness(1000, 1100);
    scheduleSplashRemoval({ element: h.el, bootTs: 1000, mountTs: 1100, work: new Promise(() => {}), onRemovalStarted: h.started, timers: h.timers });
    await h.advanceTo(3699);
    expect(h.el.classList.contains('is-fading')).toBe(false);
    await h.advanceTo(3700);
    expect(h.el.classList.contains('is-fading')).toBe(true);
    expect(h.started).toHaveBeenCalledTimes(1);
  });
});

it.each([
  [100, 100, 0, { visible: false }],
  [500, 502, 0, { visible: false }],
  [500, 1000, 0, { visible: true, track: 490, thumb: 245, offset: 0 }],
  [500, 1000, 500, { visible: true, track: 490, thumb: 245, offset: 245 }],
  [500, 100000, 0, { visible: true, thumb: 36 }],
  [30, 300, 0, { visible: true, track: 40, thumb: 36 }],
])('scroll thumb for client %i, content %i, top %i', (client, total, top, expected) => {
  expect(thumbGeometry(client, total, top)).toMatchObject(expected);
});

describe('session hint', () => {
  it('stands for the session only with a native side, and only with a user id', async () => {
    const { sessionFromHint } = await import('./MainWindow');
    const { resetStorageMemory, writeRaw } = await import('../lib/storage');
    resetStorageMemory();
    window.localStorage.clear();
    const key = 'lumaread.desktop.authSessionHint.v1';
    writeRaw(key, JSON.stringify({ expiresAt: 5, user: { id: 'u1', email: 'a@b.c' } }));
    expect(sessionFromHint(true)).toEqual({ sessionToken: '', expiresAt: 5, user: { id: 'u1', email: 'a@b.c' } });
    expect(sessionFromHint(false)).toBeNull();
    writeRaw(key, JSON.stringify({ expiresAt: 5, user: { email: 'a@b.c' } }));
    expect(sessionFromHint(true)).toBeNull();
  });
});
