import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { ProviderConfig, ProviderUpdateInput, TranslationSettings } from '../../api/types';
import { initLanguage } from '../../i18n';
import { resetStorageMemory } from '../../lib/storage';
import { ShellContext, type ShellContextValue } from '../../shell/context';
import { initialShellState } from '../../shell/state';
import { AiPage } from './AiPage';

const catalogue = (): ProviderConfig[] => [
  { id: 'openai', name: 'OpenAI', group: 'cloud', protocol: 'openai', officialBaseUrl: 'https://api.openai.com/v1', keyUrl: 'https://k', requiresKey: true, suggestedModels: ['gpt-4.1-mini', 'gpt-4o'], enabled: false, endpointMode: 'official', model: 'gpt-4.1-mini', reasoningEffort: 'off', maxConcurrency: 3 },
  { id: 'ollama', name: 'Ollama', group: 'local', protocol: 'openai', officialBaseUrl: 'http://127.0.0.1:11434/v1', requiresKey: false, suggestedModels: ['qwen2.5:7b'], enabled: false, endpointMode: 'official', model: 'qwen2.5:7b', reasoningEffort: 'off', maxConcurrency: 3 },
  { id: 'openai-compatible', name: 'OpenAI 兼容', group: 'other', protocol: 'openai', officialBaseUrl: '', requiresKey: true, suggestedModels: ['gpt-4o-mini'], enabled: false, endpointMode: 'custom', model: 'gpt-4o-mini', reasoningEffort: 'off', maxConcurrency: 3 },
];

// A service that keeps what it is given, as the native side does (texts trimmed, concurrency clamped).
function fakeApi() {
  let stored = catalogue();
  const saves: ProviderUpdateInput[] = [];
  const fetches: string[] = [];
  let settings: TranslationSettings = { localTimeoutSec: 180, glossary: [{ term: 'Mira', translation: '米拉' }] };
  const settingsSaves: TranslationSettings[] = [];
  const api = {
    nativeAvailable: true,
    listAIProviders: async () => stored,
    saveAIProvider: async (input: ProviderUpdateInput) => {
      saves.push(input);
      stored = stored.map((p) =>
        p.id === input.id
          ? { ...p, enabled: input.enabled, apiKey: input.apiKey.trim() || undefined, model: input.model.trim() || p.model, maxConcurrency: Math.min(10, Math.max(1, input.maxConcurrency)), customHeaders: input.customHeaders.filter((h) => h.key.trim()) }
          : p,
      );
      return stored;
    },
    fetchAIProviderModels: async (id: string) => {
      fetches.push(id);
      return ['model-z', 'model-a'];
    },
    testAIProviderConnection: async () => ({ ok: true, latencyMs: 42, message: '连接成功 (42 ms)' }),
    getTranslationSettings: async () => settings,
    saveTranslationSettings: async (s: TranslationSettings) => {
      settingsSaves.push(s);
      settings = s;
      return s;
    },
  } as unknown as DesktopApi;
  return { api, saves, fetches, settingsSaves };
}

function mount(api: DesktopApi) {
  const ctx = { api, state: initialShellState() } as ShellContextValue;
  return render(
    <ShellContext.Provider value={ctx}>
      <AiPage />
    </ShellContext.Provider>,
  );
}

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  initLanguage();
});
afterEach(cleanup);

describe('AI services page', () => {
  it('edits the local time-out and the glossary, saving clean values shortly after typing', async () => {
    const { api, settingsSaves } = fakeApi();
    mount(api);
    const timeout = (await screen.findByTestId('ai-local-timeout')) as HTMLInputElement;
    expect(timeout.value).toBe('180');
    expect(screen.getAllByTestId('ai-glossary-row')).toHaveLength(1);
    fireEvent.change(timeout, { target: { value: '2000' } });
    fireEvent.click(screen.getByTestId('ai-glossary-add'));
    const row = screen.getAllByTestId('ai-glossary-row')[1]!;
    const [term, tr] = Array.from(row.querySelectorAll('input'));
    fireEvent.change(term!, { target: { value: ' Lumaread ' } });
    fireEvent.change(tr!, { target: { value: '卢玛' } });
    // One save for the burst, with the time-out clamped and the new term trimmed.
    await waitFor(() => expect(settingsSaves).toHaveLength(1), { timeout: 2000 });
    expect(settingsSaves[0]).toEqual({
      localTimeoutSec: 900,
      glossary: [
        { term: 'Mira', translation: '米拉' },
        { term: 'Lumaread', translation: '卢玛' },
      ],
    });
  });

  it('saves on every keystroke and keeps the typed text', async () => {
    const { api, saves } = fakeApi();
    mount(api);
    const key = (await screen.findByTestId('ai-key')) as HTMLInputElement;
    expect(key.type).toBe('password');
    for (const v of ['s', 'sk', 'sk-', 'sk-1 ']) fireEvent.change(key, { target: { value: v } });
    await waitFor(() => expect(saves.map((s) => s.apiKey)).toEqual(['s', 'sk', 'sk-', 'sk-1 ']));
    expect(saves.every((s) => s.id === 'openai' && Array.isArray(s.customHeaders))).toBe(true);
    // The trailing space survives the trimmed copy coming back.
    await act(async () => {});
    expect(key.value).toBe('sk-1 ');
    fireEvent.click(screen.getByTestId('ai-key-toggle'));
    expect(key.type).toBe('text');
  });

  it('clamps concurrency to 1-10 and fills the model select from the suggestions', async () => {
    const { api, saves } = fakeApi();
    mount(api);
    const down = await screen.findByTestId('ai-concurrency-down');
    for (let i = 0; i < 5; i++) fireEvent.click(down);
    expect(screen.getByTestId('ai-concurrency').textContent).toBe('1');
    expect((down as HTMLButtonElement).disabled).toBe(true);
    const up = screen.getByTestId('ai-concurrency-up');
    for (let i = 0; i < 15; i++) fireEvent.click(up);
    expect(screen.getByTestId('ai-concurrency').textContent).toBe('10');
    await waitFor(() => expect(saves.at(-1)?.maxConcurrency).toBe(10));
    expect(saves.map((s) => s.maxConcurrency)).toEqual([2, 1, ...[2, 3, 4, 5, 6, 7, 8, 9, 10]]);
    const options = [...(screen.getByTestId('ai-model') as HTMLSelectElement).options].map((o) => o.value);
    expect(options).toEqual(['gpt-4.1-mini', 'gpt-4o']);
  });

  it('fetches models quietly for a provider with an endpoint and no key needed, and tests the connection', async () => {
    const { api, fetches, saves } = fakeApi();
    mount(api);
    fireEvent.click(await screen.findByTestId('ai-chip-ollama'));
    await waitFor(() => expect(fetches).toEqual(['ollama']));
    // The current model is not among them: the first is chosen and saved.
    await waitFor(() => expect(saves.at(-1)).toMatchObject({ id: 'ollama', model: 'model-z' }));
    fireEvent.click(screen.getByTestId('ai-test'));
    expect((await screen.findByTestId('ai-test-result')).textContent).toBe('Connected · 42 ms');
    // The generic entry without a URL asks for one before fetching.
    fireEvent.click(screen.getByTestId('ai-chip-openai-compatible'));
    fireEvent.click(await screen.findByTestId('ai-fetch'));
    expect((await screen.findByTestId('ai-toast-error')).textContent).toBe('Please enter an endpoint URL first.');
    expect(fetches).toEqual(['ollama']);
  });
});
