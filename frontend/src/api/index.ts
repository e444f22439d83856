import { createDesktopApi, detectMode } from './desktopApi';
import { nativeTransport } from './transport';
import { buildShowcaseData, showcaseResponder, type ShowcaseData } from './showcase';
import { coverUrl, dictionaryPackageUrl, mediaUrl, subtitlesUrl } from './bridgeUrls';

export * from './types';
export { operations, fullEnqueueRequest, playerWindowFlags, currentTranslationTarget } from './operations';
export type { OperationName, OpArgs, OpResult, AnkiExportOptions, AnkiPackageResult, AnkiPushResult, ExplainLineRequest, WordMeeting, WordMoment } from './operations';
export { createDesktopApi, dispatchNativeEvent, holdNativeEvents, takeHeldEvents, NATIVE_UNAVAILABLE } from './desktopApi';
export type { ApiMode, DesktopApi, EventHandlers } from './desktopApi';
export { windowOps, hasNativeShell, NATIVE_EVENT } from './transport';
export { methodId, fnv1a32 } from './fnv';

const mode = detectMode();

/** The demonstration data set, only in showcase mode. */
export const showcaseData: ShowcaseData | null = mode === 'showcase' ? buildShowcaseData() : null;

/** The one desktop API object shared by every screen. */
export const desktopApi = createDesktopApi(
  mode,
  mode === 'native' ? nativeTransport() : null,
  showcaseData ? showcaseResponder(showcaseData) : undefined,
);

export const isShowcase = mode === 'showcase';

/** Bridge URL builders; `base` is `RuntimeInfo.bridgeUrl`. Covers are generated pictures in showcase mode. */
export const bridgeUrls = {
  media: mediaUrl,
  cover: (base: string, videoId: string, title = '', width = 0) => coverUrl(base, videoId, isShowcase, title, width),
  subtitles: subtitlesUrl,
  dictionary: dictionaryPackageUrl,
};

export const subscribeEvents = desktopApi.subscribeEvents;
