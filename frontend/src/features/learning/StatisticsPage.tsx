import { useMemo, useState } from "react";
import { translateError, useLocale, useT } from "../../i18n";
import { readDesiredRetention, writeDesiredRetention } from "../../lib/settings";
import { relativeLoad } from "./retention";
import { useVocabulary, useVocabularyShellBridge } from "../vocabulary";
import { statistics } from "./stats";
import { ReviewFitCard } from "./ReviewFitCard";
import "./learning.css";

const DAY = 86_400_000;

function level(n: number, max: number): number {
  if (n <= 0) return 0;
  return Math.min(4, 1 + Math.floor((n / Math.max(1, max)) * 3.999));
}

function formatDuration(ms: number, t: ReturnType<typeof useT>): string {
  const minutes = Math.round(ms / 60_000);
  if (minutes < 60) return t("{count} 分钟", { count: minutes });
  return t("{hours} 小时 {minutes} 分钟", { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

/** Bars of equal width for a short series, with the value as each bar's title. */
function Bars({ values, title, testId }: { values: number[]; title: (v: number, i: number) => string; testId: string }) {
  const max = Math.max(1, ...values);
  return (
    <div className="stats-bars" data-testid={testId}>
      {values.map((v, i) => (
        <div key={i} className="stats-bar-col" title={title(v, i)}>
          <div className="stats-bar" style={{ height: `${(v / max) * 100}%` }} />
        </div>
      ))}
    </div>
  );
}

/** Statistics of the learner's reviews and words, from the stored review history. */
export default function StatisticsPage() {
  const t = useT();
  const locale = useLocale();
  const entries = useVocabulary();
  const [error, setError] = useState<string | null>(null);
  useVocabularyShellBridge((e) => setError(translateError(e, locale)));
  const [now] = useState(() => Date.now());
  const [retention, setRetention] = useState(readDesiredRetention);
  const s = useMemo(() => statistics(entries, now), [entries, now]);
  const dateFmt = useMemo(() => new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric" }), [locale]);
  const maxDay = Math.max(0, ...s.reviewsPerDay);
  const weeks = Math.ceil(s.reviewsPerDay.length / 7);
  const dayDate = (i: number) => new Date(s.heatmapStart + i * DAY + 12 * 3_600_000);

  return (
    <section className="page stats-page" data-testid="statistics-page">
      <h2 className="page-title">{t("统计")}</h2>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <div className="stats-grid">
        <div className="stats-card stats-wide">
          <h3>{t("每日复习")}</h3>
          <p className="muted">{t("过去一年共复习 {count} 次", { count: s.reviewsPerDay.reduce((a, b) => a + b, 0) })}</p>
          <div className="stats-heatmap" data-testid="stats-heatmap" style={{ gridTemplateColumns: `repeat(${weeks}, 1fr)` }}>
            {s.reviewsPerDay.map((n, i) => (
              <span
                key={i}
                className={`stats-cell l${level(n, maxDay)}`}
                style={{ gridColumn: Math.floor(i / 7) + 1, gridRow: (i % 7) + 1 }}
                title={`${dateFmt.format(dayDate(i))}: ${t("{count} 次复习", { count: n })}`}
              />
            ))}
          </div>
        </div>

        <div className="stats-card">
          <h3>{t("按间隔的真实记忆率")}</h3>
          <p className="muted">{t("再次见到一个词时没有选“忘记”的比例，按距上次复习的天数分组。")}</p>
          <table className="stats-table" data-testid="stats-retention">
            <tbody>
              {s.retention.map((b) => (
                <tr key={b.label}>
                  <th>{b.label}</th>
                  <td>{b.reviews ? `${Math.round((b.passed / b.reviews) * 100)}%` : "—"}</td>
                  <td className="muted">{t("{count} 次复习", { count: b.reviews })}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>

        <div className="stats-card">
          <h3>{t("已认识的词")}</h3>
          <p className="muted">{t("现在 {count} 个，过去一年每周一点", { count: s.knownOverTime[s.knownOverTime.length - 1] ?? 0 })}</p>
          <Bars values={s.knownOverTime} testId="stats-known" title={(v, i) => `${dateFmt.format(new Date(now - (52 - i) * 7 * DAY))}: ${v}`} />
        </div>

        <div className="stats-card">
          <h3>{t("未来 30 天的复习量")}</h3>
          <p className="muted">{t("今天到期 {count} 个（含逾期）", { count: s.dueForecast[0] ?? 0 })}</p>
          <Bars values={s.dueForecast} testId="stats-forecast" title={(v, i) => `${dateFmt.format(new Date(now + i * DAY))}: ${v}`} />
        </div>

        <div className="stats-card">
          <h3>{t("期望记忆率")}</h3>
          <label className="stats-retention-setting">
            <input
              type="range"
              min={70}
              max={97}
              step={1}
              value={Math.round(retention * 100)}
              data-testid="desired-retention"
              aria-label={t("期望记忆率")}
              onChange={(e) => {
                const r = Number(e.target.value) / 100;
                setRetention(r);
                writeDesiredRetention(r);
              }}
            />
            <strong>{Math.round(retention * 100)}%</strong>
          </label>
          <p className="muted" data-testid="desired-retention-load">
            {t("每天的复习量约为 90% 时的 {ratio} 倍；复习时约有 {percent}% 的词会想不起来。", {
              ratio: relativeLoad(retention).toLocaleString(locale, { maximumFractionDigits: 1 }),
              percent: Math.round((1 - retention) * 100),
            })}
          </p>
        </div>

        <ReviewFitCard />

        <div className="stats-card">
          <h3>{t("复习用时")}</h3>
          <p data-testid="stats-time">
            {t("近 30 天")}: <strong>{formatDuration(s.timeSpent.last30Days, t)}</strong>
            <br />
            {t("全部时间")}: <strong>{formatDuration(s.timeSpent.total, t)}</strong>
          </p>
          <p className="muted">{t("按复习记录之间的间隔估计：相隔 5 分钟以上算新的一轮。")}</p>
        </div>
      </div>
    </section>
  );
}
