// The player window's first two service calls, started by the page's boot while the player's own
// code is still loading, so that the first render can already hand the media element its source.
import type { DesktopApi } from '../../api/desktopApi';
import type { RuntimeInfo, VideoItem } from '../../api/types';
import { type Settling, settling } from '../../lib/settling';

export interface PlayerStart {
  videoId: string;
  runtime: Settling<RuntimeInfo>;
  video: Settling<VideoItem | null>;
}

let pending: PlayerStart | null = null;

/** Starts the runtime and video calls for the window's first video (native side only). */
export function startPlayerData(api: Pick<DesktopApi, 'nativeAvailable' | 'getRuntimeInfo' | 'getVideo'>, videoId: string): void {
  if (!api.nativeAvailable || !videoId) return;
  pending = { videoId, runtime: settling(api.getRuntimeInfo()), video: settling(api.getVideo(videoId)) };
}

/** The started calls for this video, once; null when none were started for it. */
export function takePlayerStart(videoId: string): PlayerStart | null {
  const p = pending;
  pending = null;
  return p && p.videoId === videoId ? p : null;
}
