import { useEffect, useState } from "react";
import { desktopApi } from "../../api";
import type { ReviewFitMetrics, ReviewFitResult, StoredReviewParameters } from "../../api/types";
import { translateError, useLocale, useT } from "../../i18n";
import { FSRS_WEIGHTS, setFittedWeights } from "../vocabulary";

// The fit needs this many scorable reviews (the native side's threshold, repeated for the text
// shown before the first fit).
const MIN_REVIEWS = 1000;

function Figures({ defaults, fitted }: { defaults: ReviewFitMetrics; fitted: ReviewFitMetrics | null }) {
  const t = useT();
  const f = (x: number) => x.toFixed(4);
  return (
    <>
      <table className="stats-table" data-testid="review-fit-figures">
        <thead>
          <tr>
            <th />
            <td>{t("对数损失")}</td>
            <td>{t("RMSE（分箱）")}</td>
          </tr>
        </thead>
        <tbody>
          <tr>
            <th>{t("默认")}</th>
            <td>{f(defaults.logLoss)}</td>
            <td>{f(defaults.rmse)}</td>
          </tr>
          {fitted && (
            <tr>
              <th>{t("拟合")}</th>
              <td>{f(fitted.logLoss)}</td>
              <td>{f(fitted.rmse)}</td>
            </tr>
          )}
        </tbody>
      </table>
      <p className="muted">{t("在 {count} 次未参与拟合的复习上计算，越低越好。", { count: defaults.reviews })}</p>
    </>
  );
}

/** FSRS weights fitted to the learner's own reviews: fit, the figures against the defaults, and the way back. */
export function ReviewFitCard() {
  const t = useT();
  const locale = useLocale();
  const [stored, setStored] = useState<StoredReviewParameters | null>(null);
  const [result, setResult] = useState<ReviewFitResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    desktopApi
      .getReviewParameters()
      .then((p) => alive && setStored(p))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const fit = async () => {
    setBusy(true);
    setError(null);
    try {
      const r = await desktopApi.fitReviewParameters();
      setResult(r);
      setFittedWeights(r.used ? r.weights : null);
      setStored(r.used ? await desktopApi.getReviewParameters() : null);
    } catch (e) {
      setError(translateError(e, locale));
    } finally {
      setBusy(false);
    }
  };

  const reset = async () => {
    setError(null);
    try {
      await desktopApi.resetReviewParameters();
      setFittedWeights(null);
      setStored(null);
      setResult(null);
    } catch (e) {
      setError(translateError(e, locale));
    }
  };

  const weights = result?.fitted ? result.weights : stored?.weights;
  const date = stored ? new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric" }).format(new Date(stored.fittedAt * 1000)) : "";

  return (
    <div className="stats-card stats-wide" data-testid="review-fit">
      <h3>{t("按你的复习调整的记忆模型")}</h3>
      <p className="muted">{t("复习按 FSRS 的 21 个参数安排。有至少 {min} 次可评分的复习后，可以按你自己的记录拟合它们；只有在留出的复习上预测得更准时才会使用。", { min: result?.minReviews ?? MIN_REVIEWS })}</p>
      <p data-testid="review-fit-status">
        <strong>{stored ? t("正在使用拟合的参数（{date}，{count} 次复习）", { date, count: stored.reviews }) : t("正在使用默认参数")}</strong>
      </p>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {result && !result.enough && (
        <p data-testid="review-fit-verdict">{t("复习还不够：现有 {count} 次可评分的复习，至少需要 {min} 次。默认参数保持不变。", { count: result.reviews, min: result.minReviews })}</p>
      )}
      {result?.fitted && (
        <>
          <Figures defaults={result.defaults} fitted={result.fitted} />
          <p data-testid="review-fit-verdict">{result.used ? t("拟合的参数预测得更准，今后按它们安排复习。") : t("拟合的参数没有更准，继续使用默认参数。")}</p>
        </>
      )}
      {!result && stored && <Figures defaults={stored.defaults} fitted={stored.fitted} />}
      {weights && (
        <details>
          <summary>{t("查看 21 个参数")}</summary>
          <table className="stats-table" data-testid="review-fit-weights">
            <thead>
              <tr>
                <th />
                <td>{t("默认")}</td>
                <td>{t("拟合")}</td>
              </tr>
            </thead>
            <tbody>
              {weights.map((w, i) => (
                <tr key={i}>
                  <th>w{i}</th>
                  <td>{FSRS_WEIGHTS[i]!.toFixed(4)}</td>
                  <td>{w.toFixed(4)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      )}
      <div className="stats-actions">
        <button type="button" className="button primary" onClick={fit} disabled={busy || !desktopApi.nativeAvailable} data-testid="review-fit-run">
          {busy ? t("正在拟合…") : t("按我的复习拟合")}
        </button>
        {stored && (
          <button type="button" className="button" onClick={reset} data-testid="review-fit-reset">
            {t("恢复默认参数")}
          </button>
        )}
      </div>
    </div>
  );
}
