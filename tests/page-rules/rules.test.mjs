// The rules of products without a browser, on the table of version pairs that the
// command line's rules are checked against too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR, page, product } from './support.mjs';

const rules = await page('rules.js');
const shared = JSON.parse(readFileSync(path.join(SOURCE_DIR, 'tests', 'data', 'version_pairs.json'), 'utf8'));

test('the version order follows the shared table', () => {
  assert.ok(shared.pairs.length > 0);
  for (const { a, b, newer } of shared.pairs) assert.equal(rules.newer(a, b), newer, `"${a}" vs "${b}"`);
});

test('installed version and the update offer follow the shared table', () => {
  for (const c of shared.statuses) {
    const p = product('Orbit', { vst3: c.installed.vst3, au: c.installed.au, versions: c.latest ? [c.latest] : [] });
    const what = JSON.stringify(c);
    assert.equal(rules.installedVersion(p), c.installed_version, what);
    assert.equal(rules.needsUpdate(p), c.needs_update, what);
  }
});

test('the main control and the shown version of a card', () => {
  // [vst3, au, versions, busy, queued] → [main control, shown version, whether it is the installed one]
  const rows = [
    [null, null, ['1.0.0'], false, false, 'install', '1.0.0', false],
    [null, null, [], false, false, 'soon', '', false],
    ['dev', null, ['1.9.1'], false, false, 'dev', '1.9.1', false],
    ['1.0.0', '1.0.0', ['1.1.0'], false, false, 'update', '1.0.0', true],
    ['1.1.0', '1.1.0', ['1.1.0'], false, false, 'installed', '1.1.0', true],
    ['1.0.0', null, ['1.1.0'], true, false, 'busy', '1.0.0', true],
    ['1.0.0', null, ['1.1.0'], false, true, 'queued', '1.0.0', true],
  ];
  for (const [vst3, au, versions, busy, queued, action, version, installed] of rows) {
    const p = product('P', { vst3, au, versions });
    assert.equal(rules.mainAction(p, busy, queued), action, JSON.stringify([vst3, au, versions, busy, queued]));
    assert.deepEqual(rules.shownVersion(p), { version, installed });
  }
});

test('a release line offers Reinstall, Install, Update or Roll back', () => {
  const rows = [
    ['1.2.0', '1.2.0', 'Reinstall'],
    ['1.2', '1.2.0', 'Roll back'], // equal in order, but not the installed release
    ['1.3.0', '1.2.0', 'Update'],
    ['1.1.9', '1.2.0', 'Roll back'],
    ['1.2.0', null, 'Install'],
    ['1.2.0', 'dev', 'Install'],
  ];
  for (const [version, installed, label] of rows) assert.equal(rules.releaseAction(version, installed), label, `${version} over ${installed}`);
});

test('releases newest first, equal versions in their order', () => {
  const releases = [{ version: '1.2', n: 1 }, { version: '1.10.0' }, { version: '1.2.0', n: 2 }, { version: '1.9' }];
  assert.deepEqual(rules.byVersion(releases).map((r) => r.version + (r.n || '')), ['1.10.0', '1.9', '1.21', '1.2.02']);
  assert.equal(releases[0].version, '1.2', 'the list given stays as it was');
});

test('search ignores case and accents and wants every word; filters count what they show', () => {
  const products = [
    product('Cafe', { name: 'Café Noir', description: 'Stereo Widener', category: 'Stereo', free: true }),
    product('Fir', { name: 'Ёлка', description: 'Limiter', vst3: '1.0.0', versions: ['1.1.0'] }),
    product('Dev', { name: 'Dev', description: 'Limiter', vst3: 'dev' }),
    product('Odd', { name: 'Odd', description: 'Gain', category: '' }),
  ];
  const cases = [
    ['cafe', ['Cafe']], ['CAFÉ noir', ['Cafe']], ['елка', ['Fir']], ['limiter', ['Fir', 'Dev']],
    ['widener stereo', ['Cafe']], ['other', ['Odd']], ['  ', ['Cafe', 'Fir', 'Dev', 'Odd']], ['nothing', []],
  ];
  for (const [search, ids] of cases) assert.deepEqual(rules.searched(products, search).map((p) => p.id), ids, search);
  const counts = Object.fromEntries(rules.FILTERS.map(([key, , fits]) => [key, products.filter(fits).length]));
  assert.deepEqual(counts, { all: 4, installed: 2, updates: 1, missing: 2, free: 1 });
  assert.equal(rules.filterTest('nonsense'), rules.FILTERS[0][2]);
});

test('sections: the fixed ones in order, then others as met, "Other" for no category', () => {
  const products = [
    product('a', { category: 'Vocal' }), product('b', { category: 'Mastering' }), product('c', { category: '' }),
    product('d', { category: 'Equalizers' }), product('e', { category: 'Vocal' }), product('f', { category: 'Guitar' }),
  ];
  assert.deepEqual(rules.sectionsOf(products).map(([name, items]) => [name, items.map((p) => p.id)]), [
    ['Equalizers', ['d']], ['Vocal', ['a', 'e']], ['Mastering', ['b']], ['Other', ['c']], ['Guitar', ['f']],
  ]);
});
