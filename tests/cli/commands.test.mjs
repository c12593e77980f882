// Each subcommand against the local maker's server, run as a program with no display:
// its exit code, its lines for people and for programs (--json), and its errors in
// plain words on standard error.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {freePort} from '../window/harness.mjs';
import {join} from 'node:path';
import {
  MakerServer, bundleVersion, jsonLines, placeBundle, sandbox, signIn, start, until, vpm,
} from './cli.mjs';

let server;

before(async () => {
  server = await new MakerServer().start();
});

after(async () => {
  await server?.stop();
});

// Runs one case of a table and checks what it names: exit code, lines of standard
// output (`out`, regular expressions, each must match a whole line), words on standard
// error (`err`), the JSON lines (`json`, a function of the parsed lines) and anything
// else (`then`).
async function check(box, c) {
  const run = await vpm(box, c.args, {env: c.env});
  const what = `${c.args.join(' ')}\n--- stdout\n${run.stdout}--- stderr\n${run.stderr}`;
  assert.equal(run.code, c.exit, `exit code of ${what}`);
  for (const line of c.out ?? []) assert.match(run.stdout, new RegExp(`^${line.source}$`, 'm'), what);
  for (const words of c.err ?? []) assert.match(run.stderr, words, what);
  if (c.json) c.json(jsonLines(run), run);
  if (c.args.includes('--json')) assert.doesNotMatch(run.stdout, /\x1b/, what);
  await c.then?.(run);
  return run;
}

test('help and usage mistakes need neither a server nor a display', async () => {
  const box = sandbox(server, 'usage');
  const usage = [/sign-in/, /install/, /apply/];
  for (const c of [
    {args: ['--help'], exit: 0, stdout: usage},
    {args: ['-h'], exit: 0, stdout: usage},
    {args: ['help'], exit: 0, stdout: usage},
    {args: ['install', '--help'], exit: 0, stdout: [/install/, /PRODUCT/]},
    {args: ['apply', '-h'], exit: 0, stdout: [/apply/, /--dry-run/]},
    {args: ['list', '--json', '--help'], exit: 0, stdout: [/--installed/]},
    {args: ['frobnicate'], exit: 2, stderr: [/frobnicate/]},
    {args: ['list', '--frob'], exit: 2, stderr: [/--frob/]},
    {args: ['--json', 'status', '--frob'], exit: 2, stderr: [/--frob/]},
    {args: ['install'], exit: 2, stderr: [/install/]},
    {args: ['uninstall'], exit: 2, stderr: [/uninstall/]},
    {args: ['sign-in'], exit: 2, stderr: [/sign-in/]},
    {args: ['apply'], exit: 2, stderr: [/apply/]},
    {args: ['update'], exit: 2, stderr: [/update/]},
  ]) {
    const run = await vpm(box, c.args);
    const what = `${c.args.join(' ')}\n--- stdout\n${run.stdout}--- stderr\n${run.stderr}`;
    assert.equal(run.code, c.exit, what);
    for (const words of c.stdout ?? []) assert.match(run.stdout, words, what);
    for (const words of c.stderr ?? []) assert.match(run.stderr, words, what);
    if (c.exit === 0) assert.equal(run.stderr, '', what);
  }
});

