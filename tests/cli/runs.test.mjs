// Runs on the same computer at the same time: the command line twice, the command line
// beside the window's command table (vessik-invoke, which like the window never waits),
// and a run killed while it holds a product. One run per product at a time: the second
// waits for the first (or, with --wait 0 or from the window, fails at once as busy),
// every report matches the end state, and runs on different products never wait.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {randomBytes} from 'node:crypto';
import {existsSync} from 'node:fs';
import {join} from 'node:path';
import {BUILD, infoPlist} from '../e2e/support.mjs';
import {CLI, MakerServer, bundleVersion, jsonLines, sandbox, signIn, start, until, vpm, workFolders} from './cli.mjs';

const INVOKE = join(BUILD ?? '', 'tools', 'invoke', 'vessik-invoke');

let server;

before(async () => {
  server = await new MakerServer().start();
  // Every "macos" release of Vise downloads in about six seconds, so that a second run
  // starts, and a run on another product ends, while the first holds the product, even
  // on a busy machine.
  await pace('Vise', '?chunk=65536&pause_ms=200');
});

after(async () => {
  await server?.stop();
});

async function pace(id, query) {
  const {token} = await server.call('POST', '/test/token', {email: 'catalogue@example.com'});
  const catalogue = await server.call('GET', '/v1/products', undefined, token);
  const product = catalogue.products.find((p) => p.id === id);
  for (const release of product.releases.filter((r) => r.platform === 'macos')) {
    const entries = ['vst3', 'component'].map((suffix) => ({path: `${id}.${suffix}/Contents/Info.plist`,
      data: infoPlist(release.version)}));
    entries.push({path: `${id}.vst3/Contents/Resources/Impulses.bin`, data_base64: randomBytes(2 << 20).toString('base64')});
    const archive = await server.call('POST', '/test/archive', {name: `${id}-${release.version}-runs.zip`, entries});
    Object.assign(release, {url: `${archive.url}${query}`, sha256: archive.sha256, size: archive.size});
  }
  await server.call('POST', '/test/catalogue', catalogue);
}

const versionOf = (box, id) => bundleVersion(box.env.ZQM_VST3_DIR, `${id}.vst3`);

// The window's command table in a child of its own: no waiting, as in the window.
async function invoke(box, name, args) {
  const child = spawn(INVOKE, [name, JSON.stringify(args)], {env: box.headless, stdio: ['ignore', 'pipe', 'pipe']});
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => { out += chunk; });
  const [code] = await once(child, 'close');
  return {code, answer: JSON.parse(out.trim().split('\n').at(-1) || 'null')};
}

// A run that has its product's lock: its download is under way.
async function downloading(run, id) {
  await until(`${id} downloading`, () => /"event":"install-progress"/.test(run.out()) ||
    (run.child.exitCode !== null ? Promise.reject(new Error(`ended: ${run.err()}`)) : undefined));
}

async function release(id, version) {
  const {token} = await server.call('POST', '/test/token', {email: 'catalogue@example.com'});
  const catalogue = await server.call('GET', '/v1/products', undefined, token);
  const found = catalogue.products.find((p) => p.id === id).releases.find((r) => r.platform === 'macos' && r.version === version);
  return found;
}

test('the same product twice from the command line: the second waits, and each report matches the end', async () => {
  const cases = [
    {first: ['install', 'Vise@1.9.2'], second: ['install', 'Vise@1.10.0'], end: '1.10.0',
      reports: [['installed', ['Vise']], ['installed', ['Vise']]]},
    {first: ['install', 'Vise@1.10.0'], second: ['uninstall', 'Vise'], end: null,
      reports: [['installed', ['Vise']], ['uninstalled', ['Vise']]]},
  ];
  for (const c of cases) {
    const box = await signIn(server, sandbox(server, 'twice'), 'twice@example.com');
    const first = start(box, ['--json', ...c.first]);
    await downloading(first, 'Vise');
    const second = start(box, ['--json', ...c.second]);
    await until('the second run waiting', () => /waiting for another run on Vise \(pid \d+\)/.test(second.err()) ||
      (second.child.exitCode !== null ? Promise.reject(new Error(`ended: ${second.err()}`)) : undefined));
    const runs = [await first.result, await second.result];
    for (const [i, run] of runs.entries()) {
      assert.equal(run.code, 0, `${c.first.join(' ')} / ${c.second.join(' ')}: run ${i + 1}: ${run.stderr}`);
      const {result} = jsonLines(run).at(-1);
      assert.deepEqual(result[c.reports[i][0]], c.reports[i][1], JSON.stringify(result));
    }
    assert.equal(versionOf(box, 'Vise'), c.end);
    assert.deepEqual(workFolders(box), []);
  }
});

