// A room of machines, each a sandbox of its own against one local maker's server: one
// sign-in shared by a session file, and the refusals that keep that file a secret.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {spawn, spawnSync} from 'node:child_process';
import {once} from 'node:events';
import {CachingProxy} from './caching_proxy.mjs';
import {CLI, MakerServer, bundleVersion, jsonLines, pacedRelease, requestLog, sandbox, signIn, start, tempDir, until, vpm} from './cli.mjs';

let server;

before(async () => {
  server = await new MakerServer().start();
});

after(async () => {
  await server?.stop();
});

const signedInAs = async (box) => JSON.parse((await vpm(box, ['--json', 'status'])).stdout.trim().split('\n').at(-1)).result;

test('one sign-in for the room: a session exported on one machine signs in the others', async () => {
  const first = await signIn(server, sandbox(server, 'teacher'), 'room@example.com');
  const file = join(tempDir('share'), 'room.session');
  const exported = await vpm(first, ['session', 'export', file]);
  assert.equal(exported.code, 0, exported.stderr);
  assert.equal(statSync(file).mode & 0o777, 0o600);

  const machines = [sandbox(server, 'pupil-1'), sandbox(server, 'pupil-2')];
  for (const box of machines) {
    const imported = await vpm(box, ['session', 'import', file]);
    assert.equal(imported.code, 0, imported.stderr);
    assert.match(imported.stdout, /Signed in as room@example\.com/);
    const listed = await vpm(box, ['list']);
    assert.equal(listed.code, 0, listed.stderr);
  }
  // Signing out one machine forgets the session there only: the others keep working.
  assert.equal((await vpm(machines[0], ['sign-out'])).code, 0);
  assert.equal((await signedInAs(machines[0])).signed_in, false);
  for (const box of [first, machines[1]]) {
    assert.equal((await signedInAs(box)).signed_in, true);
    assert.equal((await vpm(box, ['list'])).code, 0);
  }
});

test('a session file is refused when others may read it, when it is none, or for another server', async () => {
  const first = await signIn(server, sandbox(server, 'owner'), 'owner@example.com');
  const folder = tempDir('refused');
  const good = join(folder, 'good.session');
  assert.equal((await vpm(first, ['session', 'export', good])).code, 0);
  const session = JSON.parse((await import('node:fs')).readFileSync(good, 'utf8'));

  const write = (name, text, mode) => {
    const path = join(folder, name);
    writeFileSync(path, text);
    chmodSync(path, mode);
    return path;
  };
  const cases = [
    {what: 'readable by the group', file: write('group.session', JSON.stringify(session), 0o640),
      error: /readable or writable by others than its owner/},
    {what: 'readable by everyone', file: write('world.session', JSON.stringify(session), 0o644),
      error: /readable or writable by others than its owner/},
    {what: 'no session', file: write('text.session', 'hello', 0o600), error: /not a session file/},
    {what: 'another server', file: write('other.session', JSON.stringify({...session, server: 'https://other.example'}), 0o600),
      error: /the session is for https:\/\/other\.example, not for /},
    {what: 'a folder', file: folder, error: /not a regular file/},
    {what: 'missing', file: join(folder, 'missing.session'), error: /No such file or directory/},
  ];
  for (const c of cases) {
    const box = sandbox(server, 'refusing');
    const run = await vpm(box, ['session', 'import', c.file]);
    assert.equal(run.code, 2, `${c.what}: ${run.stderr}`);
    assert.match(run.stderr, c.error, c.what);
    assert.equal((await signedInAs(box)).signed_in, false, c.what);
  }

  const none = sandbox(server, 'nobody');
  const notSignedIn = await vpm(none, ['session', 'export', join(folder, 'none.session')]);
  assert.equal(notSignedIn.code, 3, notSignedIn.stderr);
  assert.equal(existsSync(join(folder, 'none.session')), false);
  assert.equal((await vpm(none, ['session', 'share', good])).code, 2);
});

