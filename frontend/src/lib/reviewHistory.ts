// Review histories kept compact in memory. A vocabulary of tens of thousands of words holds up to
// 50 reviews each; as JS objects those dominate a window's memory, although only a review, the
// statistics and a word's timeline read them. A history in the exact form the front end writes
// is kept as numbers in a shared typed array, and the entry's `reviewHistory` becomes an
// enumerable getter that rebuilds the array on each read: JSON.stringify, spreading and every
// reader see the same array and key order as before. Anything else stays a plain array.

export interface HistoryItem {
  rating: string;
  reviewedAt: number;
  nextReviewAt: number;
  firstReview: boolean;
}

const RATINGS = ['again', 'hard', 'good', 'easy'] as const;

/** A compact history: `len` items from `start` in its pool. */
class HistoryRef {
  constructor(
    readonly times: Float64Array,
    readonly codes: Uint8Array,
    readonly start: number,
    readonly len: number,
  ) {}
}

const REF = Symbol('reviewHistory');

type Compacted = { [REF]?: HistoryRef };

function refOf(e: unknown): HistoryRef | undefined {
  return e && typeof e === 'object' ? (e as Compacted)[REF] : undefined;
}

function decode(r: HistoryRef): HistoryItem[] {
  const out: HistoryItem[] = new Array(r.len);
  for (let i = 0; i < r.len; i++) {
    const c = r.codes[r.start + i]!;
    out[i] = {
      rating: RATINGS[c >> 1]!,
      reviewedAt: r.times[2 * (r.start + i)]!,
      nextReviewAt: r.times[2 * (r.start + i) + 1]!,
      firstReview: (c & 1) === 1,
    };
  }
  return out;
}

function getHistory(this: Compacted): HistoryItem[] {
  return decode(this[REF]!);
}

function setHistory(this: Compacted, value: unknown): void {
  Object.defineProperty(this, 'reviewHistory', { value, writable: true, enumerable: true, configurable: true });
  delete this[REF];
}

/** Number of history items of an entry reviewed in [start, end), without rebuilding the array. */
export function reviewsBetween(e: { reviewHistory?: unknown }, start: number, end: number): number {
  const r = refOf(e);
  let n = 0;
  if (r) {
    for (let i = r.start; i < r.start + r.len; i++) {
      const t = r.times[2 * i]!;
      if (t >= start && t < end) n++;
    }
    return n;
  }
  const h = e.reviewHistory;
  if (!Array.isArray(h)) return 0;
  for (const item of h as ({ reviewedAt?: unknown } | null)[]) {
    const t = item?.reviewedAt;
    if (typeof t === 'number' && t >= start && t < end) n++;
  }
  return n;
}

/** `reviewedAt` of the first item marked as the first review, or null; without rebuilding. */
export function firstReviewItemTime(e: { reviewHistory?: unknown }): number | null {
  const r = refOf(e);
  if (r) {
    for (let i = r.start; i < r.start + r.len; i++) if (r.codes[i]! & 1) return r.times[2 * i]!;
    return null;
  }
  const h = e.reviewHistory;
  if (!Array.isArray(h)) return null;
  const item = (h as ({ firstReview?: unknown; reviewedAt?: unknown } | null)[]).find((x) => x && x.firstReview);
  return item && typeof item.reviewedAt === 'number' && Number.isFinite(item.reviewedAt) ? item.reviewedAt : null;
}

/** True when the entry's history is held compactly. */
export function isCompactHistory(e: unknown): boolean {
  return refOf(e) !== undefined;
}

// A history array exactly as written: compact JSON, these keys in this order, whole numbers
// without leading zeros. Group 1: the items.
const HISTORY_RE =
  /"reviewHistory":\[((?:\{"rating":"(?:again|hard|good|easy)","reviewedAt":(?:0|[1-9]\d{0,15}),"nextReviewAt":(?:0|[1-9]\d{0,15}),"firstReview":(?:true|false)\},?)*)\]/g;
const ITEM_RE = /\{"rating":"(again|hard|good|easy)","reviewedAt":(\d+),"nextReviewAt":(\d+),"firstReview":(true|false)\}(,?)/g;
const MAX_LEN = 1000;

/**
 * JSON.parse for a vocabulary list whose top-level entries' review histories come back compact.
 * The result serialises exactly as JSON.parse(text) does; any doubt (a history nested deeper,
 * duplicate keys, numbers that would not print back alike) leaves that history, or the whole
 * list, as a plain parse gives it.
 */
export function parseVocabularyText(text: string): unknown {
  if (!text.includes('"reviewHistory":[{')) return JSON.parse(text);
  const times: number[] = [];
  const codes: number[] = [];
  const blocks: [number, number][] = [];
  // A marker no stored text can hold: unguessable per call.
  const nonce = Math.random().toString(36).slice(2, 10);
  const tag = `\u0001rh${nonce}:`;
  const replaced = text.replace(HISTORY_RE, (whole: string, items: string) => {
    const start = codes.length;
    let ok = true;
    ITEM_RE.lastIndex = 0;
    for (let m = ITEM_RE.exec(items); m; m = ITEM_RE.exec(items)) {
      const at = Number(m[2]);
      const next = Number(m[3]);
      // One comma between items and none after the last; numbers print back as written.
      const last = ITEM_RE.lastIndex === items.length;
      if ((m[5] === ',') === last || String(at) !== m[2] || String(next) !== m[3]) {
        ok = false;
        break;
      }
      times.push(at, next);
      codes.push((RATINGS.indexOf(m[1] as (typeof RATINGS)[number]) << 1) | (m[4] === 'true' ? 1 : 0));
    }
    const len = codes.length - start;
    if (!ok || len === 0 || len > MAX_LEN) {
      codes.length = start;
      times.length = 2 * start;
      return whole;
    }
    blocks.push([start, len]);
    return `"reviewHistory":"\\u0001rh${nonce}:${blocks.length - 1}"`;
  });
  if (blocks.length === 0) return JSON.parse(text);
  const value: unknown = JSON.parse(replaced);
  if (!Array.isArray(value)) return JSON.parse(text);
  const seen = new Set<number>();
  const found: [object, number][] = [];
  for (const e of value as unknown[]) {
    if (!e || typeof e !== 'object' || Array.isArray(e)) continue;
    const h = (e as Record<string, unknown>).reviewHistory;
    if (typeof h !== 'string' || !h.startsWith(tag)) continue;
    const i = Number(h.slice(tag.length));
    if (!(i >= 0 && i < blocks.length) || seen.has(i)) return JSON.parse(text);
    seen.add(i);
    found.push([e, i]);
  }
  // Every marker must sit at the top level of one entry; otherwise parse plainly.
  if (seen.size !== blocks.length) return JSON.parse(text);
  const pool = { times: Float64Array.from(times), codes: Uint8Array.from(codes) };
  for (const [e, i] of found) {
    const [start, len] = blocks[i]!;
    Object.defineProperty(e, REF, { value: new HistoryRef(pool.times, pool.codes, start, len), enumerable: false, configurable: true, writable: true });
    // Redefining keeps the key's place, so the entry serialises in its original order.
    Object.defineProperty(e, 'reviewHistory', { get: getHistory, set: setHistory, enumerable: true, configurable: true });
  }
  return value;
}
