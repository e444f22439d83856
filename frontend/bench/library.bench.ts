// The library screen's work over a library of 5,000 videos, each of which a change of order or of
// the list redoes: the video order in each of its sorts and the "From Vocabulary" groups of 20,000
// saved words, beside parsing the whole list's JSON (what its answer costs the page). Each stays
// well under the 50 ms a keystroke or click may take.
// Run: npx vitest bench --run bench/library.bench.ts
import { bench, describe } from "vitest";
import type { VideoItem } from "../src/api/types";
import { sortGroups, sortVideos, vocabularyGroups } from "../src/features/library/logic";
import type { VocabularyEntry } from "../src/features/vocabulary/types";

const N = 5000;
const videos: VideoItem[] = Array.from({ length: N }, (_, i) => {
  const id = `vid_${String(i).padStart(12, "0")}`;
  const folder = `/home/u/Movies/视频.lumaread/A video about something interesting number ${i} [${id}]`;
  return {
    videoId: id, sourceUrl: `https://www.youtube.com/watch?v=${id.slice(0, 11)}`, title: `A video about something interesting number ${(i * 7919) % N}`,
    channel: "Some Channel", durationSec: 600 + ((i * 31) % 3000), thumbnailUrl: "", coverPath: `${folder}/cover.jpg`, folderPath: folder,
    mediaPath: `${folder}/video.mp4`, mediaSize: 1e6 + ((i * 104729) % 1e9), videoCodec: "h264", audioCodec: "aac",
    createdAt: 1_700_000_000_000 + ((i * 7) % N) * 1000, updatedAt: 1_700_000_000_000 + i * 1000,
  };
});
const text = JSON.stringify(videos);
// Words from 2,000 videos, half of them in the library.
const entries = Array.from({ length: 20000 }, (_, i) => ({
  normalizedWord: `w${i}`, word: `w${i}`, status: "saved", meanings: ["n. a meaning"], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 2 + i,
  videoUrl: i % 2 ? `https://www.youtube.com/watch?v=${videos[i % 1000]!.videoId.slice(0, 11)}` : `https://www.youtube.com/watch?v=other${String(i % 1000).padStart(6, "0")}`,
  videoTitle: `Video ${i % 1000}`, nextReviewAt: i % 3 ? 0 : 5,
})) as unknown as VocabularyEntry[];
const share = (v: VideoItem) => (v.durationSec % 100) / 100;
const isDue = (e: VocabularyEntry) => (e.nextReviewAt ?? 0) <= 1;
console.log(`library: ${N} videos, ${(text.length / 1e6).toFixed(1)} MB of JSON; ${entries.length} words`);

describe("library of 5,000 videos", () => {
  bench("reference: parse the whole list's JSON", () => {
    JSON.parse(text);
  });
  for (const by of ["recent", "title", "duration", "size", "known"] as const) {
    bench(`order by ${by}`, () => {
      sortVideos(videos, by, "desc", share);
    });
  }
  bench('"From Vocabulary" groups of 20,000 words, sorted', () => {
    sortGroups(vocabularyGroups(entries, videos, [], isDue), "words", "desc");
  });
});