test("settings files: the user's over the machine's, the environment over both, and a bad file stops everything", async () => {
  const write = (path, text) => {
    mkdirSync(dirname(path), {recursive: true});
    writeFileSync(path, text);
    return path;
  };
  const settingsOf = async (box, env = {}) => {
    const run = await vpm(box, ['--json', 'status'], {env});
    assert.equal(run.code, 0, run.stderr);
    const {result} = JSON.parse(run.stdout.trim().split('\n').at(-1));
    return {server: result.server, vst3: result.folders.vst3};
  };
  const box = sandbox(server, 'settings');
  delete box.env.ZQM_SERVER;
  delete box.env.ZQM_VST3_DIR;
  const machine = box.env.ZQM_SYSTEM_SETTINGS;
  const user = join(box.env.XDG_CONFIG_HOME, 'vessik-plugins-manager', 'settings.toml');

  write(machine, 'server = "http://127.0.0.1:9"\nvst3_folder = "/srv/plugins/VST3"\n');
  assert.deepEqual(await settingsOf(box), {server: 'http://127.0.0.1:9', vst3: '/srv/plugins/VST3'});
  write(user, '# mine\nvst3_folder = "~/Plugins/VST3"\nretry_pause_ms = 5\n');
  assert.deepEqual(await settingsOf(box), {server: 'http://127.0.0.1:9', vst3: join(box.env.HOME, 'Plugins/VST3')});
  assert.deepEqual(await settingsOf(box, {ZQM_SERVER: server.url, ZQM_VST3_DIR: '/opt/VST3'}),
    {server: server.url, vst3: '/opt/VST3'});

  const cases = [
    {text: 'server = "http://x"\ncolour = "red"\n', error: /:2: unknown key "colour"/},
    {text: 'retry_pause_ms = "fast"\n', error: /:1: "retry_pause_ms" must be a whole number/},
    {text: 'vst3_folder = "Plugins"\n', error: /:1: "vst3_folder" must be an absolute folder/},
    {text: 'server = 7\n', error: /:1: "server" must be a text/},
    {text: 'parallel_downloads = 0\n', error: /:1: "parallel_downloads" must be a whole number from 1 to 8/},
    {text: '\n\nserver = \n', error: /:3: /},
  ];
  for (const c of cases) {
    write(user, c.text);
    const run = await vpm(box, ['list']);
    assert.equal(run.code, 2, `${c.text}: ${run.stderr}`);
    assert.ok(run.stderr.startsWith(`vessik-plugins-manager: settings: ${user}:`), run.stderr);
    assert.match(run.stderr, c.error, c.text);
    assert.equal(run.stdout, '', c.text);
  }
});

