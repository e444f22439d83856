import { useMemo, useState } from "react";
import { desktopApi } from "../../api";
import type { PickedAnkiPackage } from "../../api/types";
import { translateError, useLocale, useT } from "../../i18n";
import { notifyLocalVocabularyChange, vocabularyStore } from "../vocabulary";
import { parseWordList, wordsOfField } from "./wordList";
import "./learning.css";

/** "Import known words": a plain list, a CSV, a flashcard text export or package, with the field to take. */
export function KnownWordsImport() {
  const t = useT();
  const locale = useLocale();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [field, setField] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  // A picked package, the chosen "note type:field" and that field's texts, which stand in for the text.
  const [pkg, setPkg] = useState<PickedAnkiPackage | null>(null);
  const [pkgChoice, setPkgChoice] = useState("");
  const [pkgTexts, setPkgTexts] = useState<string[] | null>(null);
  const list = useMemo(() => (pkgTexts ? { sample: pkgTexts.slice(0, 1), rows: pkgTexts.map((v) => [v]) } : parseWordList(text)), [text, pkgTexts]);
  const words = useMemo(() => wordsOfField(list, Math.min(field, Math.max(0, list.sample.length - 1))), [list, field]);
  const already = useMemo(() => {
    const known = new Set(vocabularyStore.list().filter((e) => e.status === "known").map((e) => e.normalizedWord));
    return words.filter((w) => known.has(w)).length;
  }, [words]);

  const clearPackage = () => {
    setPkg(null);
    setPkgChoice("");
    setPkgTexts(null);
  };
  const close = () => {
    setOpen(false);
    setText("");
    setField(0);
    setError(null);
    clearPackage();
  };
  const readField = async (p: PickedAnkiPackage, choice: string) => {
    const [type, index] = choice.split(":").map(Number);
    setPkgChoice(choice);
    setError(null);
    try {
      setPkgTexts(await desktopApi.readAnkiPackageField(p.package, type!, index!));
      setField(0);
    } catch (e) {
      setError(translateError(e, locale));
    }
  };
  const pickPackage = async () => {
    setError(null);
    try {
      const p = await desktopApi.pickAnkiPackage();
      if (!p) return;
      setText("");
      setPkg(p);
      const first = p.noteTypes[0];
      // The first field of the note type with the most notes: most often the word itself.
      if (first) await readField(p, `${first.id}:0`);
    } catch (e) {
      clearPackage();
      setError(translateError(e, locale));
    }
  };
  const readFile = async (file: File | undefined) => {
    if (!file) return;
    setError(null);
    clearPackage();
    try {
      setText(await file.text());
      setField(0);
    } catch (e) {
      setError(translateError(e, locale));
    }
  };
  const apply = () => {
    setError(null);
    try {
      const r = vocabularyStore.markKnownWords(words, Date.now());
      notifyLocalVocabularyChange();
      setDone(t("已将 {count} 个词标为已认识", { count: r.added + r.marked }));
      close();
    } catch (e) {
      setError(translateError(e, locale));
    }
  };

  return (
    <>
      <button className="button" data-testid="import-known" onClick={() => (setDone(null), setOpen(true))}>
        {t("导入已认识的词")}
      </button>
      {done && (
        <span className="muted" role="status" data-testid="import-known-done">
          {done}
        </span>
      )}
      {open && (
        <div className="known-import-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
          <div className="known-import" role="dialog" aria-modal="true" aria-label={t("导入已认识的词")} data-testid="import-known-dialog">
            <h3>{t("导入已认识的词")}</h3>
            <p className="muted">{t("每行一个词的列表、CSV，或卡片软件导出的纯文本（制表符分隔）。")}</p>
            <input type="file" accept=".txt,.csv,.tsv,text/plain,text/csv" aria-label={t("选择文件")} onChange={(e) => void readFile(e.target.files?.[0])} />
            {desktopApi.nativeAvailable && (
              <button className="button" data-testid="import-known-apkg" onClick={() => void pickPackage()}>
                {t("从 Anki 包导入（.apkg）…")}
              </button>
            )}
            {pkg && (
              <label className="known-import-row">
                <span>{t("笔记类型与字段")}</span>
                <select className="text-field" data-testid="import-known-apkg-field" value={pkgChoice} onChange={(e) => void readField(pkg, e.target.value)}>
                  {pkg.noteTypes.flatMap((nt) =>
                    nt.fields.map((f, i) => (
                      <option key={`${nt.id}:${i}`} value={`${nt.id}:${i}`}>
                        {t("{type} · {field}（{count} 条笔记）", { type: nt.name, field: f, count: nt.notes })}
                      </option>
                    )),
                  )}
                </select>
              </label>
            )}
            <textarea
              className="text-field"
              rows={6}
              value={pkgTexts ? pkgTexts.slice(0, 50).join("\n") : text}
              readOnly={pkgTexts !== null}
              aria-label={t("或粘贴到这里")}
              placeholder={t("或粘贴到这里")}
              onChange={(e) => setText(e.target.value)}
            />
            {list.sample.length > 1 && (
              <label className="known-import-row">
                <span>{t("单词所在的字段")}</span>
                <select className="text-field" data-testid="import-known-field" value={field} onChange={(e) => setField(Number(e.target.value))}>
                  {list.sample.map((f, i) => (
                    <option key={i} value={i}>
                      {i + 1}: {f.slice(0, 30)}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <p data-testid="import-known-preview">
              {t("将把 {count} 个词标为已认识", { count: words.length - already })}
              {already > 0 && <span className="muted"> · {t("{count} 个已是已认识", { count: already })}</span>}
            </p>
            {words.length > 0 && <p className="muted known-import-sample">{words.slice(0, 12).join(", ")}{words.length > 12 ? "…" : ""}</p>}
            {error && (
              <p className="vocab-error" role="alert">
                {error}
              </p>
            )}
            <div className="known-import-actions">
              <button className="button" onClick={close}>
                {t("取消")}
              </button>
              <button className="button primary" data-testid="import-known-apply" disabled={words.length - already <= 0} onClick={apply}>
                {t("标为已认识")}
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
