// The first-run dialog under a C or POSIX locale (LANG=C.UTF-8: the web view reports "C"):
// English is preselected, as the interface is English. Exports `tests`.
import assert from 'node:assert/strict';
import { openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const posixLocale = () => {
  Object.defineProperty(Navigator.prototype, 'language', { get: () => 'C' });
  Object.defineProperty(Navigator.prototype, 'languages', { get: () => ['C'] });
};

test('under a C locale the first-run dialog preselects English and the interface is English', async (browser, base) => {
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]', firstRun: true }, 'http://127.0.0.1:9', { init: posixLocale });
  try {
    assert.equal(await page.evaluate(() => navigator.language), 'C');
    await page.waitForSelector('[data-testid=first-run-dialog]');
    assert.equal(await page.getAttribute('[data-testid=first-run-dialog] [aria-checked=true]', 'data-code'), 'en');
    assert.equal(await page.textContent('#first-run-title'), 'Choose your native language');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en-US');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
