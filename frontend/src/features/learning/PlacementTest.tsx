import { useState } from "react";
import { translateError, useLocale, useT } from "../../i18n";
import { dictionary } from "../lookup";
import { notifyLocalVocabularyChange, vocabularyStore } from "../vocabulary";
import { frequencyWords, loadFrequency } from "./frequency";
import { type PlacementItem, estimateSize, placementItems } from "./placement";
import "./learning.css";

type Step = { kind: "intro" } | { kind: "ask"; items: PlacementItem[]; answers: boolean[]; ranked: string[] } | { kind: "result"; size: number; ranked: string[]; guessed: number };

/** Words of the frequency list a learner can be asked: lower-case dictionary headwords of letters only. */
function eligible(): string[] {
  return frequencyWords().filter((w) => /^[a-z]{2,}$/.test(w) && dictionary.isEnglishHeadword(w));
}

/**
 * The vocabulary-size test: about 38 words, then what it will mark known, then marking it. With
 * `onClose` (the first-run offer) it opens at once, has no opener, and reports how it ended.
 */
export function PlacementTest({ onClose }: { onClose?: (done: string | null) => void } = {}) {
  const t = useT();
  const locale = useLocale();
  const [step, setStepState] = useState<Step | null>(onClose ? { kind: "intro" } : null);
  const setStep = (next: Step | null) => {
    setStepState(next);
    if (next === null && onClose) onClose(null);
  };
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  const start = async () => {
    setError(null);
    try {
      await Promise.all([loadFrequency(), dictionary.loadEnglish()]);
      const ranked = eligible();
      setStep({ kind: "ask", items: placementItems(ranked, Math.random), answers: [], ranked });
    } catch (e) {
      setError(translateError(e, locale));
    }
  };
  const answer = (known: boolean) => {
    if (step?.kind !== "ask") return;
    const answers = [...step.answers, known];
    if (answers.length < step.items.length) return setStep({ ...step, answers });
    const results = step.items.map((it, i) => ({ rank: it.rank, known: answers[i]! }));
    setStep({ kind: "result", size: estimateSize(results, step.ranked.length), ranked: step.ranked, guessed: results.filter((r) => r.rank === 0 && r.known).length });
  };
  const apply = () => {
    if (step?.kind !== "result") return;
    try {
      const r = vocabularyStore.markKnownWords(step.ranked.slice(0, step.size), Date.now());
      notifyLocalVocabularyChange();
      const message = t("已将 {count} 个词标为已认识", { count: r.added + r.marked });
      if (onClose) {
        setStepState(null);
        onClose(message);
        return;
      }
      setDone(message);
      setStep(null);
    } catch (e) {
      setError(translateError(e, locale));
    }
  };

  return (
    <>
      {!onClose && (
        <button className="button" data-testid="placement-open" onClick={() => (setDone(null), setStep({ kind: "intro" }))}>
          {t("词汇量测试")}
        </button>
      )}
      {done && (
        <span className="muted" role="status" data-testid="placement-done">
          {done}
        </span>
      )}
      {step && (
        <div className="known-import-backdrop" onMouseDown={(e) => e.target === e.currentTarget && setStep(null)}>
          <div className="known-import placement" role="dialog" aria-modal="true" aria-label={t("词汇量测试")} data-testid="placement-dialog">
            <h3>{t("词汇量测试")}</h3>
            {step.kind === "intro" && (
              <>
                <p>{t("约 40 个词，从最常用到很少见。只在确实知道意思时选“认识”：其中有几个是编造的词。")}</p>
                <div className="known-import-actions">
                  <button className="button" onClick={() => setStep(null)}>
                    {t("取消")}
                  </button>
                  <button className="button primary" data-testid="placement-start" onClick={() => void start()}>
                    {t("开始")}
                  </button>
                </div>
              </>
            )}
            {step.kind === "ask" && (
              <>
                <p className="muted">
                  {step.answers.length + 1} / {step.items.length}
                </p>
                <p className="placement-word" data-testid="placement-word" translate="no">
                  {step.items[step.answers.length]!.word}
                </p>
                <div className="known-import-actions">
                  <button className="button" data-testid="placement-unknown" onClick={() => answer(false)}>
                    {t("不认识")}
                  </button>
                  <button className="button primary" data-testid="placement-known" onClick={() => answer(true)}>
                    {t("认识")}
                  </button>
                </div>
              </>
            )}
            {step.kind === "result" && (
              <>
                <p data-testid="placement-result">{t("估计词汇量：约 {count} 个词", { count: step.size.toLocaleString(locale) })}</p>
                {step.guessed > 0 && <p className="vocab-error">{t("你认识了 {count} 个编造的词，估计因此不太可靠。", { count: step.guessed })}</p>}
                <p className="muted">{t("将把最常用的 {count} 个词标为已认识；已在词汇中的词保留其复习记录。", { count: step.size.toLocaleString(locale) })}</p>
                <div className="known-import-actions">
                  <button className="button" onClick={() => setStep(null)}>
                    {t("取消")}
                  </button>
                  <button className="button primary" data-testid="placement-apply" disabled={step.size <= 0} onClick={apply}>
                    {t("标为已认识")}
                  </button>
                </div>
              </>
            )}
            {error && (
              <p className="vocab-error" role="alert">
                {error}
              </p>
            )}
          </div>
        </div>
      )}
    </>
  );
}
