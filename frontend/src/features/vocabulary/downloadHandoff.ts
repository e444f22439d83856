// "Download video" from the word details: the shell carries only the URL to the library's
// download dialog; the rest of what the saved word knows about its video waits here.
// Kept apart from the words page so the dialog can read it without loading that page.

export interface DownloadDetails {
  url: string;
  title: string;
  channel: string;
  /** The platform's standard thumbnail for a recognised video id, else empty. */
  thumbnailUrl: string;
}

/** The details of the last request; read-only outside this module (see `takePendingDownloadDetails`). */
export let pendingDownloadDetails: DownloadDetails | null = null;

export function setPendingDownloadDetails(details: DownloadDetails | null): void {
  pendingDownloadDetails = details;
}

/**
 * The details left for `url`, handed out once. Details left for another URL are stale (the user
 * pasted a different link since) and are dropped.
 */
export function takePendingDownloadDetails(url: string): DownloadDetails | null {
  const d = pendingDownloadDetails;
  pendingDownloadDetails = null;
  return d && d.url === url.trim() ? d : null;
}
