/**
 * Tool, download and model-download errors from the native side as one short translated sentence
 * saying what failed and what to do, with the native text kept apart for a details line.
 */
import type { Locale } from './types';
import { type Catalogue, catalogue, renderMessage } from './catalogue';
import { translateError } from './errors';

export interface DescribedError {
  /** The sentence to show, in the interface language. */
  message: string;
  /** The native text, for a details line; empty when the message already is that text. */
  details: string;
}

const TOOL = /\b(yt-dlp|ffmpeg|ffprobe|deno)\b/i;
const TOOL_NAMES: Record<string, string> = { 'yt-dlp': 'yt-dlp', ffmpeg: 'FFmpeg', ffprobe: 'FFmpeg', deno: 'Deno' };
// The beginnings of the installer's own messages (and of a job's "install <tool>: ...").
const INSTALL_STEP =
  /^(install (yt-dlp|ffmpeg|deno)|resolve \S+ (checksum|download url)|download (yt-dlp|ffmpeg|ffprobe|deno)\b|verify (yt-dlp|ffmpeg|ffprobe|deno)|extract (yt-dlp|ffmpeg|ffprobe|deno)|refusing to install|unsupported platform|create managed bin dir|read (yt-dlp|ffmpeg|ffprobe|deno) stream|write (yt-dlp|ffmpeg|ffprobe|deno) download)/i;
const NETWORK =
  /could not resolve|couldn't resolve|resolve host|couldn't connect|could not connect|failed to connect|connection (refused|reset|timed out)|timed out|timeout|network is unreachable|temporary failure in name resolution|name or service not known|ssl|tls|certificate|http 5\d\d|http error 5\d\d|http 429|http error 429|unable to download (webpage|video data)|urlopen error|no route to host|errno 10[0-9]|errno 11[0-9]/i;
const SIGN_IN = /sign in to confirm|not a bot|--cookies-from-browser|use --cookies|login required|requires authentication/i;

function render(locale: Locale, key: string, cat: Catalogue, params?: Record<string, string | number>) {
  return renderMessage(locale, key, params, cat);
}

/**
 * kind "tool": the text belongs to a tool's row, where "<tool> failed: ..." is a failed version
 * check rather than a download.
 */
export function describeError(error: unknown, locale: Locale, opts: { kind?: 'any' | 'tool'; cat?: Catalogue } = {}): DescribedError {
  const cat = opts.cat ?? catalogue;
  const kind = opts.kind ?? 'any';
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error ?? '');
  const text = raw.trim();
  const plain = (message: string): DescribedError => ({ message, details: message === text ? '' : text });
  if (!text) return { message: '', details: '' };

  if (INSTALL_STEP.test(text)) {
    const m = TOOL.exec(text);
    const tool = TOOL_NAMES[(m?.[1] ?? '').toLowerCase()] ?? (m?.[1] ?? '');
    if (/sha256 mismatch|checksum entry .* not found|invalid pinned sha-256/i.test(text)) {
      return plain(render(locale, '下载的 {tool} 未通过校验，已放弃安装。请稍后重试。', cat, { tool }));
    }
    if (/unsupported platform/i.test(text)) {
      return plain(render(locale, '此系统无法自动安装 {tool}。请用系统的软件包管理器安装，然后打开“使用系统自带的副本”。', cat, { tool }));
    }
    if (NETWORK.test(text) || /checksum HTTP|redirect HTTP|unexpected HTTP/i.test(text)) {
      return plain(render(locale, '无法安装 {tool}：连不上下载站点。请检查网络后重试，或改用系统自带的副本。', cat, { tool }));
    }
    return plain(render(locale, '无法安装 {tool}，请重试。', cat, { tool }));
  }

  if (kind === 'tool') return { message: translateError(text, locale, cat), details: '' };
  if (/^yt-dlp failed:|^start yt-dlp:|^yt-dlp completed but produced no media file/i.test(text)) {
    if (SIGN_IN.test(text)) {
      return plain(render(locale, '网站要求登录以确认你不是机器人。请在“设置 › 通用 › 使用以下浏览器的 Cookie”中选择你登录过的浏览器，然后重试。', cat));
    }
    if (/could not find \S+ cookies database|cookies database|failed to decrypt|could not copy .*cookie|unsupported browser specified for cookies/i.test(text)) {
      return plain(render(locale, '无法读取浏览器的 Cookie。请在“设置 › 通用 › 使用以下浏览器的 Cookie”中检查所选的浏览器和配置文件。', cat));
    }
    if (/unsupported url/i.test(text)) return plain(render(locale, '下载工具不支持这个链接。', cat));
    if (NETWORK.test(text)) return plain(render(locale, '无法连接视频网站。请检查网络后重试。', cat));
    // Any other refusal: the site's own reason ("Video unavailable") says more than a sentence of ours.
    if (/^yt-dlp completed but produced no media file/i.test(text)) return plain(render(locale, '下载失败，请重试。', cat));
    return { message: translateError(text, locale, cat), details: '' };
  }
  if (/^ffmpeg post-process failed:/i.test(text)) return plain(render(locale, '视频无法转换为可播放的格式。', cat));
  if (/^(publish video folder|save library item|stat final video|create (partial|staging|ready) dir):/i.test(text)) {
    return plain(render(locale, '无法保存下载的视频（磁盘已满或没有写入权限）。', cat));
  }
  // A speech-model download that could not reach its source ("download <model>: GET https://…: …").
  if (/^download .+?: (GET|HEAD) https?:\/\//.test(text) && NETWORK.test(text.replace(/https?:\/\/\S+/g, ''))) {
    return plain(render(locale, '无法下载语音模型：连不上下载源。请检查网络，或把下载源切换为 hf-mirror 后重试。', cat));
  }
  return { message: translateError(text, locale, cat), details: '' };
}
