/** The caption style: stored fields, defaults, drawing metrics and the style editor's rules. */
import { readStoredSubtitleStyle, writeSubtitleStyle } from '../../lib/settings';
import type { WordStatus } from '../learning';

export type ShadowStyle = 'none' | 'soft' | 'strong' | 'outline';
export type UnderlineStyle = 'wavy' | 'dashed' | 'solid';

export interface SubtitleStyle {
  preset: 'classic' | 'custom';
  fontFamily: string;
  secondaryFontFamily: string;
  fontSize: number;
  secondaryFontSize: number;
  fontWeight: number;
  secondaryFontWeight: number;
  lineHeight: number;
  color: string;
  secondaryColor: string;
  showBackground: boolean;
  backgroundColor: string;
  backgroundOpacity: number;
  borderRadius: number;
  shadowStyle: ShadowStyle | string;
  karaokeHighlighting: boolean;
  wordHighlightColor: string;
  savedWordHighlighting: boolean;
  savedWordColor: string;
  savedWordUnderlineStyle: UnderlineStyle | string;
  /** New words dotted in `newWordColor`, ignored ones dimmed. */
  wordStatusColors: boolean;
  newWordColor: string;
}

export const DEFAULT_FONT = 'Inter, Arial, Helvetica, sans-serif';

export const DEFAULT_STYLE: SubtitleStyle = {
  preset: 'classic',
  fontFamily: DEFAULT_FONT,
  secondaryFontFamily: '',
  fontSize: 21.6,
  // 18 × 0.9: at 18 × 0.7 the second line came out near 11 px in a default-sized window.
  secondaryFontSize: 16.2,
  fontWeight: 700,
  secondaryFontWeight: 700,
  lineHeight: 1.25,
  color: '#ffffff',
  secondaryColor: '#ffffff',
  showBackground: true,
  backgroundColor: '#000000',
  backgroundOpacity: 90,
  borderRadius: 8,
  shadowStyle: 'strong',
  karaokeHighlighting: true,
  wordHighlightColor: '#EEB32B',
  savedWordHighlighting: true,
  savedWordColor: '#EEB32B',
  savedWordUnderlineStyle: 'wavy',
  wordStatusColors: true,
  // Sky blue beside the saved words' amber: a pair told apart with any colour vision, and the
  // marks differ in shape too (dotted, wavy).
  newWordColor: '#56B4E9',
};

/** How a word of the given status is marked: the saved-word underline, the new-word dots, dimming. */
export function statusMark(style: SubtitleStyle, status: WordStatus): 'saved' | 'new' | 'ignored' | null {
  if (status === 'learning' || status === 'known') return style.savedWordHighlighting ? 'saved' : null;
  if (!style.wordStatusColors) return null;
  return status === 'new' ? 'new' : 'ignored';
}

/** A stored object is merged over the defaults; fields of the wrong type keep the default. */
export function mergeStyle(stored: Record<string, unknown> | null): SubtitleStyle {
  const out: SubtitleStyle = { ...DEFAULT_STYLE };
  if (!stored) return out;
  for (const key of Object.keys(DEFAULT_STYLE) as (keyof SubtitleStyle)[]) {
    const v = stored[key];
    const def = DEFAULT_STYLE[key];
    if (typeof v === typeof def && (typeof v !== 'number' || Number.isFinite(v))) (out as unknown as Record<string, unknown>)[key] = v;
  }
  return out;
}

export const readStyle = (): SubtitleStyle => mergeStyle(readStoredSubtitleStyle());

export function saveStyle(style: SubtitleStyle): void {
  writeSubtitleStyle({ ...style });
}

const SHADOWS: Record<string, string> = {
  none: 'none',
  soft: '0 1px 4px rgba(0, 0, 0, 0.65)',
  outline: '-1px -1px 0 rgba(0,0,0,0.9), 1px -1px 0 rgba(0,0,0,0.9), -1px 1px 0 rgba(0,0,0,0.9), 1px 1px 0 rgba(0,0,0,0.9)',
};
const STRONG_SHADOW = '0 2px 6px rgba(0, 0, 0, 0.85), 0 0 2px rgba(0, 0, 0, 0.75)';

export const textShadow = (style: string): string => SHADOWS[style] ?? STRONG_SHADOW;

export const FONT_PRESETS: readonly [label: string, fonts: string][] = [
  ['Inter / Arial', DEFAULT_FONT],
  ['System (SF Pro / 苹方)', 'ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "SF Pro Text", "PingFang SC", "Segoe UI", sans-serif'],
  ['SF Pro Rounded', '"SF Pro Rounded", ui-rounded, "Hiragino Maru Gothic ProN", sans-serif'],
  ['Avenir Next', '"Avenir Next", Avenir, Helvetica, sans-serif'],
  ['Helvetica Neue', '"Helvetica Neue", Helvetica, Arial, sans-serif'],
  ['Roboto', 'Roboto, "Noto Sans", sans-serif'],
  ['Georgia', 'Georgia, "Times New Roman", serif'],
  ['New York', '"New York", "Iowan Old Style", Georgia, serif'],
  ['PingFang SC (苹方)', '"PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", sans-serif'],
  ['Songti SC (宋体)', '"Songti SC", "Noto Serif SC", Georgia, serif'],
  ['Kaiti SC (楷体)', '"Kaiti SC", "STKaiti", "LXGW WenKai", serif'],
  ['Menlo / Mono', 'Menlo, "SF Mono", Consolas, monospace'],
];
export const CUSTOM_FONT = '__custom__';

