/** What a video's source address says about where it came from. */

/** The host of a web address, lower-cased and without "www."; empty for local files and anything else. */
export function webHost(url: string | undefined | null): string {
  if (!url || !/^https?:\/\//i.test(url)) return '';
  try {
    return new URL(url).hostname.replace(/^www\./i, '').toLowerCase();
  } catch {
    return '';
  }
}

const YOUTUBE_HOSTS = /(^|\.)(youtube\.com|youtu\.be|youtube-nocookie\.com)$/;

export const isYouTubeHost = (host: string) => YOUTUBE_HOSTS.test(host);
