// The lookup's other videos of the library through the real native core (tests/harness): a second
// video whose track says the clicked word is listed with its line, and a click asks the player to
// open that video there. Exports `tests` for run.mjs; skipped without a harness binary.
import assert from 'node:assert/strict';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { generateMedia, harnessBinary, openPlayerWindow, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const OTHER_ID = 'vid_abcdefabcdef';
const OTHER_SRT = `1
00:00:01,000 --> 00:00:03,000
Turn the music down.

2
00:00:05,000 --> 00:00:08,000
The music of the night.
`;

test('the lookup lists another library video that says the word, and opens it at that line', async (browser, base) => {
  if (!harnessBinary()) {
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const media = await generateMedia();
  // The second video sits in the library folder beside the first when the core starts.
  const prepareData = async (data) => {
    const folder = path.join(data, '..', 'library', `Night music [${OTHER_ID}]`);
    await mkdir(folder, { recursive: true });
    await copyFile(path.join(media, 'video.mp4'), path.join(folder, 'video.mp4'));
    await writeFile(path.join(folder, 'video.en.srt'), OTHER_SRT);
    const rec = videoRecord({
      videoId: OTHER_ID,
      title: 'Night music',
      sourceUrl: 'https://example.org/talks/2',
      folderPath: folder,
      mediaPath: path.join(folder, 'video.mp4'),
      coverPath: '',
      subtitles: [{ language: 'en', fileName: 'video.en.srt', path: path.join(folder, 'video.en.srt'), format: 'srt' }],
    });
    await writeFile(path.join(folder, 'item.json'), JSON.stringify(rec, null, 2));
  };
  const { page, errors, close } = await openPlayerWindow(browser, base, { prepareData });
  await page.waitForSelector('.cue-row');
  await page.evaluate(() => (document.querySelector('video').currentTime = 4.9));
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === 'Don’t stop the music now.');
  await page.click('[data-word="music"]');
  await page.waitForSelector('[data-testid=lookup-meeting]', { timeout: 10000 });
  const items = await page.$$eval('[data-testid=lookup-meeting]', (els) => els.map((e) => [e.dataset.videoId, e.textContent]));
  assert.deepEqual(items, [[OTHER_ID, 'Night music · 0:01Turn the music down.']], 'only the other video, at its first line with the word');

  await page.click('[data-testid=lookup-meeting]');
  await page.waitForFunction((id) => window.__calls.some((c) => c.name === 'OpenPlayerWindow' && c.args[0] === id), OTHER_ID);
  const startAt = await page.evaluate(() => JSON.parse(localStorage.getItem('lumaread.desktop.playerStartAt.v1')));
  assert.equal(startAt.videoId, OTHER_ID);
  assert.ok(Math.abs(startAt.sec - 0.7) < 1e-9, `a little before the line, at ${startAt.sec}`);
  assert.equal(await page.$('[data-testid=lookup-popover]'), null, 'the lookup closed');
  assert.deepEqual(errors, []);
  await close();
});