test('beside a running install: the window\'s table and --wait 0 are told "busy" at once; other products never wait', async () => {
  const box = await signIn(server, sandbox(server, 'busy'), 'busy@example.com');
  const first = start(box, ['--json', 'install', 'Vise@1.9.2']);
  await downloading(first, 'Vise');

  const none = await vpm(box, ['--wait', '0', 'uninstall', 'Vise']);
  assert.equal(none.code, 5, none.stderr);
  assert.match(none.stderr, /another run is working on Vise \(pid \d+\)/);

  const fromWindow = await invoke(box, 'install', {product: 'Vise', release: await release('Vise', '1.10.0')});
  assert.match(String(fromWindow.answer?.error ?? ''), /^another run is working on Vise \(pid \d+\)$/, JSON.stringify(fromWindow));
  // The window's list says which product another run holds, and by which process.
  const listed = await invoke(box, 'products', {});
  assert.deepEqual(Object.keys(listed.answer?.ok?.busy ?? {}), ['Vise']);
  assert.equal(listed.answer.ok.busy.Vise, first.child.pid);

  // Another product is installed meanwhile, without waiting.
  const other = await vpm(box, ['install', 'Ceiling']);
  assert.equal(other.code, 0, other.stderr);
  assert.doesNotMatch(other.stderr, /waiting/);
  assert.equal(first.child.exitCode, null, 'the first run was still going');

  assert.equal((await first.result).code, 0);
  assert.equal(versionOf(box, 'Vise'), '1.9.2');
  const after = await invoke(box, 'products', {});
  assert.equal(after.answer?.ok?.busy, undefined);
});

test('a run killed while it holds a product leaves it free for the next one at once', async () => {
  const box = await signIn(server, sandbox(server, 'killed'), 'killed@example.com');
  const first = start(box, ['--json', 'install', 'Vise@1.10.0']);
  await downloading(first, 'Vise');
  first.child.kill('SIGKILL');
  await first.result;
  const next = await vpm(box, ['--wait', '0', 'install', 'Vise@1.9.2']);
  assert.equal(next.code, 0, next.stderr);
  assert.doesNotMatch(next.stderr, /waiting|another run/);
  assert.equal(versionOf(box, 'Vise'), '1.9.2');
  assert.equal(existsSync(join(box.env.ZQM_VST3_DIR, '.Vise.vst3')), false);
});

test('an update whose output is closed midway carries on quietly, and says so in its exit status', async () => {
  const box = await signIn(server, sandbox(server, 'pipe'), 'pipe@example.com');
  assert.equal((await vpm(box, ['install', 'Vise@1.9.2'])).code, 0);
  // As `update Vise --json | head -1`: the reader goes away after the first line.
  const child = spawn(CLI, ['--json', 'update', 'Vise'], {env: box.headless, stdio: ['ignore', 'pipe', 'pipe']});
  let err = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { err += chunk; });
  await once(child.stdout, 'data');
  child.stdout.destroy();
  const [code, signal] = await once(child, 'close');
  assert.equal(signal, null, 'not killed by SIGPIPE');
  assert.equal(code, 141, err);
  assert.equal(versionOf(box, 'Vise'), '1.10.0');
  assert.deepEqual(workFolders(box), []);
});
