// Builds the extension for Chromium and Firefox from src/: one tree each under build/extension/,
// differing only in the manifest's background entry and Firefox's add-on settings, plus a zip of
// each. `node build.mjs --no-zip` skips the archives (the tests load the unpacked trees).
import { execFileSync } from 'node:child_process';
import { cp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { LOCALES, MESSAGES } from './messages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const OUT = path.resolve(process.env.EXTENSION_OUT || path.join(here, '..', 'build', 'extension'));
export const GECKO_ID = 'extension@lumaread.brightfen.com';

export function manifestFor(base, browser) {
  const m = structuredClone(base);
  if (browser === 'chromium') {
    m.background = { service_worker: 'background.js', type: 'module' };
    m.minimum_chrome_version = '121';
  } else {
    // Firefox runs MV3 background scripts as an event page, not a service worker.
    m.background = { scripts: ['background.js'], type: 'module' };
    m.browser_specific_settings = {
      gecko: { id: GECKO_ID, strict_min_version: '140.0', data_collection_permissions: { required: ['none'] } },
      gecko_android: { strict_min_version: '142.0' },
    };
  }
  return m;
}

function localeFiles() {
  const files = {};
  LOCALES.forEach((locale, i) => {
    const out = {};
    for (const [key, texts] of Object.entries(MESSAGES)) {
      if (typeof texts[i] !== 'string' || !texts[i]) throw new Error(`message ${key} has no ${locale} text`);
      out[key] = { message: texts[i] };
    }
    files[locale] = JSON.stringify(out, null, 2) + '\n';
  });
  return files;
}

export async function build({ zip = true } = {}) {
  const base = JSON.parse(await readFile(path.join(here, 'manifest.base.json'), 'utf8'));
  const locales = localeFiles();
  const zips = [];
  for (const browser of ['chromium', 'firefox']) {
    const dir = path.join(OUT, browser);
    await rm(dir, { recursive: true, force: true });
    await mkdir(dir, { recursive: true });
    await cp(path.join(here, 'src'), dir, { recursive: true });
    for (const [locale, text] of Object.entries(locales)) {
      await mkdir(path.join(dir, '_locales', locale), { recursive: true });
      await writeFile(path.join(dir, '_locales', locale, 'messages.json'), text);
    }
    await writeFile(path.join(dir, 'manifest.json'), JSON.stringify(manifestFor(base, browser), null, 2) + '\n');
    if (zip) {
      const archive = path.join(OUT, `lumaread-${browser}-${base.version}.zip`);
      await rm(archive, { force: true });
      // -X leaves out the extra owner and time fields (the browsers read none of them).
      execFileSync('zip', ['-q', '-r', '-X', archive, '.'], { cwd: dir });
      zips.push(archive);
    }
  }
  return { chromium: path.join(OUT, 'chromium'), firefox: path.join(OUT, 'firefox'), zips };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const r = await build({ zip: !process.argv.includes('--no-zip') });
  for (const z of r.zips) console.log(path.relative(process.cwd(), z));
}
