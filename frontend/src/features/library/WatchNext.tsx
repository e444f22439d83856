import type { VideoComprehension, VideoItem } from '../../api/types';
import type { TFunction } from '../../i18n';
import { VideoCard } from './VideoCard';

/** Videos to watch next: the most lines with one unknown word, among those holding words due for review. */
export function WatchNext(props: {
  videos: readonly VideoItem[];
  figures: ReadonlyMap<string, VideoComprehension>;
  bridgeUrl: string;
  coverWidth: number;
  t: TFunction;
  progress: Record<string, { ratio: number } | undefined>;
  onOpen: (v: VideoItem) => void;
  onMenu: (v: VideoItem, x: number, y: number) => void;
}) {
  const { t } = props;
  if (props.videos.length === 0) return null;
  return (
    <div className="lib-section watch-next" data-testid="watch-next">
      <div className="lib-section-head">
        <h3 title={t('含有待复习单词的视频中，只有一个生词的字幕行最多的几个。')}>{t('接下来看')}</h3>
      </div>
      <div className="card-grid">
        {props.videos.map((v) => (
          <VideoCard
            key={v.videoId}
            video={v}
            bridgeUrl={props.bridgeUrl}
            coverWidth={props.coverWidth}
            t={t}
            translating={false}
            ratio={props.progress[v.videoId]?.ratio ?? 0}
            figures={props.figures.get(v.videoId)}
            onOpen={props.onOpen}
            onMenu={props.onMenu}
          />
        ))}
      </div>
    </div>
  );
}
