// Matching a saved word's video with the library, and the video platform's ids.
import type { VideoItem } from "../../api/types";

const YT_ID = /^[A-Za-z0-9_-]{11}$/;

/** The video-platform id of a watch, short or embed URL; null for other addresses. */
export function platformVideoId(url: string | undefined): string | null {
  if (!url) return null;
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  const host = u.hostname.replace(/^(www\.|m\.|music\.)/, "");
  let id: string | null = null;
  if (host === "youtu.be") id = u.pathname.slice(1).split("/")[0];
  else if (host === "youtube.com" || host === "youtube-nocookie.com") {
    if (u.pathname === "/watch") id = u.searchParams.get("v");
    else {
      const m = /^\/(?:shorts|embed|live|v)\/([^/?#]+)/.exec(u.pathname);
      id = m ? m[1] : null;
    }
  }
  return id && YT_ID.test(id) ? id : null;
}

export function isAbsoluteWebUrl(url: string | undefined): boolean {
  if (!url) return false;
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:";
  } catch {
    return false;
  }
}

export function findLibraryVideo(videos: readonly VideoItem[], videoUrl: string | undefined): VideoItem | null {
  if (!videoUrl) return null;
  const id = platformVideoId(videoUrl);
  return videos.find((v) => v.sourceUrl === videoUrl || (id !== null && (v.videoId === id || platformVideoId(v.sourceUrl) === id))) ?? null;
}

export function platformThumbnail(id: string): string {
  return `https://i.ytimg.com/vi/${id}/hqdefault.jpg`;
}
