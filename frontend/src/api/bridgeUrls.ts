/** Loopback bridge URLs built from `RuntimeInfo.bridgeUrl`. */

export interface SubtitleUrlOptions {
  format?: string;
  lang?: string;
  file?: string;
}

const trim = (base: string) => base.replace(/\/+$/, '');

export function mediaUrl(base: string, videoId: string): string {
  return `${trim(base)}/v1/media/${encodeURIComponent(videoId)}`;
}

export function subtitlesUrl(base: string, videoId: string, opts: SubtitleUrlOptions = {}): string {
  let url = `${trim(base)}/v1/subtitles/${encodeURIComponent(videoId)}?format=${encodeURIComponent(opts.format || 'vtt')}`;
  if (opts.lang) url += `&lang=${encodeURIComponent(opts.lang)}`;
  if (opts.file) url += `&file=${encodeURIComponent(opts.file)}`;
  return url;
}

export function dictionaryPackageUrl(base: string, dictionaryLanguage: string): string {
  return `${trim(base)}/v1/dictionaries/${encodeURIComponent(dictionaryLanguage)}`;
}

/** A generated cover picture for the demonstration data: a gradient picked from the id. */
export function generatedCover(videoId: string, title = ''): string {
  let h = 0;
  for (const ch of videoId) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  const hue1 = h % 360;
  const hue2 = (hue1 + 40 + (h >> 9) % 80) % 360;
  const initial = (title.trim()[0] ?? '▶').replace(/[<>&"']/g, '');
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="480" height="270" viewBox="0 0 480 270">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue1},62%,46%)"/>` +
    `<stop offset="1" stop-color="hsl(${hue2},70%,28%)"/></linearGradient></defs>` +
    `<rect width="480" height="270" fill="url(#g)"/>` +
    `<text x="240" y="160" font-family="sans-serif" font-size="96" font-weight="700" fill="rgba(255,255,255,0.85)" text-anchor="middle">${initial}</text></svg>`;
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
}

/** The cover; with `width` (device pixels), a copy the bridge scaled down to about that width. */
export function coverUrl(base: string, videoId: string, showcase = false, title = '', width = 0): string {
  if (showcase) return generatedCover(videoId, title);
  const url = `${trim(base)}/v1/cover/${encodeURIComponent(videoId)}`;
  return width > 0 ? `${url}?w=${Math.round(width)}` : url;
}
