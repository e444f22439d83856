// Listening drills in the player window (headless Chromium against the native core without
// windows when it is built, else the bridge stand-in), over the generated 12 s video whose lines
// are 0.2–2.0, 2.3–4.4, 4.7–7.0 and 7.3–11.5 s. Exports `tests` for run.mjs.
import assert from 'node:assert/strict';
import { openPlayerWindow } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

async function openPlayer(browser, base, storage = {}) {
  const { page, errors, close } = await openPlayerWindow(browser, base, { storage });
  await page.waitForSelector('.cue-row');
  const video = (fn, arg) => page.evaluate(fn, arg);
  return {
    page,
    errors,
    at: (s) => video((t) => (document.querySelector('video').currentTime = t), s),
    time: () => video(() => document.querySelector('video').currentTime),
    paused: () => video(() => document.querySelector('video').paused),
    rate: () => video(() => document.querySelector('video').playbackRate),
    play: () => video(() => document.querySelector('video').play()),
    waitPaused: () => page.waitForFunction(() => document.querySelector('video').paused, null, { timeout: 12000, polling: 50 }),
    caption: () => video(() => document.querySelector('[data-testid=caption-primary]')?.textContent ?? null),
    close,
  };
}

/** Counts seeks back to near `start` from here on. */
const countReplays = (page, start) =>
  page.evaluate((s) => {
    window.__replays = 0;
    document.querySelector('video').addEventListener('seeking', (e) => {
      if (Math.abs(e.target.currentTime - s) < 0.05) window.__replays++;
    });
  }, start);

test('pauses at the end of each line, and repeats a line the chosen number of times first', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await page.keyboard.press('p');
  await p.at(0.6);
  await p.play();
  await p.waitPaused();
  const t1 = await p.time();
  assert.ok(t1 > 1.85 && t1 <= 2.0, `paused at the end of the first line, at ${t1}`);
  assert.equal(await p.caption(), 'Hello from New York!');
  // Stored for the next video and the next window.
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lumaread.desktop.listeningDrills.v1'))), {
    autoPause: true,
    repeat: 1,
    blind: false,
  });

  await page.keyboard.press('n'); // ×2
  assert.match(await page.textContent('[data-testid=drill-repeat]'), /×2/);
  await p.at(2.3);
  // The seek made here is over (its events fired) before replays are counted.
  await page.waitForFunction(() => !document.querySelector('video').seeking);
  await page.waitForTimeout(100);
  await countReplays(page, 2.3);
  await p.play();
  await p.waitPaused();
  const t2 = await p.time();
  assert.ok(t2 > 4.25 && t2 <= 4.4, `paused at the end of the second line, at ${t2}`);
  assert.equal(await page.evaluate(() => window.__replays), 1, 'the line played twice');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('plays one line slower, then the rate comes back', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await p.at(1.0);
  await page.keyboard.press('v');
  await page.waitForFunction(() => !document.querySelector('video').paused);
  assert.equal(await p.rate(), 0.75);
  assert.ok((await p.time()) < 0.6, 'from the start of the line');
  await page.waitForFunction(() => document.querySelector('video').currentTime > 2.05, null, { timeout: 8000 });
  assert.equal(await p.rate(), 1);
  assert.equal(await p.paused(), false, 'without auto-pause the video goes on');
  await p.close();
});

test('blind mode hides a line until it has played or is revealed', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await page.keyboard.press('b');
  await p.at(4.8);
  await p.play();
  await page.waitForSelector('[data-testid=caption-hidden]');
  assert.equal(await p.caption(), null);
  await page.keyboard.press('h');
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === 'Don’t stop the music now.');
  // The next line is hidden until it has played once; afterwards it shows.
  await page.waitForFunction(() => document.querySelector('video').currentTime > 7.5, null, { timeout: 8000 });
  assert.equal(await p.caption(), null);
  await page.waitForFunction(() => document.querySelector('video').currentTime > 11.6, null, { timeout: 8000 });
  await page.evaluate(() => document.querySelector('video').pause());
  await p.at(8.0);
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === 'Every good story ends.');
  await p.close();
});

test('dictation waits at the line end and compares what was typed word by word', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await page.keyboard.press('d');
  await page.waitForSelector('[data-testid=dictation-panel]');
  await p.at(2.35);
  await p.play();
  await page.waitForSelector('[data-testid=caption-hidden]');
  assert.equal(await p.caption(), null, 'the line is not shown while it is dictated');
  await p.waitPaused();
  await page.waitForSelector('[data-testid=dictation-input]:focus');
  await page.keyboard.type("rock'n'roll is well known");
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=dictation-marks]');
  const marks = await page.$$eval('.dict-word', (els) => els.map((e) => `${e.textContent}:${e.dataset.status}`));
  assert.deepEqual(marks, ["Rock'n'roll:ok", 'is:ok', 'well-known.:wrong', 'known:extra']);
  assert.equal(await page.textContent('[data-testid=dictation-score]'), '67% right');
  assert.equal(await p.caption(), "Rock'n'roll is well-known.", 'the answer shows the line');
  await page.click('[data-testid=dictation-next]');
  await page.waitForFunction(() => !document.querySelector('video').paused);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('shadowing records the learner from the microphone and plays theirs, then the original line', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await p.at(2.6);
  await page.keyboard.press('o');
  await page.waitForSelector('[data-testid=shadowing-panel][data-phase=recording]');
  await page.waitForTimeout(700);
  await page.click('[data-testid=shadowing-stop]');
  await page.waitForSelector('[data-testid=shadowing-panel][data-phase=recorded]');
  const size = await page.evaluate(async () => (await (await fetch(document.querySelector('[data-testid=shadowing-audio]').src)).blob()).size);
  assert.ok(size > 500, `a recording of ${size} bytes`);
  await page.click('[data-testid=shadowing-both]');
  await page.waitForSelector('[data-testid=shadowing-panel][data-phase=playing-mine]');
  await page.waitForSelector('[data-testid=shadowing-panel][data-phase=playing-original]', { timeout: 8000 });
  await page.waitForSelector('[data-testid=shadowing-panel][data-phase=recorded]', { timeout: 8000 });
  const t = await p.time();
  assert.ok(t > 4.3 && t <= 4.45, `the original line played to its end, stopped at ${t}`);
  assert.equal(await p.paused(), true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the lookup plays a word as it was spoken in this video, from its word timings', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await p.at(4.9);
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === 'Don’t stop the music now.');
  await page.click('[data-word="music"]');
  await page.waitForSelector('[data-testid=lookup-spoken]');
  await page.evaluate(() => {
    const v = document.querySelector('video');
    window.__spoken = [];
    v.addEventListener('timeupdate', () => window.__spoken.push(v.currentTime));
  });
  await page.click('[data-testid=lookup-spoken]');
  await page.waitForFunction(() => !document.querySelector('video').paused);
  await p.waitPaused();
  const times = await page.evaluate(() => window.__spoken);
  // "music" is said from 6.1 to 6.6 s.
  assert.ok(Math.min(...times) >= 6.0 && Math.min(...times) < 6.2, `from ${Math.min(...times)}`);
  const end = await p.time();
  assert.ok(end >= 6.6 && end < 6.85, `to ${end}`);
  await p.close();
});