test('signed out: status answers, the work asks to sign in first (exit 3)', async () => {
  const box = sandbox(server, 'signed-out');
  for (const c of [
    {args: ['status'], exit: 0, out: [/Not signed in/, new RegExp(`Server: ${server.url}`), /Platform: macos/,
      /Version: \S+/, new RegExp(`VST3 folder: ${box.env.ZQM_VST3_DIR}`), new RegExp(`AU folder: ${box.env.ZQM_AU_DIR}`)]},
    {args: ['--json', 'status'], exit: 0, json: (lines) => {
      const {result} = lines.at(-1);
      assert.equal(result.signed_in, false);
      assert.equal(result.server, server.url);
      assert.equal(result.platform, 'macos');
      assert.deepEqual(result.folders, {vst3: box.env.ZQM_VST3_DIR, au: box.env.ZQM_AU_DIR});
    }},
    {args: ['list'], exit: 3, err: [/^vessik-plugins-manager: sign in first/m]},
    {args: ['--json', 'install', 'Vise'], exit: 3, err: [/sign in first/]},
    {args: ['update', '--all'], exit: 3, err: [/sign in first/]},
    {args: ['export'], exit: 3, err: [/sign in first/]},
  ]) await check(box, c);

  // A session the server has ended.
  await signIn(server, box, 'ended@example.com');
  const {token} = JSON.parse(readFileSync(box.env.ZQM_SESSION_FILE, 'utf8'));
  await server.call('POST', '/v1/auth/logout', {}, token);
  await check(box, {args: ['list'], exit: 3, err: [/the session has ended: sign in again/]});
});

test('a server that cannot be reached: exit 4 and the reason', async () => {
  // Signed in with a server that has since stopped: its port is closed.
  const gone = await new MakerServer().start();
  const box = await signIn(gone, sandbox(gone, 'unreachable'), 'far@example.com');
  await gone.stop();
  for (const args of [['list'], ['--json', 'install', 'Vise'], ['sign-in', 'far@example.com', '--code', '123456']]) {
    await check(box, {args, exit: 4, err: [/cannot reach the Vessik server \(.+\)/]});
  }
  const elsewhere = sandbox(server, 'unreachable-new');
  await check(elsewhere, {args: ['sign-in', 'far@example.com'], env: {ZQM_SERVER: `http://127.0.0.1:${await freePort()}`},
    exit: 4, err: [/cannot reach the Vessik server \(.+\)/]});
});

test('sign-in with --code, with the code typed after "Code: ", a wrong code, and sign-out', async () => {
  const box = sandbox(server, 'sign-in');

  // The code read from standard input once the prompt is out.
  const email = 'typed@example.com';
  const typed = start(box, ['sign-in', email]);
  await until('the prompt for the code', () => /Code: $/.test(typed.out()) || /Code: $/.test(typed.err()) ||
    (typed.child.exitCode !== null ? Promise.reject(new Error(`ended: ${typed.err()}`)) : undefined));
  // The question may go to either stream: both reach the terminal.
  assert.match(typed.out() + typed.err(), new RegExp(`^A code was sent to ${email}\\.$`, 'm'));
  typed.child.stdin.end(`${await server.codeFor(email)}\n`);
  const done = await typed.result;
  assert.equal(done.code, 0, done.stderr);
  assert.match(done.stdout, new RegExp(`^Signed in as ${email}$`, 'm'));
  await check(box, {args: ['status'], exit: 0, out: [new RegExp(`Signed in as ${email}`)]});

  // With --code only sign_in is called: the code mailed before stays the one to use.
  const other = 'given@example.com';
  await server.call('POST', '/v1/auth/start', {email: other});
  const code = await server.codeFor(other);
  await check(box, {args: ['sign-in', other, '--code', code === '000000' ? '000001' : '000000'], exit: 1,
    err: [/wrong code/]});
  const starts = (await server.call('GET', '/test/requests?path=/v1/auth/start')).count;
  await check(box, {args: ['--json', 'sign-in', other, '--code', code], exit: 0, json: (lines) => {
    assert.equal(lines.at(-1).exit, 0);
  }});
  assert.equal((await server.call('GET', '/test/requests?path=/v1/auth/start')).count, starts,
    'no new code was asked for');
  await check(box, {args: ['--json', 'status'], exit: 0, json: (lines) => {
    assert.equal(lines.at(-1).result.signed_in, true);
    assert.equal(lines.at(-1).result.email, other);
  }});

  await check(box, {args: ['sign-out'], exit: 0, out: [/Signed out/]});
  assert.equal(existsSync(box.env.ZQM_SESSION_FILE), false);
  await check(box, {args: ['list'], exit: 3, err: [/sign in first/]});
});

