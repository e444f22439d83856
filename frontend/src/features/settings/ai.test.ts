import { describe, expect, it } from 'vitest';
import type { ProviderConfig, ProviderUpdateInput } from '../../api/types';
import { allMessages } from '../../i18n/catalogue';
import { clampConcurrency, createSaveQueue, initialSelection, mergeSaved, modelOptions, testOutcome, toUpdateInput } from './ai';

const provider = (over: Partial<ProviderConfig> = {}): ProviderConfig => ({
  id: 'openai',
  name: 'OpenAI',
  group: 'cloud',
  protocol: 'openai',
  officialBaseUrl: 'https://api.openai.com/v1',
  requiresKey: true,
  suggestedModels: ['gpt-4.1-mini', 'gpt-4o'],
  enabled: false,
  endpointMode: 'official',
  model: 'gpt-4.1-mini',
  reasoningEffort: 'off',
  maxConcurrency: 3,
  ...over,
});

describe('AI page logic', () => {
  it('selects the first enabled provider, else openai, else the first', () => {
    expect(initialSelection([provider({ id: 'a' }), provider({ id: 'b', enabled: true }), provider({ id: 'openai' })])).toBe('b');
    expect(initialSelection([provider({ id: 'a' }), provider({ id: 'openai' })])).toBe('openai');
    expect(initialSelection([provider({ id: 'a' })])).toBe('a');
    expect(initialSelection([])).toBe('');
  });

  it('sends every field, missing texts as empty and missing headers as an empty list', () => {
    expect(toUpdateInput(provider({ maxConcurrency: 40 }))).toEqual({
      id: 'openai',
      enabled: false,
      endpointMode: 'official',
      customBaseUrl: '',
      apiKey: '',
      model: 'gpt-4.1-mini',
      reasoningEffort: 'off',
      maxConcurrency: 10,
      customHeaders: [],
    });
    expect(toUpdateInput(provider(), [{ key: 'X', value: '' }]).customHeaders).toEqual([{ key: 'X', value: '' }]);
  });

  it.each([
    [0, 1],
    [-3, 1],
    [1, 1],
    [10, 10],
    [11, 10],
    [Number.NaN, 1],
  ])('clamps concurrency %s to %s', (n, want) => expect(clampConcurrency(n)).toBe(want));

  it('offers fetched models, else suggested ones, with the current model first when missing', () => {
    expect(modelOptions(provider())).toEqual(['gpt-4.1-mini', 'gpt-4o']);
    expect(modelOptions(provider({ model: 'mine' }))).toEqual(['mine', 'gpt-4.1-mini', 'gpt-4o']);
    expect(modelOptions(provider({ model: 'b' }), ['a', 'b'])).toEqual(['a', 'b']);
    expect(modelOptions(provider({ model: '', suggestedModels: [] }))).toEqual([]);
  });

  it('keeps what the user types when the saved copy differs only by trimming', () => {
    const local = [provider({ apiKey: 'sk-1 ', model: 'm ' }), provider({ id: 'groq', apiKey: 'x' })];
    const saved = [provider({ apiKey: 'sk-1', model: 'm', enabled: true }), provider({ id: 'groq', apiKey: 'other' })];
    const merged = mergeSaved(local, saved);
    expect(merged[0]).toMatchObject({ apiKey: 'sk-1 ', model: 'm ', enabled: true });
    expect(merged[1]!.apiKey).toBe('other');
  });

  it('reads connection results', () => {
    expect(testOutcome({ ok: true, latencyMs: 120, message: '连接成功 (120 ms)' })).toEqual({ ok: true, key: '连接成功', latencyMs: 120 });
    expect(testOutcome({ ok: false, latencyMs: 5, message: 'HTTP 401: bad key' })).toEqual({ ok: false, key: 'HTTP 401: bad key', latencyMs: 0 });
    expect(testOutcome({ ok: false, latencyMs: 0, message: '' }).key).toBe('连接失败');
  });

  it('saves one at a time, in the order of the edits', async () => {
    const sent: string[] = [];
    let release: () => void = () => {};
    const queue = createSaveQueue(async (input: ProviderUpdateInput) => {
      sent.push(`${input.id}:${input.apiKey}`);
      await new Promise<void>((r) => (release = r));
      return [];
    });
    const idles: boolean[] = [];
    queue.listen((_list, idle) => idles.push(idle), () => {});
    const key = (id: string, apiKey: string) => toUpdateInput(provider({ id, apiKey }));
    queue.push(key('openai', 'a'));
    queue.push(key('openai', 'ab'));
    queue.push(key('groq', 'g'));
    queue.push(key('openai', 'abc'));
    const done = queue.idle();
    for (let i = 0; i < 4; i++) {
      await new Promise((r) => setTimeout(r, 0));
      release();
    }
    await done;
    expect(sent).toEqual(['openai:a', 'openai:ab', 'groq:g', 'openai:abc']);
    expect(idles).toEqual([false, false, false, true]);
  });

  it('has every native provider message in the catalogue', () => {
    const keys = new Set(allMessages.map((m) => m.zh));
    for (const k of ['请先填写接口地址', '请先填写 API Key', '请先选择或填写模型名称', '接口未返回可用模型列表', '获取模型列表失败', '连接失败', '连接成功', 'AI 未返回可用的翻译内容', 'OpenAI 兼容']) {
      expect(keys.has(k), k).toBe(true);
    }
  });
});
