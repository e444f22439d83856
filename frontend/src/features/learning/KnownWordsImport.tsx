import { useMemo, useState } from "react";
import { translateError, useLocale, useT } from "../../i18n";
import { notifyLocalVocabularyChange, vocabularyStore } from "../vocabulary";
import { parseWordList, wordsOfField } from "./wordList";
import "./learning.css";

/** "Import known words": a plain list, a CSV or a flashcard text export, with the field to take. */
export function KnownWordsImport() {
  const t = useT();
  const locale = useLocale();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [field, setField] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const list = useMemo(() => parseWordList(text), [text]);
  const words = useMemo(() => wordsOfField(list, Math.min(field, Math.max(0, list.sample.length - 1))), [list, field]);
  const already = useMemo(() => {
    const known = new Set(vocabularyStore.list().filter((e) => e.status === "known").map((e) => e.normalizedWord));
    return words.filter((w) => known.has(w)).length;
  }, [words]);

  const close = () => {
    setOpen(false);
    setText("");
    setField(0);
    setError(null);
  };
  const readFile = async (file: File | undefined) => {
    if (!file) return;
    setError(null);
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
            <textarea className="text-field" rows={6} value={text} aria-label={t("或粘贴到这里")} placeholder={t("或粘贴到这里")} onChange={(e) => setText(e.target.value)} />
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
