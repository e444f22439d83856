import { useMemo, useState } from "react";
import { currentTranslationTarget, desktopApi } from "../../api";
import { translateError, useLocale, useT } from "../../i18n";
import { Icon } from "../../shell/icons";
import type { VocabularyEntry } from "./types";

type Done =
  | { kind: "package"; path: string; cards: number; clips: number }
  | { kind: "push"; added: number; duplicates: number; clips: number }
  | { kind: "file"; path: string };

/** The words an export covers: the given keys, else every saved word or those of one video. */
export function exportKeys(entries: VocabularyEntry[], keys: string[] | null, videoUrl: string): string[] {
  if (keys) return keys;
  return entries.filter((e) => (e.status === "saved" || e.status === "known") && (!videoUrl || e.videoUrl === videoUrl)).map((e) => e.normalizedWord);
}

/** The videos words were saved from, by URL, with a title to show. */
export function exportVideos(entries: VocabularyEntry[]): Array<{ url: string; title: string; count: number }> {
  const by = new Map<string, { url: string; title: string; count: number }>();
  for (const e of entries) {
    if (!e.videoUrl) continue;
    const v = by.get(e.videoUrl) ?? { url: e.videoUrl, title: e.videoTitle || e.videoUrl, count: 0 };
    v.count += 1;
    by.set(e.videoUrl, v);
  }
  return [...by.values()].sort((a, b) => a.title.localeCompare(b.title));
}

/**
 * Export to Anki (a package, or a push to a running Anki) for one word, a selection or the saved
 * words of one video; the whole vocabulary as CSV or JSON.
 */
export function ExportDialog(props: { entries: VocabularyEntry[]; keys: string[] | null; onClose: () => void }) {
  const t = useT();
  const locale = useLocale();
  const [videoUrl, setVideoUrl] = useState("");
  const [deck, setDeck] = useState("Lumaread");
  const [busy, setBusy] = useState<string | null>(null);
  const [done, setDone] = useState<Done | null>(null);
  const [error, setError] = useState<string | null>(null);
  const videos = useMemo(() => exportVideos(props.entries), [props.entries]);
  const keys = exportKeys(props.entries, props.keys, videoUrl);
  const options = { translationLanguage: currentTranslationTarget(), deckName: deck.trim() || "Lumaread" };

  const go = async (what: string, work: () => Promise<Done>) => {
    setBusy(what);
    setError(null);
    setDone(null);
    try {
      setDone(await work());
    } catch (e) {
      setError(translateError(e, locale));
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="word-details-backdrop" onClick={props.onClose}>
      <div className="word-details export-dialog" role="dialog" aria-modal="true" aria-label={t("导出")} data-testid="export-dialog" onClick={(ev) => ev.stopPropagation()}>
        <div className="word-details-head">
          <h2>{t("导出")}</h2>
          <button className="icon-button" aria-label={t("关闭")} title={t("关闭")} onClick={props.onClose}>
            <Icon name="close" />
          </button>
        </div>
        <h3>{t("Anki 卡片")}</h3>
        <p className="muted">{t("每张卡片带有单词、释义、标出单词的句子、句子的译文，以及从本地视频截取的句子音频和画面。")}</p>
        {props.keys === null ? (
          <label className="export-row">
            <span>{t("单词")}</span>
            <select className="text-field" data-testid="export-video" value={videoUrl} onChange={(e) => setVideoUrl(e.target.value)}>
              <option value="">{t("全部已收藏的单词")}</option>
              {videos.map((v) => (
                <option key={v.url} value={v.url}>
                  {`${v.title} (${v.count})`}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <label className="export-row">
          <span>{t("牌组")}</span>
          <input className="text-field" data-testid="export-deck" value={deck} maxLength={100} onChange={(e) => setDeck(e.target.value)} />
        </label>
        <p className="muted" data-testid="export-count">{t("{count} 张卡片", { count: keys.length })}</p>
        <div className="word-details-actions">
          <button
            className="button primary"
            data-testid="export-apkg"
            disabled={!!busy || !keys.length}
            onClick={() =>
              void go("package", async () => {
                const r = await desktopApi.exportAnkiPackage(keys, options);
                return { kind: "package", path: r.path, cards: r.cards, clips: r.clips };
              })
            }
          >
            {busy === "package" ? t("正在导出…") : t("导出 Anki 卡包（.apkg）")}
          </button>
          <button
            className="button"
            data-testid="export-push"
            disabled={!!busy || !keys.length}
            onClick={() =>
              void go("push", async () => {
                const r = await desktopApi.pushToAnki(keys, options);
                return { kind: "push", added: r.added, duplicates: r.duplicates, clips: r.clips };
              })
            }
          >
            {busy === "push" ? t("正在发送到 Anki…") : t("发送到正在运行的 Anki")}
          </button>
        </div>
        <h3>{t("整个词汇表")}</h3>
        <p className="muted">{t("普通文件，任何程序都能打开。")}</p>
        <div className="word-details-actions">
          {(["csv", "json"] as const).map((format) => (
            <button
              key={format}
              className="button"
              data-testid={`export-${format}`}
              disabled={!!busy}
              onClick={() =>
                void go(format, async () => {
                  const r = await desktopApi.exportVocabularyFile(format);
                  return { kind: "file", path: r.path };
                })
              }
            >
              {format === "csv" ? t("导出 CSV") : t("导出 JSON")}
            </button>
          ))}
        </div>
        {error && (
          <div className="vocab-error" role="alert" data-testid="export-error">
            {error}
          </div>
        )}
        {done && (
          <div className="export-done" role="status" data-testid="export-done">
            {done.kind === "package" && <p>{t("已导出 {count} 张卡片，其中 {clips} 张带有音频。", { count: done.cards, clips: done.clips })}</p>}
            {done.kind === "push" && (
              <p>
                {t("已添加到 Anki：{count} 张卡片。", { count: done.added })}
                {done.duplicates > 0 ? ` ${t("{count} 张已在 Anki 中。", { count: done.duplicates })}` : ""}
              </p>
            )}
            {done.kind !== "push" && (
              <>
                <p className="muted export-path">{done.path}</p>
                <div className="word-details-actions">
                  <button className="button" onClick={() => void desktopApi.openExportedFile(done.path).catch((e) => setError(translateError(e, locale)))}>
                    {done.kind === "package" ? t("用 Anki 打开") : t("打开")}
                  </button>
                  <button className="button" onClick={() => void desktopApi.openExportFolder().catch((e) => setError(translateError(e, locale)))}>
                    {t("打开所在文件夹")}
                  </button>
                </div>
              </>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
