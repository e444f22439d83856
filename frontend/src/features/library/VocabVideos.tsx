import { useState } from 'react';
import { useT } from '../../i18n';
import { type SortDir, type VocabVideosSort, readVocabVideosCollapsed, readVocabVideosSort, readVocabVideosSortDir } from '../../lib/settings';
import { STORAGE_KEYS, writeRaw } from '../../lib/storage';
import { useWindowedGrid } from './grid';
import type { DownloadTarget, VocabGroup } from './logic';
import { SortMenu } from './SortMenu';

const VOCAB_SORT_LABELS: Record<VocabVideosSort, string> = { words: '单词最多', due: '待复习最多', recent: '最近保存' };

/** The sort of the "from the vocabulary" section, kept across sessions. */
export function useVocabVideosSort() {
  const [sort, setSort] = useState<VocabVideosSort>(readVocabVideosSort);
  const [dir, setDir] = useState<SortDir>(readVocabVideosSortDir);
  const change = (v: VocabVideosSort, d: SortDir) => {
    setSort(v);
    setDir(d);
    writeRaw(STORAGE_KEYS.vocabVideosSort, v);
    writeRaw(STORAGE_KEYS.vocabVideosSortDir, d);
  };
  return { sort, dir, change };
}

/** Videos that saved words came from and that are not in the library: one click offers the download. */
export function VocabVideos(props: {
  groups: readonly VocabGroup[];
  sort: ReturnType<typeof useVocabVideosSort>;
  canDownload: boolean;
  onDownload: (target: DownloadTarget) => void;
}) {
  const t = useT();
  const [collapsed, setCollapsed] = useState(readVocabVideosCollapsed);
  const { groups, sort } = props;
  // Tens of thousands of saved words can come from hundreds of videos: only the rows in view are drawn.
  const { gridRef, win } = useWindowedGrid(collapsed ? 0 : groups.length);
  return (
    <div className="lib-section" data-testid="vocab-videos">
      <div className="lib-section-head">
        <button
          className="collapse-toggle"
          aria-expanded={!collapsed}
          onClick={() => {
            setCollapsed(!collapsed);
            writeRaw(STORAGE_KEYS.vocabVideosCollapsed, String(!collapsed));
          }}
        >
          <span className={'chevron' + (collapsed ? ' collapsed' : '')}>▾</span>
          <h2>{t('来自生词本')}</h2>
          <span className="muted">{groups.length}</span>
        </button>
        {!collapsed && <SortMenu t={t} testId="vocab-sort" options={VOCAB_SORT_LABELS} value={sort.sort} dir={sort.dir} onChange={sort.change} />}
      </div>
      {!collapsed && (
        <div
          className="card-grid"
          ref={gridRef}
          style={win.padTop || win.padBottom ? { paddingTop: win.padTop, paddingBottom: win.padBottom } : undefined}
        >
          {groups.slice(win.start, win.end).map((g) => (
            <button
              key={g.key}
              className="lib-card vocab-card"
              data-testid="vocab-video-card"
              disabled={!props.canDownload}
              onClick={() => props.onDownload({ url: g.url, title: g.title, channel: g.channel, thumbnailUrl: g.thumbnailUrl })}
            >
              <div className="cover">
                {g.thumbnailUrl ? <img src={g.thumbnailUrl} alt="" loading="lazy" /> : <span className="cover-placeholder">{g.host}</span>}
                <span className="badge">{t('{count} 个单词', { count: g.words })}</span>
                <span className="download-mark" aria-hidden="true">
                  ↓
                </span>
              </div>
              <div className="card-title" title={g.title}>
                {g.title}
              </div>
              <div className="card-sub muted">{g.channel || g.host}</div>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
