import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translateError, useLocale, useT } from "../../i18n";
import { readAccent, readAutoPronounce, writeAccent, writeAutoPronounce } from "../../lib/settings";
import { useShell } from "../../shell/context";
import { HTML_LANG } from "../../lib/languages";
import { SpeakerIcon, dictionary, pronounce, useDictionaryRevision } from "../lookup";
import {
  MarkedSentence,
  RATINGS,
  dayStats,
  dueQueue,
  notifyLocalVocabularyChange,
  previewEntry,
  takeReviewRequest,
  useVocabulary,
  useVocabularyShellBridge,
  vocabularyStore,
  type RatingName,
  type VocabularyEntry,
} from "../vocabulary";
import { buildSessionQueue, intervalLabel } from "./session";
import { WordMoment, type WordMomentHandle } from "./WordMoment";

const RATING_LABEL: Record<RatingName, string> = { again: "重来", hard: "困难", good: "良好", easy: "简单" };
const UNIT_KEY = { m: "{count}分", h: "{count}时", d: "{count}天" } as const;

interface Session {
  scope: Set<string> | null;
  done: Set<string>;
  again: string[];
  missed: Set<string>;
  front: string | null;
  counts: Record<RatingName, number>;
  reviewed: number;
}

function freshSession(scope: Set<string> | null): Session {
  return { scope, done: new Set(), again: [], missed: new Set(), front: null, counts: { again: 0, hard: 0, good: 0, easy: 0 }, reviewed: 0 };
}

const allWords = (list: readonly VocabularyEntry[]) => list.filter((e) => e.status === "saved" || e.status === "known").map((e) => e.normalizedWord);

/** Scope of a new review: the given keys, else the due queue, else every saved and known word. */
function initialScope(list: readonly VocabularyEntry[], keys: string[] | null, now: number): Set<string> | null {
  if (keys) return new Set(keys);
  if (dueQueue(list, now).length > 0) return null;
  return new Set(allWords(list));
}

function splitLabel(m: string): [string | null, string] {
  const match = /^([A-Za-z]+\.)\s*(.*)$/s.exec(m);
  return match ? [match[1], match[2]] : [null, m];
}

