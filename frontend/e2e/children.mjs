// Child programs the browser tests start beside the page: the account service of the
// `make test` build, and a child whose first stdout line it accepts says it is ready.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

/** LUMAREAD_CLOUD, else the service of the `make test` build when it exists; "none" turns it off. */
export function cloudBinary() {
  const env = process.env.LUMAREAD_CLOUD;
  if (env === 'none') return null;
  if (env) return env;
  const built = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/test/src/cloud/lumaread-cloud');
  return existsSync(built) ? built : null;
}

/** Starts a child and resolves the first stdout line that `pick` accepts (its result). */
export function startChild(bin, args, env, pick) {
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const ready = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${path.basename(bin)} exited with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (l) => {
      const v = pick(l);
      if (v) resolve(v);
    });
  });
  const stop = async (signal) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    if (signal) child.kill(signal);
    else child.stdin.end();
    await gone;
  };
  return { ready, stop };
}
