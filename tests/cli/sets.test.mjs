// A set of plug-ins as a file: export writes what one computer has, apply makes another
// computer the same, does nothing the second time, changes nothing on a dry run, and
// fails only the items it cannot do.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {readdirSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {MakerServer, bundleVersion, installedSet, jsonLines, readJson, sandbox, signIn, vpm} from './cli.mjs';

let server;
let studio;
let setFile;

// The plug-in folders' content: every bundle name with its version.
function disk(box) {
  const out = {};
  for (const folder of [box.env.ZQM_VST3_DIR, box.env.ZQM_AU_DIR]) {
    for (const name of readdirSync(folder)) out[name] = bundleVersion(folder, name);
  }
  return out;
}

async function ok(box, args) {
  const run = await vpm(box, args);
  assert.equal(run.code, 0, `${args.join(' ')}: ${run.stderr}`);
  return run;
}

before(async () => {
  server = await new MakerServer().start();
  // The computer whose set is taken: three products at chosen versions.
  studio = await signIn(server, sandbox(server, 'studio'), 'studio@example.com');
  await ok(studio, ['install', 'Vise@1.9.2', 'Ember', 'Contour@1.4.1']);
  setFile = join(studio.root, 'studio-set.json');
});

after(async () => {
  await server?.stop();
});

test('export writes the installed set, to a file or as the --json result', async () => {
  const run = await ok(studio, ['export', setFile]);
  const document = readJson(setFile);
  assert.deepEqual(Object.keys(document), ['format', 'platform', 'products']);
  assert.equal(document.format, 1);
  assert.equal(document.platform, 'macos');
  assert.deepEqual([...document.products].sort((a, b) => a.id.localeCompare(b.id)), [
    {id: 'Contour', version: '1.4.1'}, {id: 'Ember', version: '1.2.0'}, {id: 'Vise', version: '1.9.2'},
  ]);
  assert.doesNotMatch(run.stdout, /"format"/, 'the document goes to the file only');

  const printed = await ok(studio, ['export']);
  assert.deepEqual(JSON.parse(printed.stdout), document);
  assert.match(printed.stdout, /\n {2}"products"/, 'pretty-printed');
  assert.deepEqual(jsonLines(await ok(studio, ['--json', 'export'])).at(-1), {result: document, exit: 0});
});

test('apply on a fresh computer reproduces the set; a second apply and a dry run change nothing', async () => {
  if (!readdirSync(studio.root).includes('studio-set.json')) await ok(studio, ['export', setFile]);
  const fresh = await signIn(server, sandbox(server, 'fresh'), 'fresh@example.com');

  const dry = await vpm(fresh, ['apply', setFile, '--dry-run']);
  assert.equal(dry.code, 0, dry.stderr);
  assert.match(dry.stdout, /^Vise: would install 1\.9\.2\b/m);
  assert.match(dry.stdout.trim().split('\n').at(-1), /^would change 3$/);
  assert.deepEqual(disk(fresh), {});
  // The records say the same: something would change, and nothing did.
  const dryJson = jsonLines(await vpm(fresh, ['--json', 'apply', setFile, '--dry-run'])).at(-1).result;
  assert.deepEqual([dryJson.changed, dryJson.dry_run], [true, true]);
  assert.deepEqual(disk(fresh), {});

  const applied = await vpm(fresh, ['--json', 'apply', setFile]);
  assert.equal(applied.code, 0, applied.stderr);
  const {result} = jsonLines(applied).at(-1);
  assert.equal(result.changed, true);
  assert.equal(result.dry_run, false);
  assert.deepEqual(result.steps.map((s) => [s.id, s.action, s.to]).sort(), [
    ['Contour', 'install', '1.4.1'], ['Ember', 'install', '1.2.0'], ['Vise', 'install', '1.9.2'],
  ]);
  assert.deepEqual(await installedSet(fresh), await installedSet(studio));
  const reproduced = disk(fresh);
  assert.deepEqual(reproduced, disk(studio));

  const again = await vpm(fresh, ['--json', 'apply', setFile]);
  assert.equal(again.code, 0, again.stderr);
  const second = jsonLines(again).at(-1).result;
  assert.equal(second.changed, false);
  assert.deepEqual(second.steps.map((s) => s.action), ['keep', 'keep', 'keep']);
  assert.equal(again.stdout.split('\n').filter((l) => l.includes('install-progress')).length, 0);
  const plain = await ok(fresh, ['apply', setFile]);
  assert.match(plain.stdout.trim().split('\n').at(-1), /^nothing to change$/);
  assert.deepEqual(disk(fresh), reproduced);
});