// Presets and preference files Contour left under the home folder: two files and a
// preset folder (one item).
function writePresets(home) {
  const support = join(home, 'Library', 'Application Support', 'Vessik');
  const items = [join(support, 'Contour.prefs'), join(support, 'JSFX', 'Contour-ui-scale.txt'),
    join(home, 'Library', 'Audio', 'Presets', 'Vessik', 'Contour')];
  for (const path of [items[0], items[1], join(items[2], 'Bright.preset')]) {
    mkdirSync(join(path, '..'), {recursive: true});
    writeFileSync(path, 'saved by the plug-in\n');
  }
  return items;
}

test('the work subcommands, one after the other on one person\'s folders', async () => {
  const box = await signIn(server, sandbox(server, 'work'), 'work@example.com');
  const {ZQM_VST3_DIR: vst3, ZQM_AU_DIR: au} = box.env;
  for (const [id, version] of [['Vise', '1.9.2'], ['Ember', '1.1.5']]) {
    placeBundle(vst3, `${id}.vst3`, version);
    placeBundle(au, `${id}.component`, version);
  }
  const presets = writePresets(box.env.HOME);
  const versions = (id) => [bundleVersion(vst3, `${id}.vst3`), bundleVersion(au, `${id}.component`)];
  let listed = '';
  const byId = (lines) => Object.fromEntries(lines.at(-1).result.products.map((p) => [p.id, p]));

  const steps = [
    {args: ['status'], exit: 0, out: [/Signed in as work@example\.com/, new RegExp(`Server: ${server.url}`)]},
    {args: ['--json', 'list'], exit: 0, json: (lines) => {
      assert.equal(lines.length, 1);
      const products = byId(lines);
      assert.equal(Object.keys(products).length, 15);
      assert.deepEqual(products.Vise, {id: 'Vise', name: 'Vise', installed: {vst3: '1.9.2', au: '1.9.2'},
        system: {vst3: null, au: null}, used: 'user', newest: '1.10.0', status: 'update available'});
      assert.equal(products.Contour.status, 'not installed');
      assert.equal(products.Contour.used, null);
      assert.equal(products.Tuner.status, 'coming soon');
      assert.equal(products.Ladder.name, 'Ladder EQ');
    }},
    {args: ['list', '--installed'], exit: 0, then: (run) => {
      // The table's rows (a count may follow them).
      const rows = run.stdout.trim().split('\n').map((line) => line.trim().split(/\s{2,}/)).filter((r) => r.length === 6);
      assert.deepEqual(rows[0], ['Name', 'Id', 'VST3', 'AU', 'Newest', 'Status']);
      assert.deepEqual(rows.slice(1).sort(), [
        ['Ember', 'Ember', '1.1.5', '1.1.5', '1.2.0', 'update available'],
        ['Vise', 'Vise', '1.9.2', '1.9.2', '1.10.0', 'update available'],
      ]);
    }},
    // Under the Linux profile: no AU column; the VST3 folder and the newest "linux" release.
    {args: ['list', '--search', 'vise'], env: {ZQM_PLATFORM: 'linux'}, exit: 0, then: (run) => {
      const rows = run.stdout.trim().split('\n').map((line) => line.trim().split(/\s{2,}/)).filter((r) => r.length === 5);
      assert.deepEqual(rows, [['Name', 'Id', 'VST3', 'Newest', 'Status'], ['Vise', 'Vise', '1.9.2', '1.10.0', 'update available']]);
    }},
    {args: ['list', '--json', '--free', '--search', 'lad'], exit: 0,
      json: (lines) => assert.deepEqual(Object.keys(byId(lines)), ['Ladder'])},
    {args: ['--json', 'list', '--not-installed', '--search', 'a'], exit: 0, json: (lines) => {
      const products = Object.values(byId(lines));
      assert.ok(products.length > 0);
      for (const p of products) assert.notEqual(p.status, 'installed');
      assert.equal(products.some((p) => p.id === 'Vise'), false);
    }},

    // One unknown product and one unknown version: those fail, the other is installed.
    {args: ['--json', 'install', 'Contour@1.4.1', 'Nope', 'Vise@9.9.9'], exit: 1,
      err: [/no such product: Nope/, /no such version: Vise 9\.9\.9/],
      json: (lines) => {
        const items = lines.filter((l) => 'item' in l).map((l) => l.item);
        assert.deepEqual(items.map((i) => [i.product, i.version]), [['Contour', '1.4.1']]);
        assert.deepEqual(items[0].notes, ['VST3 1.4.1', 'AU 1.4.1']);
        const failed = lines.filter((l) => 'failed' in l).map((l) => l.failed);
        assert.deepEqual(failed, [{product: 'Nope', error: 'no such product: Nope'},
          {product: 'Vise', error: 'no such version: Vise 9.9.9'}]);
        const progress = lines.filter((l) => l.event === 'install-progress');
        assert.ok(progress.length > 0 && progress.every((l) => l.payload.product === 'Contour'), 'progress events');
        const lastProgress = progress.at(-1).payload;
        assert.equal(lastProgress.done, lastProgress.total);
        assert.deepEqual(lines.at(-1), {result: {installed: ['Contour'], failed: ['Nope', 'Vise']}, exit: 1});
      },
      then: () => {
        assert.deepEqual(versions('Contour'), ['1.4.1', '1.4.1']);
        assert.deepEqual(versions('Vise'), ['1.9.2', '1.9.2']);
      }},
    {args: ['install', 'Ladder'], exit: 0, out: [/Ladder EQ: VST3 2\.0\.1, AU 2\.0\.1/, /1 installed/],
      then: (run) => {
        assert.match(run.stdout.trim().split('\n').at(-1), /^1 installed$/);
        assert.doesNotMatch(run.stdout, /[\r\x1b]/);
        assert.deepEqual(versions('Ladder'), ['2.0.1', '2.0.1']);
      }},
    {args: ['update', '--all'], exit: 0,
      out: [/Contour: VST3 1\.4\.2, AU 1\.4\.2/, /Vise: VST3 1\.10\.0, AU 1\.10\.0/, /Ember: VST3 1\.2\.0, AU 1\.2\.0/,
        /3 updated/],
      then: () => {
        for (const [id, v] of [['Contour', '1.4.2'], ['Vise', '1.10.0'], ['Ember', '1.2.0'], ['Ladder', '2.0.1']]) {
          assert.deepEqual(versions(id), [v, v], id);
        }
      }},
    {args: ['update', '--all'], exit: 0, out: [/Everything is up to date/]},
    {args: ['--json', 'update', 'Vise', 'Ladder'], exit: 0,
      json: (lines) => {
        const {result} = lines.at(-1);
        assert.deepEqual(result.failed, []);
        assert.deepEqual(result.installed ?? result.updated, []);
      }},
    {args: ['uninstall', 'Ladder'], exit: 0, out: [/Ladder EQ: VST3 removed, AU removed/, /1 uninstalled/],
      then: () => assert.deepEqual(versions('Ladder'), [null, null])},
    {args: ['presets', 'Contour'], exit: 0, out: presets.map((p) => new RegExp(p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))),
      then: (run) => { listed = run.stdout; }},
    {args: ['presets', 'Contour', '--delete'], exit: 0, out: [/Contour: 3 items moved to the Trash/], then: () => {
      for (const path of presets) assert.equal(existsSync(path), false, path);
      assert.equal(existsSync(join(box.env.XDG_DATA_HOME, 'Trash', 'files', 'Contour.prefs')), true);
    }},
    {args: ['sign-out'], exit: 0, out: [/Signed out/]},
    {args: ['list'], exit: 3, err: [/sign in first/]},
  ];
  for (const step of steps) await check(box, step);
  // The listing is only the paths, one a line, for scripts to read.
  assert.deepEqual(listed.trim().split('\n').sort(), [...presets].sort());
});
