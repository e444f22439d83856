import type { DesktopApi } from '../../api/desktopApi';
import type { VideoItem } from '../../api/types';
import { useLocale, useT } from '../../i18n';
import { onArrowKeys } from '../../lib/a11y';
import { HTML_LANG } from '../../lib/languages';
import { formatTime } from '../../lib/subtitles';
import { SpeakerIcon, dictionary, pronounce } from '../lookup';
import type { Comprehension, StatusIndex } from '../learning';
import type { VocabularyEntry } from '../vocabulary';
import { hasGeneratedTrack, trackLabel } from './logic';
import { LanguageOffer } from './LanguageOffer';
import { RunStatus } from './RunStatus';
import { StylePanel } from './StylePanel';
import type { SubtitleStyle } from './style';
import { Transcript, type TranscriptFollow } from './Transcript';
import type { Subtitles } from './useSubtitles';
import type { LookupTarget } from './useWordLookup';

export type SidebarTab = 'subs' | 'words' | 'style';

/** The sidebar: the transcript with its track choice, the video's saved words, the caption style. */
export function PlayerSidebar(props: {
  tab: SidebarTab;
  setTab: (tab: SidebarTab) => void;
  video: VideoItem | null;
  subs: Subtitles;
  cueIdx: number;
  loopIdx: number | null;
  style: SubtitleStyle;
  setStyle: (s: SubtitleStyle) => void;
  statuses: StatusIndex;
  comprehension: Comprehension;
  words: VocabularyEntry[];
  follow: TranscriptFollow;
  actionError: string | null;
  /** A transcription stopped on a language other than English: go on in it, or stop. */
  languageOffer?: { language: string; goOn: () => void; stop: () => void } | null;
  /** What a finished import or translation did. */
  actionDone: string | null;
  busy: 'whisper' | 'import' | 'translate' | null;
  canAct: boolean;
  /** For the run status (progress and Cancel) of the video's translation or transcription. */
  api?: DesktopApi;
  transcribe: () => void;
  translate: () => void;
  importSubtitle: () => void;
  jumpToCue: (i: number) => void;
  openWord: (target: LookupTarget) => void;
  playFrom: (time: number) => void;
}) {
  const t = useT();
  const { tab, setTab, subs, video, words, busy } = props;
  const offer = props.languageOffer;
  const { cues, tracks, chosen } = subs;
  const label = (l: { key: string } | { text: string }) => ('key' in l ? t(l.key) : l.text);
  const disabled = busy !== null || !props.canAct || subs.live !== null;
  const pending = subs.live && subs.live.percent !== null ? t('转写中… {percent}%', { percent: subs.live.percent }) : undefined;
  return (
    <aside className="player-sidebar" data-testid="player-sidebar" aria-label={t('字幕与单词面板')}>
      <div className="side-tabs" role="tablist" aria-label={t('字幕与单词面板')} onKeyDown={(e) => onArrowKeys(e, 'tab', { vertical: false })}>
        {(
          [
            ['subs', t('字幕'), cues.length],
            ['words', t('单词'), words.length],
            ['style', t('样式'), null],
          ] as const
        ).map(([id, name, count]) => (
          <button
            key={id}
            id={`side-tab-${id}`}
            role="tab"
            data-tab={id}
            aria-selected={tab === id}
            aria-controls="side-panel"
            tabIndex={tab === id ? 0 : -1}
            onClick={() => setTab(id)}
          >
            {name} {count !== null && <span className="muted">{count}</span>}
          </button>
        ))}
      </div>
      {props.api && video && <RunStatus api={props.api} videoId={video.videoId} busy={busy} />}
      {props.actionError && (
        <div className="player-action-error" role="alert">
          {props.actionError}
        </div>
      )}
      {offer && (
        <LanguageOffer
          className="player-action-error"
          testId="player"
          language={offer.language}
          goOn={offer.goOn}
          stop={offer.stop}
          disabled={disabled}
        />
      )}
      {props.actionDone && (
        <div className="player-action-done" role="status" data-testid="player-action-done">
          {props.actionDone}
        </div>
      )}
      {tab === 'subs' && (
        <div className="side-body" id="side-panel" role="tabpanel" aria-labelledby="side-tab-subs">
          <div className="track-strip">
            {tracks.length > 1 ? (
              tracks.map((tr) => (
                <button key={tr.fileName} className={'pill' + (chosen?.fileName === tr.fileName ? ' on' : '')} aria-pressed={chosen?.fileName === tr.fileName} onClick={() => subs.pickTrack(tr.fileName)}>
                  {label(trackLabel(tr, video))}
                </button>
              ))
            ) : chosen ? (
              <span className="muted">{label(trackLabel(chosen, video))}</span>
            ) : null}
            <span className="spacer" />
            {cues.length > 0 && (
              <button className="button small" disabled={disabled} onClick={props.importSubtitle}>
                {t('导入字幕')}
              </button>
            )}
            {cues.length > 0 && !hasGeneratedTrack(video) && (
              <button className="button small" disabled={disabled} onClick={props.transcribe}>
                {busy === 'whisper' ? t('正在生成字幕…') : 'Whisper AI'}
              </button>
            )}
            {cues.length > 0 && (
              <button className="button small" data-testid="player-translate" disabled={disabled} onClick={props.translate}>
                {busy === 'translate' ? t('正在翻译…') : t('翻译字幕（AI）')}
              </button>
            )}
          </div>
          {cues.length > 0 && props.comprehension.tokens > 0 && (
            <div className="comprehension muted" data-testid="comprehension" title={t('字幕中你认识的词所占比例、不认识的不同词数，以及恰好只有一个生词的字幕行数。')}>
              {t('认识 {percent}%', { percent: Math.floor(props.comprehension.knownShare * 100) })} · {t('{count} 个生词', { count: props.comprehension.unknownWords })} ·{' '}
              {t('{count} 行 i+1', { count: props.comprehension.iPlusOneLines })}
            </div>
          )}
          {pending && cues.length === 0 ? (
            <p className="muted side-empty" data-testid="transcript-pending">
              {pending}
            </p>
          ) : subs.loading && cues.length === 0 ? (
            <p className="muted side-empty">{t('正在加载英文字幕…')}</p>
          ) : cues.length === 0 ? (
            <div className="side-empty" data-testid="subs-missing">
              <MissingEnglish
                other={subs.secondary.length > 0 ? subs.secondaryLanguage : ''}
                busy={busy}
                canAct={props.canAct}
                transcribe={props.transcribe}
                importSubtitle={props.importSubtitle}
              />
            </div>
          ) : (
            <Transcript
              cues={cues}
              prepared={subs.prepared}
              cueIdx={props.cueIdx}
              loopIdx={props.loopIdx}
              style={props.style}
              statuses={props.statuses}
              follow={props.follow}
              listRef={props.follow.listRef}
              onJump={props.jumpToCue}
              pending={pending}
            />
          )}
          {!props.follow.following && cues.length > 0 && (
            <button className="button small back-to-current" data-testid="back-to-current" onClick={() => props.follow.setFollowing(true)}>
              {t('回到当前句')}
            </button>
          )}
        </div>
      )}
      {tab === 'words' && (
        <div className="side-body words-list" id="side-panel" role="tabpanel" aria-labelledby="side-tab-words">
          {words.length === 0 ? (
            <p className="muted side-empty">{t('你从字幕中保存的单词会按时间顺序显示在这里')}</p>
          ) : (
            words.map((e) => (
              <div key={e.normalizedWord} className="word-row" data-testid="player-word-row">
                <div className="word-row-head">
                  <button
                    className="word-link"
                    lang="en"
                    // A keyboard press (no pointer detail) moves focus into the popover.
                    onClick={(ev) => props.openWord({ text: e.word, key: e.normalizedWord, sentence: e.sourceText ?? '', time: e.videoTime ?? null, anchor: null, viaKeys: ev.detail === 0 })}
                  >
                    {e.word}
                  </button>
                  <button className="icon-button small" title={t('发音')} aria-label={t('发音')} onClick={() => pronounce(e.word, 'us')}>
                    <SpeakerIcon />
                  </button>
                  {e.videoTime != null && (
                    <button className="button small" onClick={() => props.playFrom(e.videoTime!)}>
                      {formatTime(e.videoTime)}
                    </button>
                  )}
                </div>
                {e.meanings[0] && (
                  <div className="word-meaning" lang={HTML_LANG[dictionary.getMode() as keyof typeof HTML_LANG]}>
                    {e.meanings[0]}
                  </div>
                )}
                {e.sourceText && (
                  <div className="word-sentence muted" lang="en">
                    {e.sourceText}
                  </div>
                )}
              </div>
            ))
          )}
        </div>
      )}
      {tab === 'style' && (
        <div id="side-panel" role="tabpanel" aria-labelledby="side-tab-style" className="side-panel-style">
          <StylePanel style={props.style} onChange={props.setStyle} />
        </div>
      )}
    </aside>
  );
}

