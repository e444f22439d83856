import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { translateError, useLocale, useT } from "../../i18n";
import { FrequencyRank, KnownWordsImport, PlacementTest } from "../learning";
import { useShell } from "../../shell/context";
import { SpeakerIcon, attributions, dictionary, meaningSections, modeOfDictionaryLanguage, normalizeWord, pronounce, useDictionaryRevision } from "../lookup";
import { LicensesNote } from "../licenses";
import { requestReview } from "./reviewRequest";
import { notifyLocalVocabularyChange, useVocabulary, vocabularyStore } from "./instance";
import { useVocabularyShellBridge } from "./useShellBridge";
import { rowStatus, tabCounts, wordsPageList, type FilterTab, type SortOrder } from "./list";
import type { VocabularyEntry } from "./types";
import { MarkedSentence } from "./MarkedSentence";
import { ExportDialog } from "./ExportDialog";
import { useWindowedRows } from "./windowing";
import { findLibraryVideo, isAbsoluteWebUrl, platformThumbnail, platformVideoId } from "./video";
import "./vocabulary.css";
import { Icon } from "../../shell/icons";
import { onArrowKeys, useModalFocus } from "../../lib/a11y";
import { HTML_LANG } from "../../lib/languages";

/** Fixed height of a row plus the gap below it; rows are placed at multiples of it. */
export const ROW_STRIDE = 88;
const ROW_GAP = 6;
const TABS: Array<[FilterTab, string]> = [
  ["all", "全部"],
  ["due", "待复习"],
  ["learning", "学习中"],
  ["mastered", "已掌握"],
];
const ORDERS: Array<[SortOrder, string]> = [
  ["due", "到期优先"],
  ["recent", "最近添加"],
  ["lapsed", "遗忘最多"],
];

function formatVideoTime(sec: number): string {
  const s = Math.max(0, Math.floor(sec));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}

