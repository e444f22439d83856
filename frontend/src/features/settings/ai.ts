// Pure logic of the AI services page: badges, selection, the save input, the
// model choices and the merge of saved lists into what the user is typing.
import type { ConnectionTestResult, HeaderEntry, ProviderConfig, ProviderUpdateInput } from '../../api/types';

export const BADGES: Record<string, { label: string; color: string }> = {
  openai: { label: 'OA', color: '#10a37f' },
  anthropic: { label: 'AN', color: '#d97757' },
  gemini: { label: 'GE', color: '#4285f4' },
  deepseek: { label: 'DS', color: '#4d6bfe' },
  openrouter: { label: 'OR', color: '#6366f1' },
  xai: { label: 'xA', color: '#64748b' },
  mistral: { label: 'MI', color: '#f59e0b' },
  groq: { label: 'GQ', color: '#f97316' },
  ollama: { label: 'OL', color: '#71717a' },
  lmstudio: { label: 'LM', color: '#6366f1' },
  'openai-compatible': { label: 'API', color: '#22c55e' },
};

/** The badge of a provider; `chip` picks the chip list's colour for unknown ids. */
export function badgeOf(id: string, chip = false): { label: string; color: string } {
  return BADGES[id] ?? { label: 'AI', color: chip ? '#888' : '#d9ac4b' };
}

/** The catalogue key of a provider's shown name ("OpenAI 兼容" renders as "OpenAI Compatible"). */
export function providerName(p: ProviderConfig): string {
  return p.id === 'openai-compatible' ? 'OpenAI 兼容' : p.name;
}

export const GROUPS = [
  { id: 'cloud', key: '云端' },
  { id: 'local', key: '本地' },
  { id: 'other', key: '其他' },
] as const;

export const EFFORTS = [
  { id: 'off', key: '关' },
  { id: 'low', key: '低' },
  { id: 'medium', key: '中' },
  { id: 'high', key: '高' },
] as const;

/** The provider selected when the first list arrives: the first enabled, else "openai", else the first. */
export function initialSelection(list: ProviderConfig[]): string {
  return list.find((p) => p.enabled)?.id ?? list.find((p) => p.id === 'openai')?.id ?? list[0]?.id ?? '';
}

export function clampConcurrency(n: number): number {
  if (!Number.isFinite(n)) return 1;
  return Math.min(10, Math.max(1, Math.round(n)));
}

/** The save input of a provider: missing texts as empty, missing headers as an empty list. */
export function toUpdateInput(p: ProviderConfig, headers?: HeaderEntry[]): ProviderUpdateInput {
  return {
    id: p.id,
    enabled: !!p.enabled,
    endpointMode: p.endpointMode ?? '',
    customBaseUrl: p.customBaseUrl ?? '',
    apiKey: p.apiKey ?? '',
    model: p.model ?? '',
    reasoningEffort: p.reasoningEffort ?? '',
    maxConcurrency: clampConcurrency(p.maxConcurrency ?? 3),
    customHeaders: (headers ?? p.customHeaders ?? []).map((h) => ({ key: h.key ?? '', value: h.value ?? '' })),
  };
}

/** The endpoint the page checks before fetching models: official in official mode, else the custom one. */
export function endpointOf(p: ProviderConfig): string {
  const official = p.endpointMode !== 'custom' && p.officialBaseUrl ? p.officialBaseUrl : '';
  return (official || p.customBaseUrl || '').trim();
}

export function missingKey(p: ProviderConfig): boolean {
  return p.requiresKey && !(p.apiKey ?? '').trim();
}

/** Models offered: those fetched in this visit, else the suggested ones, with the current model first when missing. */
export function modelOptions(p: ProviderConfig, fetched?: string[]): string[] {
  const base = fetched && fetched.length ? fetched : p.suggestedModels ?? [];
  const current = (p.model ?? '').trim();
  return current && !base.includes(current) ? [current, ...base] : [...base];
}

/** "Enabled" with the names joined by " / ", or null when none is enabled. */
export function enabledNames(list: ProviderConfig[], name: (p: ProviderConfig) => string): string | null {
  const on = list.filter((p) => p.enabled).map(name);
  return on.length ? on.join(' / ') : null;
}

/**
 * The saved list, keeping the texts the user is typing where they differ only by the trimming the
 * service applies (a space typed at the end must not vanish under the cursor).
 */
export function mergeSaved(local: ProviderConfig[], saved: ProviderConfig[]): ProviderConfig[] {
  return saved.map((s) => {
    const l = local.find((p) => p.id === s.id);
    if (!l) return s;
    const keep = (a: string | undefined, b: string | undefined) => ((a ?? '').trim() === (b ?? '') ? a : b);
    return { ...s, apiKey: keep(l.apiKey, s.apiKey), customBaseUrl: keep(l.customBaseUrl, s.customBaseUrl), model: keep(l.model, s.model) ?? s.model };
  });
}

/** The message of a connection test: the catalogue key and the latency to show (0: none). */
export function testOutcome(r: ConnectionTestResult): { ok: boolean; key: string; latencyMs: number } {
  if (r.ok) return { ok: true, key: '连接成功', latencyMs: r.latencyMs > 0 ? r.latencyMs : 0 };
  return { ok: false, key: (r.message ?? '').trim() || '连接失败', latencyMs: 0 };
}

/**
 * Runs saves one at a time, in the order of the edits, so the service never stores an older edit
 * after a newer one (each call runs on a thread of its own there).
 */
export function createSaveQueue(save: (input: ProviderUpdateInput) => Promise<ProviderConfig[]>) {
  const pending: ProviderUpdateInput[] = [];
  let running: Promise<void> | null = null;
  let onSaved: (list: ProviderConfig[], idle: boolean) => void = () => {};
  let onError: (e: unknown) => void = () => {};

  const drain = async () => {
    for (let input = pending.shift(); input; input = pending.shift()) {
      try {
        const list = await save(input);
        onSaved(list, pending.length === 0);
      } catch (e) {
        onError(e);
      }
    }
  };

  return {
    push(input: ProviderUpdateInput) {
      pending.push(input);
      if (!running) running = drain().finally(() => (running = null));
    },
    /** Resolves once every edit made so far is saved. */
    async idle() {
      while (running) await running;
    },
    listen(saved: typeof onSaved, error: typeof onError) {
      onSaved = saved;
      onError = error;
    },
  };
}