/** The name of a language code in the interface language ("zh-Hans" → "Chinese (Simplified)"). */
function languageName(code: string, locale: string): string {
  try {
    return new Intl.DisplayNames([locale], { type: 'language' }).of(code) || code;
  } catch {
    return code;
  }
}

/**
 * A video without English subtitles: says so, names the track shown instead, and offers the two
 * ways to get English ones (speech recognition, a subtitle file).
 */
export function MissingEnglish(props: {
  /** The language of the track shown instead, or empty. */
  other: string;
  busy: 'whisper' | 'import' | 'translate' | null;
  canAct: boolean;
  transcribe: () => void;
  importSubtitle: () => void;
}) {
  const t = useT();
  const locale = useLocale();
  const disabled = props.busy !== null || !props.canAct;
  return (
    <>
      <p className="muted">{t('该视频没有本地英文字幕')}</p>
      {props.other && <p className="muted small">{t('正在显示{language}字幕。', { language: languageName(props.other, locale) })}</p>}
      <p className="muted small">{t('可用语音识别（Whisper）生成英文字幕，或导入 SRT / WebVTT 字幕文件。')}</p>
      <span className="missing-actions">
        <button className="button primary small" data-testid="subs-missing-generate" disabled={disabled} onClick={props.transcribe}>
          {props.busy === 'whisper' ? t('正在生成字幕…') : t('生成英文字幕')}
        </button>
        <button className="button small" data-testid="subs-missing-import" disabled={disabled} onClick={props.importSubtitle}>
          {t('导入字幕')}
        </button>
      </span>
    </>
  );
}
