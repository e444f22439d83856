import { memo, useState } from 'react';
import { bridgeUrls } from '../../api';
import type { TranscribeProgress, VideoComprehension, VideoItem } from '../../api/types';
import type { DesktopApi } from '../../api/desktopApi';
import type { Locale, TFunction } from '../../i18n';
import { useVideoRuns } from '../../lib/runs';
import { durationLabel } from './logic';
import { RunBadge } from './RunBadge';
import { webHost } from '../../lib/sourceUrl';

/** A library video: cover, duration, work in progress or the watched share. */
export const VideoCard = memo(function VideoCard(props: {
  video: VideoItem;
  bridgeUrl: string;
  /** Device pixels the cover is drawn at; 0 before the grid is measured. */
  coverWidth: number;
  t: TFunction;
  waiting?: { percent: number };
  transcribe?: TranscribeProgress;
  translating: boolean;
  /** Why the last transcription failed, translated; shown with a Retry. */
  failure?: string;
  onRetryTranscribe?: (v: VideoItem) => void;
  ratio: number;
  /** Translation runs (progress, Cancel, Retry) and Cancel of a transcription. */
  api?: DesktopApi;
  locale?: Locale;
  /** What the learner knows of the video's English track, once counted. */
  figures?: VideoComprehension;
  onOpen: (v: VideoItem) => void;
  onMenu: (v: VideoItem, x: number, y: number) => void;
}) {
  const { video: v, t } = props;
  const [coverFailed, setCoverFailed] = useState(false);
  const translateRun = useVideoRuns(v.videoId)?.translate;
  const cover = props.bridgeUrl && props.coverWidth > 0 ? bridgeUrls.cover(props.bridgeUrl, v.videoId, v.title, props.coverWidth) : '';
  let badge: string | null = null;
  const pctText = (p: number) => {
    const r = Math.min(100, Math.round(p || 0));
    return r > 0 ? ` ${r}%` : '';
  };
  if (props.waiting) badge = t('正在下载模型…') + pctText(props.waiting.percent);
  else if (props.transcribe?.stage === 'queued') badge = t('等待其他任务完成…');
  else if (props.transcribe?.stage === 'downloading_model') badge = t('正在下载模型…') + pctText(props.transcribe.percent);
  else if (props.transcribe) badge = t('正在生成字幕…') + pctText(props.transcribe.percent);
  else if (props.translating && !(props.api && translateRun)) badge = t('正在翻译…');
  const run = props.api ? (
    <RunBadge api={props.api} videoId={v.videoId} t={t} locale={props.locale ?? 'en'} transcribing={Boolean(props.transcribe && props.transcribe.stage !== 'downloading_model')} />
  ) : null;
  return (
    <div
      className="lib-card video-card"
      data-testid="video-card"
      data-video-id={v.videoId}
      onClick={() => props.onOpen(v)}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(v, e.clientX, e.clientY);
      }}
    >
      {/* The keyboard's way in: one stop that opens the video; the menu has its own button beside it. */}
      <div
        className="card-open"
        role="button"
        tabIndex={0}
        data-testid="video-open"
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            props.onOpen(v);
          }
        }}
      >
      <div className="cover">
        {cover && !coverFailed && <img src={cover} alt="" loading="lazy" onError={() => setCoverFailed(true)} />}
        {v.durationSec > 0 && <span className="duration">{durationLabel(v.durationSec)}</span>}
        {badge && (
          <span className="badge processing" data-testid="video-badge">
            {badge}
          </span>
        )}
        {run}
        {!badge && !translateRun && props.ratio > 0.01 && (
          <div className="watch-bar">
            <div style={{ width: `${Math.max(3, props.ratio * 100)}%` }} />
          </div>
        )}
      </div>
      <div className="card-title" title={v.title}>
        {v.title || v.videoId}
      </div>
      {/* A web download without a channel names its site; only a file from this computer is a local video. */}
      <div className="card-sub muted">{v.channel || webHost(v.sourceUrl) || t('本地视频')}</div>
      {props.figures && props.figures.tokens > 0 && (
        <div className="card-figures muted" data-testid="video-figures" title={t('字幕中你认识的词所占比例、不认识的不同词数，以及恰好只有一个生词的字幕行数。')}>
          {t('认识 {percent}%', { percent: Math.floor((props.figures.knownTokens / props.figures.tokens) * 100) })} · {t('{count} 个生词', { count: props.figures.unknownWords })} ·{' '}
          {t('{count} 行 i+1', { count: props.figures.iPlusOneLines })}
        </div>
      )}
      </div>
      <button
        type="button"
        className="corner-button card-more"
        data-testid="video-more"
        aria-haspopup="menu"
        aria-label={t('更多操作')}
        title={t('更多操作')}
        onClick={(e) => {
          e.stopPropagation();
          const r = e.currentTarget.getBoundingClientRect();
          props.onMenu(v, r.left, r.bottom + 4);
        }}
        onKeyDown={(e) => e.stopPropagation()}
      >
        ⋯
      </button>
      {props.failure !== undefined && !badge && (
        <div className="card-failure" data-testid="video-transcribe-failure" title={props.failure}>
          <span className="card-failure-text">
            {t('未生成字幕')}
            {props.failure ? `: ${props.failure}` : ''}
          </span>
          {props.onRetryTranscribe && (
            <button
              className="button small"
              onClick={(e) => {
                e.stopPropagation();
                props.onRetryTranscribe?.(v);
              }}
              onKeyDown={(e) => e.stopPropagation()}
            >
              {t('重试')}
            </button>
          )}
        </div>
      )}
    </div>
  );
});
