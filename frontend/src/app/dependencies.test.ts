// The front end's dependencies run one way: app -> features -> shell, api, i18n, lib. A feature
// reaches another only through its index.ts.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = path.resolve(__dirname, '..');
const BASE = ['shell', 'api', 'i18n', 'lib'];

/** Every module a file names: static imports and re-exports, side-effect imports and import(). */
export function importsOf(text: string): string[] {
  const out: string[] = [];
  const re = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)(['"])([^'"]+)\1/gm;
  for (let m = re.exec(text); m; m = re.exec(text)) out.push(m[2]!);
  return out;
}

/** What is wrong with `from` (a path under src) naming `spec`, or null. */
export function violation(from: string, spec: string): string | null {
  if (!spec.startsWith('.')) return null;
  const target = path.posix.normalize(path.posix.join(path.posix.dirname(from), spec));
  const [fromTop, fromFeature] = from.split('/');
  const [toTop, toFeature, ...rest] = target.split('/');
  if (toTop === 'app' && fromTop !== 'app' && from !== 'main.tsx') return `${from} imports the composition root (${spec})`;
  if (toTop !== 'features') return null;
  if (BASE.includes(fromTop!)) return `${from} imports a feature (${spec})`;
  if (fromTop === 'features' && fromFeature !== toFeature) {
    const inner = rest.join('/');
    if (inner !== '' && inner !== 'index' && inner !== 'index.ts') return `${from} reaches into ${toFeature}'s internals (${spec})`;
  }
  if (fromTop === 'app' && rest.length > 0 && rest.join('/') !== 'index') return `${from} reaches into ${toFeature}'s internals (${spec})`;
  return null;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(name) && !/\.d\.ts$/.test(name) ? [full] : [];
  });
}

describe('module dependencies', () => {
  it.each([
    ['shell/MainWindow.tsx', '../features/library/LibraryPage', true],
    ['lib/settings.ts', '../features/vocabulary', true],
    ['api/types.ts', '../features/lookup/types', true],
    ['features/player/PlayerView.tsx', '../vocabulary/store', true],
    ['features/review/ReviewPage.tsx', '../vocabulary', false],
    ['features/review/ReviewPage.tsx', '../vocabulary/index', false],
    ['features/player/PlayerView.tsx', './logic', false],
    ['features/player/PlayerView.tsx', '../../shell/context', false],
    ['features/library/LibraryPage.tsx', '../../app/screens', true],
    ['app/screens.tsx', '../features/library', false],
    ['app/screens.tsx', '../features/library/LibraryPage', true],
  ])('%s naming %s is wrong: %s', (from, spec, wrong) => {
    expect(violation(from, spec) !== null).toBe(wrong);
  });

  it('finds every form of import', () => {
    const text = `import a from './a';\nimport type { B } from "../b";\nexport * from './c';\nimport './d.css';\nconst e = lazy(() => import('./e'));`;
    expect(importsOf(text)).toEqual(['./a', '../b', './c', './d.css', './e']);
  });

  it('hold in the source tree', () => {
    const found: string[] = [];
    for (const file of sourceFiles(SRC)) {
      const rel = path.relative(SRC, file).split(path.sep).join('/');
      for (const spec of importsOf(readFileSync(file, 'utf8'))) {
        const v = violation(rel, spec);
        if (v) found.push(v);
      }
    }
    expect(found).toEqual([]);
  });
});