function formatWhen(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function ReviewPage() {
  const t = useT();
  const locale = useLocale();
  const shell = useShell();
  const entries = useVocabulary();
  useDictionaryRevision();
  const [error, setError] = useState<string | null>(null);
  useVocabularyShellBridge((e) => setError(translateError(e, locale)));
  const hydrated = vocabularyStore.isHydrated();

  const [now, setNow] = useState(() => Date.now());
  const [session, setSession] = useState<Session | null>(null);
  const [revealed, setRevealed] = useState(false);
  const [accent, setAccent] = useState(readAccent);
  const [autoPlay, setAutoPlay] = useState(readAutoPronounce);
  const [undo, setUndo] = useState<{ entry: VocabularyEntry; rating: RatingName } | null>(null);
  const moment = useRef<WordMomentHandle>(null);
  // Counts the cards shown: a rating or an undo presents the next card even when it is the same word.
  const [turn, setTurn] = useState(0);
  const saving = useRef(false);

  // Each opening of the review starts a fresh session from the request that opened it.
  useEffect(() => {
    if (!hydrated || session) return;
    setSession(freshSession(initialScope(vocabularyStore.list(), takeReviewRequest(), Date.now())));
  }, [hydrated, session]);

  // Rebuilt every second so that a word due in a minute comes back.
  useEffect(() => {
    const id = window.setInterval(() => {
      if (!saving.current) setNow(Date.now());
    }, 1000);
    return () => window.clearInterval(id);
  }, []);

  const queue = useMemo(() => {
    if (!session) return [];
    const q = buildSessionQueue(entries, now, session.scope, session.done, session.again);
    if (session.front) {
      const i = q.findIndex((e) => e.normalizedWord === session.front);
      if (i > 0) q.unshift(...q.splice(i, 1));
      else if (i < 0) {
        const e = entries.find((x) => x.normalizedWord === session.front);
        if (e) q.unshift(e);
      }
    }
    return q;
  }, [entries, now, session]);

  const current = queue[0] ?? null;
  const currentKey = current?.normalizedWord ?? null;

  useEffect(() => {
    setRevealed(false);
    if (currentKey && autoPlay && current) pronounce(current.word, accent);
    // Speak only when a card comes up.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentKey, turn]);

  const back = useCallback(() => shell.setReviewOpen(false), [shell]);

  const rate = useCallback(
    (rating: RatingName) => {
      if (!session || !current || !revealed || saving.current) return;
      saving.current = true;
      const key = current.normalizedWord;
      const previous = current;
      try {
        const at = Date.now();
        vocabularyStore.review(key, rating, at);
        setSession((s) => {
          if (!s) return s;
          const next: Session = { ...s, done: new Set(s.done), again: s.again.filter((k) => k !== key), missed: new Set(s.missed), counts: { ...s.counts }, reviewed: s.reviewed + 1, front: s.front === key ? null : s.front };
          if (rating === "again") {
            next.again.push(key);
            next.missed.add(key);
          } else {
            next.done.add(key);
          }
          next.counts[rating]++;
          return next;
        });
        setUndo({ entry: previous, rating });
        setTurn((n) => n + 1);
        setNow(at);
        setError(null);
        notifyLocalVocabularyChange();
      } catch (e) {
        const msg = translateError(e, locale);
        setError(msg || t("保存复习失败"));
      } finally {
        saving.current = false;
      }
    },
    [session, current, revealed, locale, t],
  );

  const doUndo = useCallback(() => {
    if (!undo || !session || saving.current) return;
    try {
      vocabularyStore.restore(undo.entry);
      const key = undo.entry.normalizedWord;
      setSession((s) => {
        if (!s) return s;
        const next: Session = { ...s, done: new Set(s.done), again: s.again.filter((k) => k !== key), missed: new Set(s.missed), counts: { ...s.counts }, reviewed: Math.max(0, s.reviewed - 1), front: key };
        next.done.delete(key);
        next.counts[undo.rating] = Math.max(0, next.counts[undo.rating] - 1);
        if (undo.rating === "again") next.missed.delete(key);
        return next;
      });
      setUndo(null);
      setTurn((n) => n + 1);
      notifyLocalVocabularyChange();
    } catch (e) {
      setError(translateError(e, locale) || t("撤销失败"));
    }
  }, [undo, session, locale, t]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable)) return;
      const k = e.key.toLowerCase();
      if (k === "z") doUndo();
      else if (k === "r") {
        if (current) pronounce(current.word, accent);
      } else if (k === " " || k === "enter") {
        if (current && !revealed) {
          e.preventDefault();
          setRevealed(true);
        }
      } else if (["1", "2", "3", "4"].includes(k)) {
        if (revealed) rate(RATINGS[Number(k) - 1]);
      } else if (k === "v") {
        moment.current?.play();
      } else return;
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [doUndo, rate, current, revealed, accent]);

  const startFresh = (scope: Set<string>) => {
    setSession(freshSession(scope));
    setUndo(null);
    setRevealed(false);
  };

  const reviewed = session?.reviewed ?? 0;
  const total = reviewed + queue.length;
  const progress = total === 0 ? 100 : Math.round((reviewed / total) * 100);
  const mode = dictionary.getMode();

  const topBar = (
    <div className="review-topbar" data-testid="review-topbar">
      <button className="button" onClick={back}>
        {t("← 返回单词")}
      </button>
      <button className="button" data-testid="review-undo" disabled={!undo} onClick={doUndo}>
        {t("撤销")}
      </button>
      <span className="review-progress-text" data-testid="review-progress">
        {queue.length === 0 ? t("已完成") : `${reviewed + 1} / ${total}`}
      </span>
      <div className="progress review-progress">
        <div className="progress-bar" style={{ width: `${progress}%` }} />
      </div>
      <button
        className="button small"
        aria-pressed={accent === "uk"}
        onClick={() => {
          const next = accent === "us" ? "uk" : "us";
          writeAccent(next);
          setAccent(next);
        }}
      >
        {accent === "us" ? t("美音") : t("英音")}
      </button>
      <label className="review-autoplay">
        <input
          type="checkbox"
          checked={autoPlay}
          onChange={(e) => {
            writeAutoPronounce(e.target.checked);
            setAutoPlay(e.target.checked);
          }}
        />
        {t("自动发音")}
      </label>
    </div>
  );

  if (!session) return <div className="review-page">{topBar}</div>;

  if (!current) {
    const stats = dayStats(entries, Date.now());
    const all = allWords(entries);
    const next = stats.nextDueAt ? intervalLabel(stats.nextDueAt, Date.now()) : null;
    return (
      <div className="review-page" data-testid="review-page">
        {topBar}
        <div className="review-complete" data-testid="review-complete">
          <h2>{reviewed > 0 ? t("复习完成") : t("现在没有到期的单词")}</h2>
          <div className="review-counts">
            <span>
              {t("本次")}: {reviewed}
            </span>
            {RATINGS.map((r) => (
              <span key={r}>
                {t(RATING_LABEL[r])}: {session.counts[r]}
              </span>
            ))}
          </div>
          <p className="muted">
            {t("今日已复习 {count} 个", { count: stats.reviewsToday })}
            {next ? t(" · {interval} 后到期", { interval: t(UNIT_KEY[next.unit], { count: next.count }) }) : ""}
          </p>
          <div className="review-complete-actions">
            <button className="button" onClick={back}>
              {t("返回单词")}
            </button>
            {session.missed.size > 0 && (
              <button className="button" data-testid="practice-misses" onClick={() => startFresh(new Set(session.missed))}>
                {t("练习错词（{count}）", { count: session.missed.size })}
              </button>
            )}
            <button className="button primary" data-testid="free-review" disabled={all.length === 0} onClick={() => startFresh(new Set(all))}>
              {t("自由复习（{count}）", { count: all.length })}
            </button>
          </div>
        </div>
      </div>
    );
  }

  const fallback = current.meanings.length ? null : dictionary.lookupWithFallbacks(current.word, mode);
  const meanings = current.meanings.length ? current.meanings : fallback?.meanings ?? [];
  const preview = previewEntry(current, now);
  const history = [...(current.reviewHistory ?? [])].slice(-5).reverse();

  return (
    <div className="review-page" data-testid="review-page">
      {topBar}
      {error && (
        <div className="vocab-error" role="alert">
          {error}
        </div>
      )}
      <div className="review-card" data-testid="review-card" data-word={current.normalizedWord} onClick={() => setRevealed(true)}>
        <div className="review-word-row">
          <span className="review-word" data-testid="review-word" lang="en">
            {current.word}
          </span>
          <button
            className="icon-button"
            title={t("发音（R）")}
            aria-label={t("发音（R）")}
            onClick={(e) => {
              e.stopPropagation();
              pronounce(current.word, accent);
            }}
          >
            <SpeakerIcon />
          </button>
        </div>
        {current.videoTitle && <div className="muted">{current.videoTitle}</div>}
        {!revealed ? (
          <button className="button primary review-reveal" data-testid="review-reveal" onClick={() => setRevealed(true)}>
            {t("显示答案")}
          </button>
        ) : (
          <div className="review-answer" data-testid="review-answer">
            {meanings.length ? (
              <ul className="lookup-meanings" lang={HTML_LANG[dictionary.getMode() as keyof typeof HTML_LANG]}>
                {meanings.map((m, i) => {
                  const [tag, text] = splitLabel(m);
                  return (
                    <li key={i}>
                      {tag && <span className="pos-tag">{tag}</span>} {text}
                    </li>
                  );
                })}
              </ul>
            ) : (
              <p className="muted">{current.explanation || t("暂无释义")}</p>
            )}
            {current.sourceText && (
              <p className="word-details-sentence" lang="en">
                <MarkedSentence text={current.sourceText} word={current.word} />
              </p>
            )}
            <WordMoment ref={moment} wordKey={current.normalizedWord} />
            {history.length > 0 && (
              <div className="review-timeline">
                <div className="muted">{t("记忆时间线（{count}）", { count: current.reviewHistory?.length ?? 0 })}</div>
                <ul>
                  {history.map((h, i) => (
                    <li key={i}>
                      {t(RATING_LABEL[h.rating])} · {formatWhen(h.reviewedAt)}
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </div>
        )}
      </div>
      {revealed && (
        <div className="review-ratings" data-testid="review-ratings">
          {RATINGS.map((r, i) => {
            const iv = intervalLabel(preview[r], now);
            return (
              <button key={r} className={`button rating-${r}`} data-testid={`rate-${r}`} onClick={() => rate(r)}>
                <span>
                  {i + 1} · {t(RATING_LABEL[r])}
                </span>
                <span className="muted">{t(UNIT_KEY[iv.unit], { count: iv.count })}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export default ReviewPage;
