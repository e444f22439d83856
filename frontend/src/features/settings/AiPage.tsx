import { useEffect, useMemo, useRef, useState } from 'react';
import type { HeaderEntry, ProviderConfig } from '../../api/types';
import { translateError, useLocale, useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { PageFrame } from '../../shell/PageFrame';
import {
  EFFORTS,
  GROUPS,
  badgeOf,
  clampConcurrency,
  createSaveQueue,
  enabledNames,
  endpointOf,
  initialSelection,
  mergeSaved,
  missingKey,
  modelOptions,
  providerName,
  testOutcome,
  toUpdateInput,
} from './ai';
import { TranslationSettingsPanel } from './TranslationSettingsPanel';
import './general.css';
import './ai.css';
import { fillForWhiteText, onArrowKeys } from '../../lib/a11y';

interface Toast {
  id: number;
  kind: 'success' | 'error';
  text: string;
}

const TOAST_MS = { success: 2600, error: 4200 } as const;

function Badge({ id, chip }: { id: string; chip?: boolean }) {
  const b = badgeOf(id, chip);
  return (
    <span className="ai-badge" style={{ background: fillForWhiteText(b.color) }}>
      {b.label}
    </span>
  );
}

/** The AI services page: providers by group, the selected provider's card, every edit saved at once. */
export function AiPage() {
  const t = useT();
  const locale = useLocale();
  const { api } = useShell();
  const [providers, setProviders] = useState<ProviderConfig[]>([]);
  const [selected, setSelected] = useState('');
  const [headerDrafts, setHeaderDrafts] = useState<Record<string, HeaderEntry[]>>({});
  const [fetched, setFetched] = useState<Record<string, string[]>>({});
  const [showKey, setShowKey] = useState(false);
  const [testing, setTesting] = useState(false);
  const [fetching, setFetching] = useState(false);
  const [testResult, setTestResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const visited = useRef(new Set<string>());
  const providersRef = useRef(providers);
  providersRef.current = providers;

  const toast = (kind: Toast['kind'], text: string) => {
    const id = Date.now() + Math.random();
    setToasts((list) => [...list, { id, kind, text }]);
    window.setTimeout(() => setToasts((list) => list.filter((x) => x.id !== id)), TOAST_MS[kind]);
  };
  const errorText = (e: unknown, fallback: string) => translateError(e, locale) || t(fallback);

  const queue = useMemo(() => createSaveQueue((input) => api.saveAIProvider(input)), [api]);
  useEffect(() => {
    queue.listen(
      (list, idle) => {
        // While newer edits wait, the list of an older save would undo them on screen.
        if (idle) setProviders((local) => mergeSaved(local, list));
      },
      (e) => toast('error', errorText(e, '操作失败')),
    );
  });

  useEffect(() => {
    let live = true;
    api.listAIProviders().then(
      (list) => {
        if (!live) return;
        setProviders(list);
        setSelected((s) => s || initialSelection(list));
      },
      (e) => live && toast('error', errorText(e, '操作失败')),
    );
    return () => {
      live = false;
    };
  }, [api]); // eslint-disable-line react-hooks/exhaustive-deps

  const current = providers.find((p) => p.id === selected) ?? null;
  const headers = current ? headerDrafts[current.id] ?? current.customHeaders ?? [] : [];

  /** Applies an edit to the card at once and saves it. */
  const edit = (change: Partial<ProviderConfig>, nextHeaders?: HeaderEntry[]) => {
    if (!current) return;
    const next = { ...current, ...change };
    setProviders((list) => list.map((p) => (p.id === next.id ? next : p)));
    if (nextHeaders) setHeaderDrafts((d) => ({ ...d, [next.id]: nextHeaders }));
    setTestResult(null);
    queue.push(toUpdateInput(next, nextHeaders ?? headers));
  };

  const fetchModels = async (p: ProviderConfig, silent: boolean) => {
    if (!endpointOf(p)) return silent || toast('error', t('请先填写接口地址'));
    if (missingKey(p)) return silent || toast('error', t('请先填写 API Key'));
    setFetching(true);
    try {
      await queue.idle();
      const models = await api.fetchAIProviderModels(p.id);
      setFetched((f) => ({ ...f, [p.id]: models }));
      if (models.length) {
        const latest = providersRef.current.find((x) => x.id === p.id) ?? p;
        if (!latest.model?.trim() || !models.includes(latest.model.trim())) {
          const next = { ...latest, model: models[0]! };
          setProviders((list) => list.map((x) => (x.id === p.id ? next : x)));
          queue.push(toUpdateInput(next, headerDrafts[p.id] ?? next.customHeaders ?? []));
        }
      }
      if (!silent) toast(models.length ? 'success' : 'error', models.length ? t('已从接口加载 {count} 个模型', { count: models.length }) : t('接口未返回可用模型列表'));
    } catch (e) {
      if (!silent) toast('error', errorText(e, '获取模型列表失败'));
    } finally {
      setFetching(false);
    }
  };

  // The first time a provider is shown in this visit its models are fetched quietly.
  useEffect(() => {
    if (!current || visited.current.has(current.id)) return;
    visited.current.add(current.id);
    setShowKey(false);
    setTestResult(null);
    if (api.nativeAvailable && endpointOf(current) && !missingKey(current)) void fetchModels(current, true);
  }, [current?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const testConnection = async () => {
    if (!current) return;
    setTesting(true);
    setTestResult(null);
    try {
      await queue.idle();
      const r = testOutcome(await api.testAIProviderConnection(current.id));
      const text = r.ok ? (r.latencyMs > 0 ? `${t(r.key)} · ${r.latencyMs} ms` : t(r.key)) : translateError(r.key, locale);
      setTestResult({ ok: r.ok, text });
      toast(r.ok ? 'success' : 'error', text);
    } catch (e) {
      const text = errorText(e, '连接失败');
      setTestResult({ ok: false, text });
      toast('error', text);
    } finally {
      setTesting(false);
    }
  };

  const name = (p: ProviderConfig) => t(providerName(p));
  const summary = enabledNames(providers, name);
  const models = current ? modelOptions(current, fetched[current.id]) : [];
  const custom = current ? current.endpointMode === 'custom' || !current.officialBaseUrl : false;

  return (
    <PageFrame title={t('AI 服务')} testId="page-ai">
      <div className="settings-page ai-page">
        <section className="settings-section" data-testid="ai-providers">
          <div className="settings-section-head">
            <h3>{t('服务商')}</h3>
            <span className="ai-summary" data-testid="ai-summary">
              {summary ? `${t('已启用')}: ${summary}` : t('未启用')}
            </span>
          </div>
          <div className="settings-card ai-chips">
            {GROUPS.map((g) => {
              const list = providers.filter((p) => p.group === g.id);
              if (!list.length) return null;
              return (
                <div className="ai-chip-row" key={g.id}>
                  <span className="ai-chip-group">{t(g.key)}</span>
                  {list.map((p) => (
                    <button
                      type="button"
                      key={p.id}
                      className={'ai-chip' + (p.id === selected ? ' on' : '') + (p.enabled ? ' enabled' : '')}
                      data-testid={`ai-chip-${p.id}`}
                      aria-pressed={p.id === selected}
                      onClick={() => setSelected(p.id)}
                    >
                      <Badge id={p.id} chip />
                      {name(p)}
                      {p.enabled && <span className="ai-chip-dot" role="img" aria-label={t('已启用')} />}
                    </button>
                  ))}
                </div>
              );
            })}
          </div>
        </section>

        {current && (
          <section className="settings-section" data-testid="ai-card">
            <div className="settings-card">
              <div className="settings-row ai-card-head">
                <div className="ai-card-title">
                  <Badge id={current.id} />
                  <div className="settings-row-text">
                    <span className="settings-row-label">
                      {name(current)}
                      {current.enabled && <span className="ai-pill">{t('已启用')}</span>}
                    </span>
                    <span className="settings-row-hint">{current.protocol === 'anthropic' ? t('Anthropic API') : t('OpenAI 兼容 API')}</span>
                  </div>
                </div>
                <div className="settings-row-control">
                  {testResult && (
                    <span className={'ai-test-result ' + (testResult.ok ? 'ok' : 'fail')} data-testid="ai-test-result">
                      {testResult.text}
                    </span>
                  )}
                  <button type="button" className="button small" data-testid="ai-test" disabled={testing || !api.nativeAvailable} onClick={() => void testConnection()}>
                    {testing ? t('测试中…') : t('测试连接')}
                  </button>
                  <button
                    type="button"
                    role="switch"
                    aria-checked={current.enabled}
                    aria-label={t('启用服务')}
                    title={t('启用服务')}
                    className={'switch' + (current.enabled ? ' on' : '')}
                    data-testid="ai-enabled"
                    onClick={() => edit({ enabled: !current.enabled })}
                  >
                    <span className="switch-knob" />
                  </button>
                </div>
              </div>

              <div className="ai-field">
                <label htmlFor="ai-key">{t('API Key')}</label>
                <div className="ai-field-line">
                  <input
                    id="ai-key"
                    className="text-field"
                    data-testid="ai-key"
                    type={showKey ? 'text' : 'password'}
                    autoComplete="off"
                    spellCheck={false}
                    value={current.apiKey ?? ''}
                    placeholder={current.requiresKey ? t('仅保存在本地数据库中') : t('本地服务通常无需填写')}
                    onChange={(e) => edit({ apiKey: e.target.value })}
                  />
                  <button type="button" className="button small" data-testid="ai-key-toggle" onClick={() => setShowKey((s) => !s)}>
                    {showKey ? t('隐藏') : t('显示')}
                  </button>
                </div>
                {current.keyUrl && (
                  <a className="ai-link" href={current.keyUrl} target="_blank" rel="noreferrer noopener">
                    {t('获取 API Key ↗')}
                  </a>
                )}
              </div>

              <div className="ai-field">
                <label htmlFor="ai-model">{t('模型')}</label>
                <div className="ai-field-line">
                  <select id="ai-model" className="text-field" data-testid="ai-model" value={current.model ?? ''} onChange={(e) => edit({ model: e.target.value })}>
                    {models.length === 0 && <option value="">{t('请先获取模型')}</option>}
                    {models.map((m) => (
                      <option key={m} value={m}>
                        {m}
                      </option>
                    ))}
                  </select>
                  <button type="button" className="button small" data-testid="ai-fetch" disabled={fetching || !api.nativeAvailable} onClick={() => void fetchModels(current, false)}>
                    {fetching ? t('获取中…') : t('获取模型')}
                  </button>
                </div>
              </div>

              <div className="ai-field">
                <label>{t('接口地址')}</label>
                <div className="ai-field-line">
                  <div className="segmented" role="radiogroup" aria-label={t('接口地址')} data-testid="ai-endpoint-mode" onKeyDown={(e) => onArrowKeys(e, 'radio')}>
                    {current.officialBaseUrl && (
                      <button type="button" role="radio" aria-checked={!custom} tabIndex={!custom ? 0 : -1} className={!custom ? 'on' : ''} onClick={() => edit({ endpointMode: 'official' })}>
                        {t('官方')}
                      </button>
                    )}
                    <button type="button" role="radio" aria-checked={custom} tabIndex={custom ? 0 : -1} className={custom ? 'on' : ''} onClick={() => edit({ endpointMode: 'custom' })}>
                      {t('自定义')}
                    </button>
                  </div>
                  {!custom && <span className="ai-official" data-testid="ai-official-url">{current.officialBaseUrl}</span>}
                </div>
                {custom && (
                  <input
                    className="text-field"
                    data-testid="ai-custom-url"
                    aria-label={t('自定义接口地址')}
                    placeholder="https://api.example.com/v1"
                    spellCheck={false}
                    value={current.customBaseUrl ?? ''}
                    onChange={(e) => edit({ customBaseUrl: e.target.value })}
                  />
                )}
              </div>

              <details className="ai-advanced" data-testid="ai-advanced">
                <summary>
                  {t('高级选项')}
                  <span className="ai-advanced-summary">
                    {t('推理强度')}: {t(EFFORTS.find((e) => e.id === current.reasoningEffort)?.key ?? '关')} · {t('最大并发数')}: {current.maxConcurrency}
                  </span>
                </summary>
                <div className="ai-field">
                  <label>{t('推理强度')}</label>
                  <div className="segmented" role="radiogroup" aria-label={t('推理强度')} data-testid="ai-effort" onKeyDown={(e) => onArrowKeys(e, 'radio')}>
                    {EFFORTS.map((e) => (
                      <button type="button" role="radio" key={e.id} aria-checked={current.reasoningEffort === e.id} tabIndex={current.reasoningEffort === e.id ? 0 : -1} className={current.reasoningEffort === e.id ? 'on' : ''} onClick={() => edit({ reasoningEffort: e.id })}>
                        {t(e.key)}
                      </button>
                    ))}
                  </div>
                </div>
                <div className="ai-field">
                  <label>{t('最大并发数')}</label>
                  <div className="ai-field-line">
                    <div className="ai-stepper">
                      <button type="button" className="button small" data-testid="ai-concurrency-down" aria-label={t('减少')} disabled={current.maxConcurrency <= 1} onClick={() => edit({ maxConcurrency: clampConcurrency(current.maxConcurrency - 1) })}>
                        −
                      </button>
                      <span data-testid="ai-concurrency">{current.maxConcurrency}</span>
                      <button type="button" className="button small" data-testid="ai-concurrency-up" aria-label={t('增加')} disabled={current.maxConcurrency >= 10} onClick={() => edit({ maxConcurrency: clampConcurrency(current.maxConcurrency + 1) })}>
                        +
                      </button>
                    </div>
                    <span className="settings-row-hint">{t('如遇到限流或 HTTP 429 错误，请降低最大并发数。')}</span>
                  </div>
                </div>
                <div className="ai-field">
                  <label>{t('自定义请求头')}</label>
                  <span className="settings-row-hint">{t('随每个请求发送；名称相同时会覆盖默认的鉴权请求头。')}</span>
                  {headers.map((h, i) => (
                    <div className="ai-field-line" key={i} data-testid="ai-header-row">
                      <input
                        className="text-field"
                        aria-label={t('请求头名称')}
                        placeholder={t('请求头名称')}
                        spellCheck={false}
                        value={h.key}
                        onChange={(e) => edit({}, headers.map((x, j) => (j === i ? { ...x, key: e.target.value } : x)))}
                      />
                      <input
                        className="text-field"
                        aria-label={t('请求头值')}
                        placeholder={t('请求头值')}
                        spellCheck={false}
                        value={h.value}
                        onChange={(e) => edit({}, headers.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))}
                      />
                      <button type="button" className="button small" onClick={() => edit({}, headers.filter((_, j) => j !== i))}>
                        {t('移除')}
                      </button>
                    </div>
                  ))}
                  <div>
                    <button type="button" className="button small" data-testid="ai-header-add" onClick={() => edit({}, [...headers, { key: '', value: '' }])}>
                      {t('添加请求头')}
                    </button>
                  </div>
                </div>
              </details>
            </div>
            <TranslationSettingsPanel api={api} onError={(e) => toast('error', errorText(e, '操作失败'))} />
            <p className="settings-footnote">{t('基础查词始终离线且免费；只有在翻译字幕时才会调用 AI。')}</p>
          </section>
        )}
      </div>
      <div className="ai-toasts" aria-live="polite">
        {toasts.map((x) => (
          <button type="button" key={x.id} className={'ai-toast ' + x.kind} data-testid={`ai-toast-${x.kind}`} title={t('关闭提示')} onClick={() => setToasts((list) => list.filter((y) => y.id !== x.id))}>
            {x.text}
          </button>
        ))}
      </div>
    </PageFrame>
  );
}

export default AiPage;
