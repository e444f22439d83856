// Shadowing's offline score through the real native core (tests/harness): Chromium's fake
// microphone records the learner, the page sends the recording, the core decodes it with ffmpeg
// and runs the bundled speech program with a random-weight model (which hears "nmb" whatever is
// said), and the page compares that with the line. Exports `tests` for run.mjs; skipped without
// the harness, the speech program or the model writer of the `make test` build.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, symlink } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { harnessBinary, openPlayerWindow } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const build = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/test');
const WHISPER = process.env.LUMAREAD_WHISPER_CLI || path.join(build, 'src/app/whisper/whisper-cli');
const MODEL_WRITER = path.join(build, 'tests/asr/asr_random_model');

test("shadowing's score transcribes the recording with the installed model and compares it with the line", async (browser, base) => {
  if (!harnessBinary() || !existsSync(WHISPER) || !existsSync(MODEL_WRITER)) {
    console.log('  (skipped: needs the harness, whisper-cli and asr_random_model of build/test)');
    return;
  }
  const prepareData = async (data) => {
    await mkdir(path.join(data, 'bin'), { recursive: true });
    await symlink('/usr/bin/ffmpeg', path.join(data, 'bin', 'ffmpeg'));
    await symlink(WHISPER, path.join(data, 'bin', 'whisper-cli'));
    await mkdir(path.join(data, 'models', 'whisper'), { recursive: true });
    await promisify(execFile)(MODEL_WRITER, [path.join(data, 'models', 'whisper', 'ggml-tiny.bin')]);
  };
  const { page, errors, harness, close } = await openPlayerWindow(browser, base, { prepareData });
  assert.ok(harness, 'the real core');
  await page.waitForSelector('.cue-row');
  await page.evaluate(() => (document.querySelector('video').currentTime = 2.6));
  await page.keyboard.press('o');
  await page.waitForSelector('[data-testid=shadowing-panel][data-phase=recording]');
  await page.waitForTimeout(1200);
  await page.click('[data-testid=shadowing-stop]');
  await page.waitForSelector('[data-testid=shadowing-panel][data-phase=recorded]');
  await page.click('[data-testid=shadowing-score]');
  await page.waitForSelector('[data-testid=shadowing-result], [data-testid=shadowing-score-error]', { timeout: 60000 });
  assert.equal(await page.$('[data-testid=shadowing-score-error]'), null, await page.textContent('[data-testid=shadowing-panel]'));

  // The model heard its one word: it stands in the first word's place, the rest is missing.
  assert.equal(await page.textContent('[data-testid=shadowing-heard]'), 'Heard: nmb');
  assert.equal(await page.textContent('[data-testid=shadowing-percent]'), '0% right');
  const marks = await page.$$eval('[data-testid=shadowing-marks] [data-status]', (els) => els.map((e) => `${e.textContent}:${e.dataset.status}`));
  assert.deepEqual(marks, ["Rock'n'roll:wrong", 'is:missing', 'well-known.:missing']);
  const sent = await page.evaluate(() => window.__calls.find((c) => c.name === 'TranscribeRecording')?.args[1] ?? '');
  assert.match(sent, /^data:audio\/webm[^,]*;base64,[A-Za-z0-9+/]+=*$/);
  assert.deepEqual(errors, []);
  await close();
});
