/** The speech recognition page's view of the models and of download errors. */
import type { ASRStatus, ModelDownloadProgress } from '../../api/types';
import { type Locale, type TFunction, translateError } from '../../i18n';

/** Catalogue keys of the description shown under each model, by model id. */
export const MODEL_DESCRIPTIONS: Record<string, string> = {
  tiny: '轻量快速，适合清晰的英语音频。',
  'tiny.en': '轻量快速，适合清晰的英语音频。',
  base: '非常快，适合演讲和播客。',
  'base.en': '非常快，适合演讲和播客。',
  small: '均衡的日常模型，适合一般英语视频。',
  'small.en': '均衡的日常模型，适合一般英语视频。',
  medium: '对语速快和口音更准确。',
  'medium.en': '对语速快和口音更准确。',
  'large-v3-turbo-q5_0': '准确度与速度的最佳平衡，推荐默认使用。',
  'large-v3-turbo': '全精度版本，占用更多磁盘空间。',
  'large-v3': '准确度最高，适合嘈杂或多人对话的音频。',
};

/** The quantised turbo model carries a native name; the page always shows this one. */
export function modelDisplayName(id: string, name: string): string {
  return id === 'large-v3-turbo-q5_0' ? 'Large v3 Turbo (Quantized)' : name;
}

export interface ModelRowView {
  id: string;
  name: string;
  description: string;
  speedScore: number;
  accuracyScore: number;
  sizeLabel: string;
  recommended: boolean;
  /** English-only: shown as more accurate for English. */
  englishOnly: boolean;
  downloaded: boolean;
  downloading: boolean;
  /** 0-100 while downloading. */
  percent: number;
  active: boolean;
}

/**
 * One row per model of the status. A model counts as downloading while this page's own call
 * runs, while the status says so, or while its latest progress event is live and not final.
 */
export function modelRows(
  status: ASRStatus | null,
  progress: Record<string, ModelDownloadProgress>,
  pending: ReadonlySet<string>,
  isLive: (evt: ModelDownloadProgress) => boolean = () => true,
): ModelRowView[] {
  if (!status) return [];
  return status.models.map((m) => {
    const evt = progress[m.id];
    const liveEvt = evt && !evt.done && !evt.error && isLive(evt) ? evt : undefined;
    const downloading = pending.has(m.id) || m.downloading || liveEvt !== undefined;
    const percent = downloading ? clampPercent(liveEvt ? liveEvt.percent : m.progress) : 0;
    return {
      id: m.id,
      name: modelDisplayName(m.id, m.name),
      description: MODEL_DESCRIPTIONS[m.id] ?? '',
      speedScore: m.speedScore,
      accuracyScore: m.accuracyScore,
      sizeLabel: m.sizeLabel,
      recommended: m.recommended === true,
      englishOnly: m.englishOnly === true,
      downloaded: m.downloaded && !downloading,
      downloading,
      percent,
      active: m.downloaded && status.activeModel === m.id,
    };
  });
}

function clampPercent(p: number): number {
  return Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0;
}

/** Width of a running download's bar: its percentage, at least 2 %. */
export function barWidth(percent: number): number {
  return Math.max(2, clampPercent(percent));
}

/**
 * The text to show for a failed model action; null for a cancelled download, which is silent.
 * Native download errors are English building-block texts; they are mapped to catalogue keys.
 */
export function asrErrorText(error: unknown, t: TFunction, locale: Locale): string | null {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error ?? '');
  const text = raw.trim();
  if (!text || text.includes('context canceled')) return null;
  if (text === 'model is already downloading') return t('模型正在下载中');
  if (text.startsWith('unknown whisper model ')) return t('未知的语音识别模型');
  const http = /^download .+: HTTP (\d{3})$/.exec(text);
  if (http) return t('模型下载失败（HTTP {status}），可稍后重试或切换下载源', { status: http[1] ?? '' });
  if (/^download .+: (empty response|incomplete body)/.test(text)) return t('下载源返回的文件不完整，请重试或切换下载源');
  if (/^download .+: unexpected Content-Range /.test(text)) return t('下载源返回的数据与已下载部分不匹配，请重试');
  if (/^(write model file|create model temp file|create models dir|sync |close |rename ):?/.test(text)) {
    return t('无法保存模型文件（磁盘空间不足或没有写入权限）');
  }
  if (text.startsWith('remove ')) return t('无法删除模型文件');
  // A transfer that broke off after the answer began ("GET <url>: ..."): the partial file stays.
  if (/^GET \S+: /.test(text)) return t('下载中断，再次下载将从中断处继续');
  if (/^download .+?: /.test(text)) return t('无法连接模型下载源，请检查网络或切换下载源');
  return translateError(text, locale);
}
