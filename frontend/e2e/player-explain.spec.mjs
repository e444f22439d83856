// "Explain this line" in the player against the native core without windows (tests/harness),
// whose AI provider is a loopback stand-in that streams its answer in pieces. Needs the harness
// binary; without it the test says so and passes nothing off as checked. Exports `tests`.
import assert from 'node:assert/strict';
import http from 'node:http';
import { VIDEO_ID, generateMedia, harnessBinary, openWithNative, startHarness, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const PIECES = ['«Rock’n’roll» ', 'veut dire ', 'la musique rock.'];

/** A chat-completions provider that streams PIECES, 400 ms apart. */
async function startProvider() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', async () => {
      requests.push({ url: req.url, body: JSON.parse(body || '{}') });
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      for (const p of PIECES) {
        res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: p } }] })}\n\n`);
        await new Promise((r) => setTimeout(r, 400));
      }
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, requests, close: () => new Promise((r) => server.close(r)) };
}

test('explains the current line with its neighbours, streaming, and keeps the answer for the line', async (browser, base) => {
  if (!harnessBinary()) {
    console.log('# skipped: no harness binary (build/test/tests/harness/lumaread-harness)');
    return;
  }
  const provider = await startProvider();
  const media = await generateMedia();
  const saved = process.env.LUMAREAD_AI_BASE_URL;
  process.env.LUMAREAD_AI_BASE_URL = provider.url;
  const harness = await startHarness(media);
  if (saved === undefined) delete process.env.LUMAREAD_AI_BASE_URL;
  else process.env.LUMAREAD_AI_BASE_URL = saved;
  const storage = {
    'lumaread.desktop.language.v1': 'en',
    'lumaread.desktop.dictMode.v1': 'en',
    'lumaread.desktop.translationLang.v1': 'fr',
    'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }),
  };
  const db = { videos: [videoRecord()], tasks: [], vocabulary: '[]' };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, db, harness.bridgeUrl, { storage, harness });
  try {
    await page.waitForFunction(() => document.querySelector('video')?.readyState >= 1, null, { timeout: 15000 });
    await page.waitForSelector('.cue-row');
    await page.evaluate(() => (document.querySelector('video').currentTime = 3.0));
    await page.keyboard.press('e');
    await page.waitForSelector('[data-testid=explain-panel]');
    // The first piece shows while the rest is still coming.
    await page.waitForFunction((first) => document.querySelector('[data-testid=explain-text]')?.textContent === first, PIECES[0], { timeout: 8000, polling: 30 });
    await page.waitForFunction((all) => document.querySelector('[data-testid=explain-text]')?.textContent === all, PIECES.join('').trim(), { timeout: 8000 });
    await page.waitForSelector('[data-testid=explain-again]'); // the answer is complete
    assert.equal(provider.requests.length, 1);
    const prompt = provider.requests[0].body.messages.at(-1).content;
    assert.match(prompt, />>> Rock'n'roll is well-known\./);
    assert.match(prompt, /Hello from New York!/);
    assert.match(prompt, /Don’t stop the music now\./);
    assert.match(prompt, /in French/);
    assert.equal(provider.requests[0].body.stream, true);

    await page.click('[data-testid=explain-panel] .icon-button');
    await page.keyboard.press('e');
    await page.waitForFunction((all) => document.querySelector('[data-testid=explain-text]')?.textContent === all, PIECES.join('').trim());
    assert.equal(provider.requests.length, 1, 'the kept answer is shown without asking again');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await harness.close();
    await provider.close();
  }
});
