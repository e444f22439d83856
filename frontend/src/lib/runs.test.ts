import { describe, expect, it } from 'vitest';
import { RunStore, batchText } from './runs';
import type { TranslateProgress } from '../api/types';

const tr = (stage: string, extra: Partial<TranslateProgress> = {}) => ({
  type: 'ai.translate',
  timestamp: 0,
  payload: { videoId: 'v1', target: 'ja', stage, done: 1, total: 4, lines: 80, translated: 20, missing: 0, percent: 25, ...extra },
});

describe('run store', () => {
  it('follows a translation from queued to its end, keeping failures until dismissed', () => {
    const s = new RunStore();
    let changes = 0;
    s.subscribe(() => changes++);
    s.apply(tr('queued'));
    expect(s.get('v1')?.translate?.stage).toBe('queued');
    s.apply(tr('translating'));
    expect(batchText(s.get('v1')?.translate)).toBe('1/4');
    s.apply(tr('ready'));
    expect(s.get('v1')).toBeUndefined();
    s.apply(tr('failed', { error: 'AI 服务限流，请稍后重试或降低并发数', auto: true }));
    expect(s.get('v1')?.translate?.auto).toBe(true);
    s.dismiss('v1', 'translate');
    expect(s.get('v1')).toBeUndefined();
    expect(changes).toBe(5);
  });

  it('keeps transcription beside translation and ignores other events', () => {
    const s = new RunStore();
    s.apply({ type: 'asr.transcribe', timestamp: 0, payload: { videoId: 'v1', stage: 'queued', percent: 0 } });
    s.apply(tr('translating'));
    expect(s.get('v1')?.transcribe?.stage).toBe('queued');
    s.apply({ type: 'asr.transcribe', timestamp: 0, payload: { videoId: 'v1', stage: 'canceled', percent: 0 } });
    expect(s.get('v1')?.transcribe).toBeUndefined();
    expect(s.get('v1')?.translate?.stage).toBe('translating');
    s.apply({ type: 'task.updated', timestamp: 0, payload: { videoId: 'v1', stage: 'x' } });
    s.apply({ type: 'ai.translate', timestamp: 0, payload: null });
    expect(s.get('v1')).toEqual({ translate: expect.objectContaining({ stage: 'translating' }) });
  });
});