/** The font list stored for a typed custom font name. */
export function customFontList(name: string): string {
  const n = name.trim();
  if (!n) return '';
  if (n.includes(',')) return n;
  const quoted = /\s/.test(n) && !/^["'].*["']$/.test(n) ? `"${n}"` : n;
  return `${quoted}, sans-serif`;
}

/** What the custom-font field shows for a stored list: its first family without quotes. */
export function customFontName(list: string): string {
  const first = list.split(',')[0] ?? '';
  return first.trim().replace(/^["']|["']$/g, '');
}

export const PRIMARY_BASE = 24;
export const SECONDARY_BASE = 18;

/** The stepper's percentage of the base size, in steps of 5 within 50–200. */
export function sizePercent(size: number, base: number): number {
  return Math.min(200, Math.max(50, Math.round((size / base) * 100 / 5) * 5));
}

/** One stepper step (±5 points); returns the new size in pixels. */
export function stepSize(size: number, base: number, dir: 1 | -1): number {
  const pct = Math.min(200, Math.max(50, sizePercent(size, base) + dir * 5));
  return Math.round(base * pct) / 100;
}

/** One opacity step; the box is shown exactly when the result is above 0. */
export function stepOpacity(style: Pick<SubtitleStyle, 'showBackground' | 'backgroundOpacity'>, dir: 1 | -1): { backgroundOpacity: number; showBackground: boolean } {
  const current = style.showBackground ? Math.round(style.backgroundOpacity / 5) * 5 : 0;
  const next = Math.min(100, Math.max(0, current + dir * 5));
  return { backgroundOpacity: next, showBackground: next > 0 };
}

export interface CaptionMetrics {
  primarySize: number;
  secondarySize: number;
  radius: number;
  padY: number;
  padX: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const tenth = (v: number) => Math.round(v * 10) / 10;

/** Sizes scale with the picture against a 1280 × 720 reference frame. */
export function captionMetrics(style: SubtitleStyle, frameW: number, frameH: number): CaptionMetrics {
  const scale = frameW > 0 && frameH > 0 ? Math.min(frameW / 1280, frameH / 720) : 1;
  const s = clamp(scale, 0.65, 1.6);
  const boxed = style.showBackground;
  return {
    // Floors that stay readable in a small window (the second line carries whole sentences).
    primarySize: tenth(clamp(style.fontSize * scale, 16, 72)),
    secondarySize: tenth(clamp(style.secondaryFontSize * scale, 14, 54)),
    radius: Math.round(style.borderRadius * s),
    padY: Math.round((boxed ? 9 : 4) * s),
    padX: Math.round((boxed ? 18 : 10) * s),
  };
}

/** "#rgb" or "#rrggbb" at an opacity in percent; null for other colour forms. */
export function rgba(color: string, opacityPct: number): string | null {
  let hex = color.trim().replace(/^#/, '');
  if (/^[0-9a-f]{3}$/i.test(hex)) hex = hex.replace(/./g, (c) => c + c);
  if (!/^[0-9a-f]{6}$/i.test(hex)) return null;
  const n = parseInt(hex, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${clamp(opacityPct, 0, 100) / 100})`;
}

/** The caption box background, or null when the box is not drawn. */
export function boxBackground(style: SubtitleStyle): string | null {
  if (!style.showBackground || !(style.backgroundOpacity > 0)) return null;
  return rgba(style.backgroundColor, style.backgroundOpacity) ?? rgba(DEFAULT_STYLE.backgroundColor, style.backgroundOpacity);
}

const GENERIC_FAMILY = /^(sans-serif|serif|monospace|cursive|fantasy|math|emoji|fangsong|system-ui|ui-[a-z-]+)$/i;

/**
 * A caption font list with the shipped Inter ahead of its generic family, so that Latin text and
 * curly quotes never fall to whatever face the generic name resolves to (a CJK one, on a desktop
 * with only CJK fonts) when the listed families are missing.
 */
export function withLatinFallback(list: string): string {
  const families = list.split(',').map((f) => f.trim()).filter(Boolean);
  if (families.some((f) => f.replace(/^["']|["']$/g, '').toLowerCase() === 'inter')) return list;
  const generic = families.findIndex((f) => GENERIC_FAMILY.test(f));
  if (generic < 0) return [...families, 'Inter'].join(', ');
  return [...families.slice(0, generic), 'Inter', ...families.slice(generic)].join(', ');
}
