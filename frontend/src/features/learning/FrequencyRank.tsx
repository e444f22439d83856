import { useLocale, useT } from "../../i18n";
import { useFrequencyRank } from "./frequency";

/** "No. 1,234 in spoken English" for the first of the keys the frequency list has. */
export function FrequencyRank({ keys }: { keys: string[] }) {
  const t = useT();
  const locale = useLocale();
  const rank = useFrequencyRank(...keys);
  if (rank === null) return null;
  return (
    <div className="lookup-rank muted" data-testid="lookup-rank" title={t("在影视字幕语料中按出现次数的排名（1 为最常用）。")}>
      {t("口语词频第 {rank} 位", { rank: rank.toLocaleString(locale) })}
    </div>
  );
}