test('apply moves a product between versions and fails only the entries it cannot do', async () => {
  const box = await signIn(server, sandbox(server, 'mixed'), 'mixed@example.com');
  await ok(box, ['install', 'Vise@1.9.2', 'Ember@1.1.0']);
  const write = (name, products) => {
    const path = join(box.root, name);
    writeFileSync(path, JSON.stringify({format: 1, platform: 'macos', products}));
    return path;
  };

  // People's words for an update, on a dry run and for real.
  const upgrade = write('upgrade.json', [{id: 'Vise', version: '1.10.0'}, {id: 'Ember', version: '1.1.0'}]);
  const dry = await ok(box, ['apply', '--dry-run', upgrade]);
  assert.match(dry.stdout, /^Vise: would install 1\.10\.0 \(now 1\.9\.2\)$/m);
  assert.match(dry.stdout.trim().split('\n').at(-1), /^would change 1$/);
  const dryJson = jsonLines(await ok(box, ['--json', 'apply', '--dry-run', upgrade])).at(-1).result;
  assert.equal(dryJson.dry_run, true);
  assert.deepEqual(dryJson.steps.map((s) => [s.id, s.action, s.from, s.to]),
    [['Vise', 'install', '1.9.2', '1.10.0'], ['Ember', 'keep', '1.1.0', '1.1.0']]);
  assert.equal(bundleVersion(box.env.ZQM_VST3_DIR, 'Vise.vst3'), '1.9.2');
  const real = await ok(box, ['apply', upgrade]);
  assert.equal(bundleVersion(box.env.ZQM_AU_DIR, 'Vise.component'), '1.10.0');

  // An unknown product and an unknown version fail; the entries around them are done.
  const mixed = write('mixed.json', [
    {id: 'Nope', version: '1.0.0'}, {id: 'Ladder', version: '2.0.0'}, {id: 'Vise', version: '9.9.9'},
    {id: 'Ember', version: '1.2.0'},
  ]);
  const run = await vpm(box, ['--json', 'apply', mixed]);
  assert.equal(run.code, 1, run.stderr);
  assert.match(run.stderr, /no such product: Nope/);
  assert.match(run.stderr, /no such version: Vise 9\.9\.9/);
  const {result} = jsonLines(run).at(-1);
  assert.equal(result.changed, true);
  assert.deepEqual(result.steps.map(({id, action, to, error}) => ({id, action, to, error})), [
    {id: 'Nope', action: 'failed', to: '1.0.0', error: 'no such product: Nope'},
    {id: 'Ladder', action: 'install', to: '2.0.0', error: undefined},
    {id: 'Vise', action: 'failed', to: '9.9.9', error: 'no such version: Vise 9.9.9'},
    {id: 'Ember', action: 'install', to: '1.2.0', error: undefined},
  ]);
  assert.deepEqual(disk(box), {
    'Ladder.vst3': '2.0.0', 'Ladder.component': '2.0.0', 'Vise.vst3': '1.10.0', 'Vise.component': '1.10.0',
    'Ember.vst3': '1.2.0', 'Ember.component': '1.2.0',
  });

  // What people read of the update (checked last: the work above does not hang on it).
  assert.match(real.stdout, /^Vise: 1\.9\.2 → 1\.10\.0$/m);
  assert.match(real.stdout.trim().split('\n').at(-1), /^1 changed, 1 unchanged$/);
});

test('a set file that cannot be read is refused before any work', async () => {
  const box = await signIn(server, sandbox(server, 'bad'), 'bad@example.com');
  const cases = [
    {text: '{"format": 1, "platform": "macos", "products": [', words: /not JSON/},
    {text: '{"format": 2, "platform": "macos", "products": []}', words: /format is 2, not 1/},
    {text: null, words: /missing\.json/},
  ];
  for (const c of cases) {
    const path = join(box.root, 'missing.json');
    if (c.text !== null) writeFileSync(join(box.root, 'bad.json'), c.text);
    const run = await vpm(box, ['apply', c.text === null ? path : join(box.root, 'bad.json')]);
    assert.ok(run.code !== 0 && run.code !== 130, `${c.words}: exit ${run.code}`);
    assert.match(run.stderr, c.words);
    assert.deepEqual(disk(box), {});
  }
});