export function VocabularyPage() {
  const t = useT();
  const locale = useLocale();
  const shell = useShell();
  const entries = useVocabulary();
  useDictionaryRevision();
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<FilterTab>("all");
  const [filter, setFilter] = useState("");
  const [order, setOrder] = useState<SortOrder>("due");
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const lastClicked = useRef<string | null>(null);
  const [detailKey, setDetailKey] = useState<string | null>(null);
  // undefined: closed; null: every saved word (or one video's); else these keys.
  const [exporting, setExporting] = useState<string[] | null | undefined>(undefined);
  const now = shell.now;

  useVocabularyShellBridge((e) => setError(translateError(e, locale)));

  const run = useCallback(
    (fn: () => void) => {
      setError(null);
      try {
        fn();
        notifyLocalVocabularyChange();
      } catch (e) {
        setError(translateError(e, locale));
      }
    },
    [locale],
  );

  const counts = useMemo(() => tabCounts(entries, now), [entries, now]);
  const rows = useMemo(() => wordsPageList(entries, tab, filter, order, now), [entries, tab, filter, order, now]);
  const { listRef, range } = useWindowedRows(rows.length, ROW_STRIDE);

  const detail = detailKey ? entries.find((e) => e.normalizedWord === detailKey) ?? null : null;

  // Escape: details, then selection mode, then the lookup text.
  useEffect(() => {
    if (shell.reviewOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (exporting !== undefined) setExporting(undefined);
      else if (detailKey) setDetailKey(null);
      else if (selecting) {
        setSelecting(false);
        setSelected(new Set());
      } else if (shell.lookupQuery) shell.setLookupQuery("");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [detailKey, selecting, shell, exporting]);

  const startReview = (keys?: string[]) => {
    requestReview(keys ?? null);
    setDetailKey(null);
    shell.setReviewOpen(true);
  };

  // Row handlers read the latest state through a ref so that memoised rows keep stable props.
  const latest = useRef({ selecting, selected, rows });
  latest.current = { selecting, selected, rows };
  const onRowClick = useCallback((e: ReactMouseEvent, key: string) => {
    const { selecting, selected, rows } = latest.current;
    if (!selecting) {
      setDetailKey(key);
      return;
    }
    const next = new Set(selected);
    const state = !next.has(key);
    if (e.shiftKey && lastClicked.current) {
      const keys = rows.map((r) => r.normalizedWord);
      const a = keys.indexOf(lastClicked.current);
      const b = keys.indexOf(key);
      if (a >= 0 && b >= 0) {
        for (let i = Math.min(a, b); i <= Math.max(a, b); i++) {
          if (state) next.add(keys[i]);
          else next.delete(keys[i]);
        }
      }
    }
    if (state) next.add(key);
    else next.delete(key);
    lastClicked.current = key;
    setSelected(next);
  }, []);
  const onToggleKnown = useCallback((key: string) => run(() => vocabularyStore.toggleKnown(key, Date.now())), [run]);
  const onDelete = useCallback((key: string) => run(() => vocabularyStore.remove(key)), [run]);

  const visibleRows = rows.slice(range.start, range.end);
  const selectedKeys = useMemo(() => {
    const present = new Set(entries.map((e) => e.normalizedWord));
    return [...selected].filter((k) => present.has(k));
  }, [entries, selected]);

  return (
    <div className="vocab-page" data-testid="vocabulary-page">
      <LookupPanel query={shell.lookupQuery} entries={entries} onError={setError} run={run} />
      {error && (
        <div className="vocab-error" role="alert">
          {error}
        </div>
      )}
      <div className="vocab-controls">
        <div className="vocab-tabs" role="tablist" aria-label={t("单词")} onKeyDown={(e) => onArrowKeys(e, "tab", { vertical: false })}>
          {TABS.map(([id, label]) => (
            <button key={id} role="tab" aria-selected={tab === id} tabIndex={tab === id ? 0 : -1} className={`vocab-tab${tab === id ? " active" : ""}`} data-testid={`tab-${id}`} onClick={() => setTab(id)}>
              {t(label)} <span className="vocab-tab-count">{counts[id]}</span>
            </button>
          ))}
        </div>
        <input className="text-field vocab-filter" type="search" value={filter} placeholder={t("筛选词汇")} aria-label={t("筛选词汇")} onChange={(e) => setFilter(e.target.value)} />
        <select className="text-field" aria-label={t("排序方式")} title={t("排序方式")} value={order} onChange={(e) => setOrder(e.target.value as SortOrder)}>
          {ORDERS.map(([id, label]) => (
            <option key={id} value={id}>
              {t(label)}
            </option>
          ))}
        </select>
        {!selecting ? (
          <button className="button" data-testid="select-mode" onClick={() => setSelecting(true)}>
            {t("选择")}
          </button>
        ) : null}
        {!selecting && <PlacementTest />}
        {!selecting && <KnownWordsImport />}
        <button className="button" data-testid="open-export" disabled={!entries.length} onClick={() => setExporting(null)}>
          {t("导出")}
        </button>
      </div>
      {selecting && (
        <div className="vocab-selection-bar" data-testid="selection-bar">
          <button className="button" onClick={() => setSelected(new Set(rows.map((r) => r.normalizedWord)))}>
            {t("全选")}
          </button>
          <button className="button" onClick={() => setSelected(new Set())}>
            {t("清除")}
          </button>
          <span className="vocab-selected-count">{t("已选 {count} 个", { count: selectedKeys.length })}</span>
          <button className="button primary" disabled={!selectedKeys.length} onClick={() => startReview(selectedKeys)}>
            {t("复习所选（{count}）", { count: selectedKeys.length })}
          </button>
          <button className="button" data-testid="export-selected" disabled={!selectedKeys.length} onClick={() => setExporting(selectedKeys)}>
            {t("导出到 Anki（{count}）", { count: selectedKeys.length })}
          </button>
          <button className="button" disabled={!selectedKeys.length} onClick={() => run(() => vocabularyStore.markKnownMany(selectedKeys, Date.now()))}>
            {t("标为已掌握")}
          </button>
          <button
            className="button danger"
            disabled={!selectedKeys.length}
            onClick={() =>
              run(() => {
                vocabularyStore.removeMany(selectedKeys);
                setSelected(new Set());
              })
            }
          >
            {t("删除")}
          </button>
          <button
            className="button"
            onClick={() => {
              setSelecting(false);
              setSelected(new Set());
            }}
          >
            {t("完成")}
          </button>
        </div>
      )}
      <ul
        className="vocab-list"
        data-testid="vocab-list"
        data-count={rows.length}
        // the filter text the rows reflect; the speed tests wait for it
        data-filter={filter}
        ref={(el) => {
          listRef.current = el;
        }}
        style={{ height: rows.length * ROW_STRIDE }}
      >
        {visibleRows.map((e, i) => (
          <WordRow
            key={e.normalizedWord}
            entry={e}
            top={(range.start + i) * ROW_STRIDE}
            now={now}
            selecting={selecting}
            checked={selected.has(e.normalizedWord)}
            onClick={onRowClick}
            onToggleKnown={onToggleKnown}
            onDelete={onDelete}
          />
        ))}
      </ul>
      {rows.length === 0 && <p className="muted vocab-empty">{entries.length ? t("没有匹配的单词") : t("还没有保存的单词")}</p>}
      <footer className="vocab-footer" data-testid="dictionary-attribution">
        {t("词典数据")}:{" "}
        {attributions.map((a, i) => (
          <span key={a.name}>
            {i > 0 && " · "}
            <a href={a.providerUrl} target="_blank" rel="noreferrer">
              {a.name}
            </a>{" "}
            (
            <a href={a.licenseUrl} target="_blank" rel="noreferrer">
              {a.licenseName}
            </a>
            )
          </span>
        ))}
        {" · "}
        <LicensesNote />
      </footer>
      {detail && (
        <WordDetails
          entry={detail}
          now={now}
          onClose={() => setDetailKey(null)}
          onReview={() => startReview([detail.normalizedWord])}
          onToggleKnown={() => run(() => vocabularyStore.toggleKnown(detail.normalizedWord, Date.now()))}
          onDelete={() =>
            run(() => {
              vocabularyStore.remove(detail.normalizedWord);
              setDetailKey(null);
            })
          }
          onExport={() => {
            setDetailKey(null);
            setExporting([detail.normalizedWord]);
          }}
        />
      )}
      {exporting !== undefined && (
        <ExportDialog entries={entries} keys={exporting} onClose={() => setExporting(undefined)} />
      )}
    </div>
  );
}

const WordRow = memo(function WordRow(props: {
  entry: VocabularyEntry;
  top: number;
  now: number;
  selecting: boolean;
  checked: boolean;
  onClick: (e: ReactMouseEvent, key: string) => void;
  onToggleKnown: (key: string) => void;
  onDelete: (key: string) => void;
}) {
  const t = useT();
  const { entry: e } = props;
  const status = rowStatus(e, props.now);
  const stop = (fn: () => void) => (ev: ReactMouseEvent) => {
    ev.stopPropagation();
    fn();
  };
  return (
    <li
      className={`vocab-row${props.checked ? " checked" : ""}`}
      data-testid="vocab-row"
      data-word={e.normalizedWord}
      style={{ top: props.top, height: ROW_STRIDE - ROW_GAP }}
      onClick={(ev) => props.onClick(ev, e.normalizedWord)}
    >
      {props.selecting && <input type="checkbox" className="vocab-check" checked={props.checked} readOnly aria-label={e.word} />}
      <div className="vocab-row-main">
        <div className="vocab-row-head">
          {/* The row's keyboard stop: its click reaches the row (details, or selection). */}
          <button type="button" className="vocab-word" data-testid="vocab-open" lang="en">
            {e.word}
          </button>
          <button className="icon-button vocab-speak" title={t("发音")} aria-label={t("发音")} onClick={stop(() => pronounce(e.word))}>
            <SpeakerIcon />
          </button>
          <span className={`vocab-status status-${e.status}`} data-testid="row-status">
            {t(status.key, status.count !== undefined ? { count: status.count } : undefined)}
          </span>
        </div>
        <div className="vocab-meanings" lang={HTML_LANG[dictionary.getMode() as keyof typeof HTML_LANG]}>
          {e.meanings.slice(0, 2).join("；")}
        </div>
        <div className="vocab-row-source muted">
          {e.sourceText && (
            <span className="vocab-sentence" lang="en">
              {e.sourceText}
            </span>
          )}
          {e.videoTitle && <span className="vocab-video">{e.videoTitle}</span>}
        </div>
      </div>
      {!props.selecting && (
        <div className="vocab-row-actions">
          <button className="button small" onClick={stop(() => props.onToggleKnown(e.normalizedWord))}>
            {e.status === "known" ? t("标为学习中") : t("标为已掌握")}
          </button>
          <button className="button small danger" onClick={stop(() => props.onDelete(e.normalizedWord))}>
            {t("删除")}
          </button>
        </div>
      )}
    </li>
  );
});

function LookupPanel(props: { query: string; entries: VocabularyEntry[]; onError: (e: string | null) => void; run: (fn: () => void) => void }) {
  const t = useT();
  const key = normalizeWord(props.query);
  const mode = dictionary.getMode();
  useEffect(() => {
    if (key && (mode === "ja" || mode === "ko")) void dictionary.requestRemoteLookup(props.query, mode);
  }, [key, mode, props.query]);
  if (!key) return null;
  const combined = dictionary.lookupCombined(props.query, mode);
  const headword = combined ? combined.word : props.query.trim();
  const saveKey = normalizeWord(headword);
  const saved = props.entries.some((e) => e.normalizedWord === saveKey);
  const toggle = () =>
    props.run(() => {
      if (saved) vocabularyStore.remove(saveKey);
      else vocabularyStore.add(headword, combined ? { meanings: combined.primary.meanings, dictionaryAttribution: combined.primary.attribution } : {});
    });
  const loading = !combined && (mode === "zh" || mode === "en" || !dictionary.isEnglishLoaded()) && !dictionary.isEnglishLoaded();
  return (
    <section className="lookup-panel" data-testid="lookup-panel">
      {combined ? (
        <>
          <div className="lookup-head">
            {combined.primary.form && <span className="muted">{combined.primary.form} →</span>}
            <span className="lookup-word" data-testid="lookup-headword" lang="en">
              {combined.word}
            </span>
            {combined.primary.expansion && <span className="muted">= {combined.primary.expansion}</span>}
            <button className="icon-button" title={t("发音")} aria-label={t("发音")} onClick={() => pronounce(combined.word)}>
              <SpeakerIcon />
            </button>
            <button className={`button${saved ? "" : " primary"}`} data-testid="lookup-save" aria-pressed={saved} onClick={toggle}>
              {saved ? t("已收藏") : t("收藏")}
            </button>
          </div>
          <FrequencyRank keys={[key, saveKey]} />
          {dictionary.orderedResults(combined, mode).map((r) => (
            <ul className="lookup-meanings" key={r.language} data-language={r.language} lang={HTML_LANG[modeOfDictionaryLanguage(r.language) ?? "en"]}>
              {meaningSections([r], Infinity).flatMap((section, j) => [
                ...(section.title ? [<li key={`t${j}`} className="muted lookup-section-title">{section.title}</li>] : []),
                ...section.meanings.map((m, i) => <li key={`${j}-${i}`}>{m}</li>),
              ])}
            </ul>
          ))}
        </>
      ) : loading ? (
        <p className="muted">{t("正在加载词典…")}</p>
      ) : (
        <div className="lookup-missing">
          <span>
            “{props.query.trim()}”{t(" 不在离线词典中")}
          </span>
          <button className="button" data-testid="lookup-save-anyway" onClick={toggle}>
            {saved ? t("已收藏") : t("仍然保存")}
          </button>
        </div>
      )}
    </section>
  );
}

function WordDetails(props: { entry: VocabularyEntry; now: number; onClose: () => void; onReview: () => void; onToggleKnown: () => void; onDelete: () => void; onExport: () => void }) {
  const t = useT();
  const shell = useShell();
  const e = props.entry;
  const mode = dictionary.getMode();
  const combined = dictionary.lookupCombined(e.word, mode);
  const fresh = combined ? dictionary.orderedResults(combined, mode).flatMap((r) => r.meanings) : [];
  const meanings = (fresh.length ? fresh : e.meanings).slice(0, 5);
  const reviews = e.reviewState?.reps ?? e.successfulReviewCount ?? 0;
  const lapses = e.reviewState?.lapses ?? 0;
  const status = rowStatus(e, props.now);
  const video = findLibraryVideo(shell.state.videos, e.videoUrl);
  const canDownload = !video && isAbsoluteWebUrl(e.videoUrl);
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog);
  return (
    <div className="word-details-backdrop" onClick={props.onClose}>
      <div ref={dialog} className="word-details" role="dialog" aria-modal="true" aria-labelledby="word-details-title" data-testid="word-details" onClick={(ev) => ev.stopPropagation()}>
        <div className="word-details-head">
          <h2 id="word-details-title" lang="en">{e.word}</h2>
          <button className="button small" onClick={() => pronounce(e.word, "us")}>
            <SpeakerIcon /> {t("美音")}
          </button>
          <button className="button small" onClick={() => pronounce(e.word, "uk")}>
            <SpeakerIcon /> {t("英音")}
          </button>
          <button className="icon-button" aria-label={t("关闭")} title={t("关闭")} onClick={props.onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div className="word-details-meta">
          <span className={`vocab-status status-${e.status}`}>{t(status.key, status.count !== undefined ? { count: status.count } : undefined)}</span>
          <span>{t("{count} 次复习", { count: reviews })}</span>
          {lapses > 0 && <span>{t("{count} 次遗忘", { count: lapses })}</span>}
        </div>
        <ul className="lookup-meanings" lang={HTML_LANG[mode as keyof typeof HTML_LANG] ?? undefined}>
          {meanings.map((m, i) => (
            <li key={i}>{m}</li>
          ))}
        </ul>
        {e.sourceText && (
          <p className="word-details-sentence" lang="en">
            <MarkedSentence text={e.sourceText} word={e.word} />
          </p>
        )}
        {e.videoTitle && (
          <p className="muted">
            {e.videoTitle}
            {e.videoTime ? ` · ${formatVideoTime(e.videoTime)}` : ""}
          </p>
        )}
        <div className="word-details-actions">
          {video ? (
            <button className="button" data-testid="word-play-video" onClick={() => void shell.openPlayer(video.videoId, e.videoTime ?? 0)}>
              {t("播放视频")}
            </button>
          ) : canDownload ? (
            <button
              className="button"
              onClick={() => {
                const id = platformVideoId(e.videoUrl);
                shell.setPendingDownload({ url: e.videoUrl!, title: e.videoTitle ?? "", channel: e.videoChannelName ?? "", thumbnailUrl: id ? platformThumbnail(id) : "" });
                shell.navigate("library");
              }}
            >
              {t("下载视频")}
            </button>
          ) : null}
          <button className="button primary" onClick={props.onReview}>
            {t("复习这个词")}
          </button>
          <button className="button" onClick={props.onToggleKnown}>
            {e.status === "known" ? t("标为学习中") : t("标为已掌握")}
          </button>
          <button className="button" data-testid="export-word" onClick={props.onExport}>
            {t("导出到 Anki")}
          </button>
          <button className="button danger" onClick={props.onDelete}>
            {t("删除")}
          </button>
        </div>
      </div>
    </div>
  );
}

export default VocabularyPage;