test('every change is logged with its versions and outcome, and the log is kept small', async () => {
  const box = await signIn(server, sandbox(server, 'logged'), 'logged@example.com');
  const log = join(box.env.HOME, 'Library', 'Logs', 'Vessik Plugins Manager', 'changes.log');
  const lines = () => readFileSync(log, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  for (const args of [['install', 'Vise@1.9.2'], ['update', 'Vise'], ['uninstall', 'Vise'], ['uninstall', 'Vise']]) {
    const run = await vpm(box, args);
    assert.equal(run.code, 0, `${args.join(' ')}: ${run.stderr}`);
  }
  const logged = lines();
  assert.deepEqual(logged.map(({product, action, from, to, outcome}) => [product, action, from, to, outcome]), [
    ['Vise', 'install', null, '1.9.2', 'done'],
    ['Vise', 'install', '1.9.2', '1.10.0', 'done'],
    ['Vise', 'uninstall', '1.10.0', null, 'done'],
  ]);
  for (const {time} of logged) assert.match(time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  // Past 256 KiB the log moves aside (replacing the older one) and starts again.
  writeFileSync(log, `${'x'.repeat(300 * 1024)}\n`);
  writeFileSync(`${log}.1`, 'the oldest\n');
  assert.equal((await vpm(box, ['install', 'Vise@1.9.2'])).code, 0);
  assert.equal(statSync(`${log}.1`).size, 300 * 1024 + 1);
  assert.deepEqual(lines().map(({action, to}) => [action, to]), [['install', '1.9.2']]);
});

test('a plug-in that a running program has loaded is changed with a word to restart it, or left with --skip-in-use', async () => {
  const box = await signIn(server, sandbox(server, 'in-use'), 'in-use@example.com');
  assert.equal((await vpm(box, ['install', 'Vise@1.9.2'])).code, 0);
  // A host with the plug-in's file mapped, as a loaded library is.
  const library = join(box.env.ZQM_VST3_DIR, 'Vise.vst3', 'Contents', 'Info.plist');
  const host = spawn('python3', ['-c', [
    'import mmap, sys, time',
    'f = open(sys.argv[1], "rb")',
    'm = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)',
    'f.close()',
    'print("mapped", flush=True)',
    'time.sleep(120)',
  ].join('\n'), library], {stdio: ['ignore', 'pipe', 'inherit']});
  try {
    await once(host.stdout, 'data');
    const left = await vpm(box, ['--skip-in-use', 'update', 'Vise']);
    assert.equal(left.code, 1, left.stderr);
    assert.match(left.stderr, new RegExp(`in use by python3\\S* \\(pid ${host.pid}\\): left for the next run`));
    assert.equal(bundleVersion(box.env.ZQM_VST3_DIR, 'Vise.vst3'), '1.9.2');

    const changed = await vpm(box, ['update', 'Vise']);
    assert.equal(changed.code, 0, changed.stderr);
    assert.match(changed.stdout, new RegExp(`in use by python3\\S* \\(pid ${host.pid}\\): restart it afterwards`));
    assert.equal(bundleVersion(box.env.ZQM_VST3_DIR, 'Vise.vst3'), '1.10.0');
  } finally {
    host.kill();
  }
  // Nobody has it loaded any more: no word about it.
  const removed = await vpm(box, ['uninstall', 'Vise']);
  assert.equal(removed.code, 0, removed.stderr);
  assert.doesNotMatch(removed.stdout, /in use/);
});

// The version a Linux bundle's module information gives, or null without the bundle.
function linuxVersion(folder, id) {
  const path = join(folder, `${id}.vst3`, 'Contents', 'Resources', 'moduleinfo.json');
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')).Version : null;
}

test('installs for every user: root places them in the system folder for all to read; a user lists them and leaves them to root', async (t) => {
  if (process.getuid() !== 0) {
    t.skip('acting as an administrator and as a user needs root');
    return;
  }
  const shared = tempDir('system');
  chmodSync(shared, 0o755);
  const system = join(shared, 'vst3');
  const linux = (box) => {
    Object.assign(box.env, {ZQM_PLATFORM: 'linux', ZQM_SYSTEM_VST3_DIR: system});
    return box;
  };

  // Root without a VST3 folder of its own installs for everybody.
  const admin = linux(await signIn(server, sandbox(server, 'admin'), 'admin@example.com'));
  const ownFolder = admin.env.ZQM_VST3_DIR;
  delete admin.env.ZQM_VST3_DIR;
  const placed = await vpm(admin, ['install', 'Vise@1.9.2', 'Ember']);
  assert.equal(placed.code, 0, placed.stderr);
  assert.equal(linuxVersion(system, 'Vise'), '1.9.2');
  assert.equal(statSync(system).mode & 0o777, 0o755);
  const library = join(system, 'Vise.vst3', 'Contents', 'x86_64-linux', 'Vise.so');
  assert.equal(statSync(library).mode & 0o777, 0o755);
  assert.equal(statSync(join(system, 'Vise.vst3', 'Contents', 'Resources', 'moduleinfo.json')).mode & 0o777, 0o644);

  // A normal user, with a copy of the program that user may run.
  const user = sandbox(server, 'user');
  linux(user);
  user.cli = join(shared, 'vessik-plugins-manager');
  copyFileSync(CLI, user.cli);
  chmodSync(user.cli, 0o755);
  spawnSync('chown', ['-R', '65534:65534', user.root]);
  user.as = {uid: 65534, gid: 65534};
  await signIn(server, user, 'user@example.com');
  const records = async () => {
    const run = await vpm(user, ['--json', 'list', '--installed']);
    assert.equal(run.code, 0, run.stderr);
    return Object.fromEntries(jsonLines(run).at(-1).result.products.map((p) => [p.id, p]));
  };
  let listed = await records();
  assert.deepEqual([listed.Vise.installed.vst3, listed.Vise.system.vst3, listed.Vise.used, listed.Vise.status],
    [null, '1.9.2', 'system', 'update available']);
  assert.equal(listed.Ember.used, 'system');
  const table = await vpm(user, ['list', '--installed']);
  assert.match(table.stdout, /All users/);
  assert.match(table.stdout, /Vise\s+Vise\s+-\s+1\.9\.2\s+1\.10\.0\s+update available \(for all users\)/);

  // Changing them is root's; a copy of one's own is the user's, and a host takes it first.
  const update = await vpm(user, ['update', 'Vise']);
  assert.equal(update.code, 1);
  assert.match(update.stderr, /Vise is installed for every user: only an administrator can update it/);
  const removal = await vpm(user, ['uninstall', 'Ember']);
  assert.equal(removal.code, 1);
  assert.match(removal.stderr, /Ember is installed for every user: only an administrator can remove it/);
  assert.equal((await vpm(user, ['install', 'Vise'])).code, 0);
  listed = await records();
  assert.deepEqual([listed.Vise.installed.vst3, listed.Vise.system.vst3, listed.Vise.used], ['1.10.0', '1.9.2', 'user']);
  assert.equal(linuxVersion(system, 'Vise'), '1.9.2');

  // Root with a folder of its own asks with --system; updates and removals act there.
  admin.env.ZQM_VST3_DIR = ownFolder;
  assert.equal((await vpm(admin, ['--system', 'update', 'Vise'])).code, 0);
  assert.equal(linuxVersion(system, 'Vise'), '1.10.0');
  assert.equal(linuxVersion(ownFolder, 'Vise'), null);
  assert.equal((await vpm(admin, ['--system', 'uninstall', 'Ember'])).code, 0);
  assert.equal(existsSync(join(system, 'Ember.vst3')), false);
  // Under the macOS profile there is no such folder.
  const refused = await vpm(admin, ['--system', 'list'], {env: {ZQM_PLATFORM: 'macos'}});
  assert.equal(refused.code, 2);
  assert.match(refused.stderr, /--system: installs for every user are made under the Linux profile only/);
});

test('several products download up to three at once (a setting), and are told in the order asked', async () => {
  const ids = ['Ceiling', 'Tandem', 'Undertow', 'Strike'];
  for (const id of ids) await pacedRelease(server, id, 512, '?chunk=16384&pause_ms=30');
  // The most downloads under way at one moment, from the order of the progress events.
  const overlap = (lines) => {
    const open = new Set();
    let most = 0;
    for (const {event, payload} of lines.filter((l) => l.event === 'install-progress')) {
      if (event !== 'install-progress') continue;
      if (payload.done < payload.total) open.add(payload.product);
      else open.delete(payload.product);
      most = Math.max(most, open.size);
    }
    return most;
  };
  for (const [setting, most] of [[undefined, 3], ['1', 1]]) {
    const box = await signIn(server, sandbox(server, `parallel-${setting ?? 'default'}`), 'parallel@example.com');
    const run = await vpm(box, ['--json', 'install', ...ids],
      {env: setting ? {ZQM_PARALLEL_DOWNLOADS: setting} : {}});
    assert.equal(run.code, 0, run.stderr);
    const lines = jsonLines(run);
    assert.equal(overlap(lines), most, `ZQM_PARALLEL_DOWNLOADS=${setting}`);
    assert.deepEqual(lines.filter((l) => l.item).map((l) => l.item.product), ids);
    assert.deepEqual(lines.at(-1).result.installed, ids);
    for (const id of ids) assert.ok(bundleVersion(box.env.ZQM_VST3_DIR, `${id}.vst3`), id);
  }
});

test('the nightly timer example: its units verify, and its command applies the set', async (t) => {
  const examples = join(process.env.VPM_E2E_SOURCE_DIR ?? '.', 'examples', 'systemd');
  const service = readFileSync(join(examples, 'vessik-plugins-apply.service'), 'utf8');
  const units = tempDir('units');
  writeFileSync(join(units, 'vessik-plugins-apply.service'), service.replace('/usr/bin/vessik-plugins-manager', '/bin/true'));
  writeFileSync(join(units, 'vessik-plugins-apply.timer'), readFileSync(join(examples, 'vessik-plugins-apply.timer')));
  const analyze = spawnSync('systemd-analyze', ['verify', join(units, 'vessik-plugins-apply.timer'),
    join(units, 'vessik-plugins-apply.service')], {encoding: 'utf8'});
  if (analyze.error) t.diagnostic('systemd-analyze is not here: the units are not verified');
  else assert.equal(analyze.status, 0, analyze.stderr);

  // The service's command, word for word, with %h the sandbox's home.
  const box = await signIn(server, sandbox(server, 'nightly'), 'nightly@example.com');
  const words = service.match(/^ExecStart=\/usr\/bin\/vessik-plugins-manager (.*)$/m)[1].split(' ')
    .map((word) => word.replace('%h', box.env.HOME));
  const setFile = words.at(-1);
  mkdirSync(dirname(setFile), {recursive: true});
  writeFileSync(setFile, JSON.stringify({format: 1, platform: 'macos', products: [{id: 'Vise', version: '1.9.2'}]}));
  const run = await vpm(box, words);
  assert.equal(run.code, 0, run.stderr);
  assert.equal(bundleVersion(box.env.ZQM_VST3_DIR, 'Vise.vst3'), '1.9.2');
});

// The server's release of `id` at `version` for the sandboxes' platform.
async function releaseOf(id, version) {
  const {token} = await server.call('POST', '/test/token', {email: 'catalogue@example.com'});
  const catalogue = await server.call('GET', '/v1/products', undefined, token);
  return catalogue.products.find((p) => p.id === id).releases.find((r) => r.platform === 'macos' && r.version === version);
}

const fileRequests = async (release) => (await requestLog(server, new URL(release.url).pathname)).count;

test('one download for the room: a folder of release files that installs take with --from, checked by SHA-256', async () => {
  const vise = await releaseOf('Vise', '1.9.2');
  const first = await signIn(server, sandbox(server, 'fetcher'), 'fetcher@example.com');
  const folder = join(tempDir('usb'), 'vessik');
  const fetched = await vpm(first, ['download', 'Vise@1.9.2', 'Ember', '--to', folder]);
  assert.equal(fetched.code, 0, fetched.stderr);
  assert.match(fetched.stdout, /Vise 1\.9\.2: downloaded/);
  const index = JSON.parse(readFileSync(join(folder, 'index.json'), 'utf8'));
  assert.deepEqual(index.files.map((f) => [f.product, f.version, f.file]).sort(),
    [['Ember', (await releaseOf('Ember', '1.2.0')).version, `${(await releaseOf('Ember', '1.2.0')).sha256}.zip`],
      ['Vise', '1.9.2', `${vise.sha256}.zip`]].sort());
  // Again: nothing fetched, the index unchanged.
  const requested = await fileRequests(vise);
  const again = await vpm(first, ['download', 'Vise@1.9.2', '--to', folder]);
  assert.match(again.stdout, /Vise 1\.9\.2: already there/);
  assert.equal(await fileRequests(vise), requested);
  assert.equal(JSON.parse(readFileSync(join(folder, 'index.json'), 'utf8')).files.length, 2);

  // Another machine installs from the folder: the server is asked for the list only.
  const other = await signIn(server, sandbox(server, 'offline-installer'), 'fetcher@example.com');
  const installed = await vpm(other, ['--from', folder, 'install', 'Vise@1.9.2']);
  assert.equal(installed.code, 0, installed.stderr);
  assert.equal(bundleVersion(other.env.ZQM_VST3_DIR, 'Vise.vst3'), '1.9.2');
  assert.equal(await fileRequests(vise), requested);

  // A damaged file and a foreign one under the release's name are passed over: the
  // release comes from the server, whole.
  const file = join(folder, `${vise.sha256}.zip`);
  const good = readFileSync(file);
  const foreign = readFileSync(join(folder, index.files.find((f) => f.product === 'Ember').file));
  for (const [what, bytes] of [['damaged', Buffer.concat([good.subarray(0, 100), Buffer.alloc(good.length - 100)])],
    ['foreign', foreign]]) {
    writeFileSync(file, bytes);
    const box = await signIn(server, sandbox(server, what), 'fetcher@example.com');
    const before = await fileRequests(vise);
    const run = await vpm(box, ['--from', folder, 'install', 'Vise@1.9.2']);
    assert.equal(run.code, 0, `${what}: ${run.stderr}`);
    assert.equal(bundleVersion(box.env.ZQM_VST3_DIR, 'Vise.vst3'), '1.9.2', what);
    assert.equal(await fileRequests(vise), before + 1, what);
  }
});

test('a mirror that fails or answers an error is passed over for the maker\'s own address', async () => {
  const box = await signIn(server, sandbox(server, 'mirrored'), 'mirrored@example.com');
  for (const mirror of ['http://127.0.0.1:9', `${server.url}/no-such-mirror`]) {
    const run = await vpm(box, ['install', 'Vise@1.9.2'], {env: {ZQM_MIRROR: mirror}});
    assert.equal(run.code, 0, `${mirror}: ${run.stderr}`);
    assert.equal(bundleVersion(box.env.ZQM_VST3_DIR, 'Vise.vst3'), '1.9.2');
    assert.equal((await vpm(box, ['uninstall', 'Vise'])).code, 0);
  }
});

test('ten machines install through a caching mirror, and the maker\'s server sends the file once', async (t) => {
  if (!existsSync('/usr/sbin/nginx')) {
    t.skip('nginx is not here');
    return;
  }
  const mirror = await new CachingProxy(server.url).start();
  t.after(() => mirror.stop());
  const ember = await releaseOf('Ember', '1.2.0');
  const before = await fileRequests(ember);
  const teacher = await signIn(server, sandbox(server, 'class-teacher'), 'class@example.com');
  const file = join(tempDir('class'), 'class.session');
  assert.equal((await vpm(teacher, ['session', 'export', file])).code, 0);
  const machines = [];
  for (let i = 0; i < 10; i++) {
    const box = sandbox(server, `class-${i}`);
    assert.equal((await vpm(box, ['session', 'import', file])).code, 0);
    machines.push(box);
  }
  const runs = await Promise.all(machines.map((box) => vpm(box, ['install', 'Ember'], {env: {ZQM_MIRROR: mirror.url}})));
  for (const [i, run] of runs.entries()) {
    assert.equal(run.code, 0, `machine ${i}: ${run.stderr}`);
    assert.equal(bundleVersion(machines[i].env.ZQM_VST3_DIR, 'Ember.vst3'), '1.2.0');
  }
  assert.equal(await fileRequests(ember), before + 1);
});

test('terminal details: a mistyped code is asked again, and presets with nothing say so', async () => {
  const box = sandbox(server, 'typo');
  const email = 'typo@example.com';
  const run = start(box, ['sign-in', email]);
  await until('the question', () => /Code: $/.test(run.err()));
  run.child.stdin.write('000000\n');
  await until('another try', () => /wrong code; try again\.\nCode: $/.test(run.err()));
  run.child.stdin.write(`${await server.codeFor(email)}\n`);
  const done = await run.result;
  assert.equal(done.code, 0, done.stderr);
  assert.match(done.stdout, /Signed in as typo@example\.com/);

  const none = await vpm(box, ['presets', 'Vise']);
  assert.equal(none.code, 0, none.stderr);
  assert.equal(none.stdout, '');
  assert.match(none.stderr, /Vise: no presets or preference files/);
  const deleted = await vpm(box, ['presets', 'Vise', '--delete']);
  assert.equal(deleted.code, 0, deleted.stderr);
  assert.match(deleted.stdout, /Vise: nothing to delete/);
});
