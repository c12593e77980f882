// What the command line's tests share: the product's executable run headless (no
// display at all), a sandboxed person (home, plug-in folders, session, cache and
// temporary folder) against the local maker's server, and readers of its output.

import {spawn} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {once} from 'node:events';
import {mkdirSync, mkdtempSync, readdirSync, readFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {APP_NAME, BUILD, EXECUTABLE, infoPlist, userFolders} from '../e2e/support.mjs';

export {MakerServer, bundleVersion, infoPlist, placeBundle} from '../e2e/support.mjs';
export {until} from '../window/harness.mjs';

// The product build's executable (the automation build takes the same command line).
export const CLI = process.env.VPM_CLI_APP ?? join(BUILD ?? '', APP_NAME, 'Contents', 'MacOS', EXECUTABLE);

export function tempDir(tag) {
  return mkdtempSync(join(tmpdir(), `vpm-cli-${tag}-`));
}

// The environment of the tests' own process minus anything that names a display.
function headless(env) {
  const out = {...process.env, ...env};
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'NO_COLOR']) delete out[name];
  for (const [name, value] of Object.entries(env)) if (value !== undefined) out[name] = value;
  return out;
}

// One person's folders on this computer, pointed at `server`, with short retry pauses.
// `env` holds everything the program needs; TMPDIR is the sandbox's own, so work
// folders left behind can be seen.
export function sandbox(server, tag = 'user') {
  const {root, env} = userFolders(tempDir(tag));
  env.TMPDIR = join(root, 'tmp');
  mkdirSync(env.TMPDIR, {recursive: true});
  env.ZQM_SERVER = server.url;
  env.ZQM_RETRY_PAUSE_MS = '20';
  return {root, env, headless: headless(env)};
}

// Runs the command line once with the sandbox's environment (plus `env`), `input` on
// its standard input. Answers {code, signal, stdout, stderr}.
// A sandbox may name another executable (`box.cli`) and another user to run it as
// (`box.as`: {uid, gid}).
export async function vpm(box, args, {env = {}, input = '', timeout = 60000} = {}) {
  const child = spawn(box.cli ?? CLI, args,
    {env: headless({...box.env, ...env}), stdio: ['pipe', 'pipe', 'pipe'], ...(box.as ?? {})});
  return finished(child, input, timeout);
}

// Starts the command line and hands the running child back, for tests that talk to
// it or interrupt it; `result` settles like vpm's answer.
export function start(box, args, {env = {}, timeout = 60000} = {}) {
  const child = spawn(CLI, args, {env: headless({...box.env, ...env}), stdio: ['pipe', 'pipe', 'pipe']});
  return {child, result: finished(child, undefined, timeout), out: () => child.collected.stdout,
    err: () => child.collected.stderr};
}

async function finished(child, input, timeout) {
  child.collected = {stdout: '', stderr: ''};
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (chunk) => { child.collected.stdout += chunk; });
  child.stderr.on('data', (chunk) => { child.collected.stderr += chunk; });
  if (input !== undefined) child.stdin.end(input);
  const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
  const [code, signal] = await once(child, 'close');
  clearTimeout(timer);
  return {code, signal, ...child.collected};
}

// The JSON lines of a --json run: every line of standard output must be one object,
// and the last one the result with the exit code.
export function jsonLines(run) {
  const lines = run.stdout.split('\n').filter((line) => line !== '');
  const parsed = lines.map((line) => {
    try {
      return JSON.parse(line);
    } catch {
      throw new Error(`a line of --json output is not JSON: ${JSON.stringify(line)}\n${run.stdout}`);
    }
  });
  const last = parsed.at(-1);
  if (!last || !('result' in last) || last.exit !== run.code) {
    throw new Error(`the last line is not {"result", "exit": ${run.code}}: ${JSON.stringify(last)}\n${run.stderr}`);
  }
  return parsed;
}

// Signs the sandbox in through the command line with the code the server mailed.
export async function signIn(server, box, email) {
  await server.call('POST', '/v1/auth/start', {email});
  const code = await server.codeFor(email);
  const run = await vpm(box, ['sign-in', email, '--code', code]);
  if (run.code !== 0) throw new Error(`sign-in failed (${run.code}): ${run.stderr}`);
  box.email = email;
  return box;
}

// Installed versions by product id, as `list --json` reports them.
export async function installedSet(box) {
  const run = await vpm(box, ['--json', 'list', '--installed']);
  if (run.code !== 0) throw new Error(`list failed (${run.code}): ${run.stderr}`);
  const {result} = jsonLines(run).at(-1);
  return Object.fromEntries(result.products.map((p) => [p.id, p.installed]));
}

// The work folders the program left in the sandbox's temporary folder.
export function workFolders(box) {
  return readdirSync(box.env.TMPDIR).filter((name) => name.startsWith('vessik-plugins-manager-'));
}

export function readJson(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

// Replaces the newest "macos" release of `id` with an archive of both bundles holding
// `kib` KiB of incompressible bytes, served with the download modifiers `query` (a
// paced download: '?chunk=16384&pause_ms=20'). Answers the archive's path on the
// server, for its request log.
export async function pacedRelease(server, id, kib, query) {
  const {token} = await server.call('POST', '/test/token', {email: 'catalogue@example.com'});
  const catalogue = await server.call('GET', '/v1/products', undefined, token);
  const product = catalogue.products.find((p) => p.id === id);
  const release = product.releases.find((r) => r.platform === 'macos');
  const entries = [];
  for (const suffix of ['vst3', 'component']) {
    entries.push({path: `${id}.${suffix}/Contents/Info.plist`, data: infoPlist(release.version)});
  }
  entries.push({path: `${id}.vst3/Contents/Resources/Impulses.bin`, data_base64: randomBytes(kib << 10).toString('base64')});
  const archive = await server.call('POST', '/test/archive', {name: `${id}-paced.zip`, entries});
  Object.assign(release, {url: `${archive.url}${query}`, sha256: archive.sha256, size: archive.size});
  await server.call('POST', '/test/catalogue', catalogue);
  return {path: new URL(archive.url).pathname, version: release.version, size: archive.size};
}

// The server's log of requests to `path`.
export function requestLog(server, path) {
  return server.call('GET', `/test/requests?path=${encodeURIComponent(path)}`);
}
