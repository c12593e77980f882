// The search field: what it finds in each language, the counts and "Update all"
// under it, clearing it, an empty result and the list's scroll position.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, product, calls, until,
} from './helpers.mjs';

shareBrowserAndServer();

async function openWith(products, answers = {}) {
  const opened = await openScripted(browser, server.url,
    { state: { value: SIGNED_IN }, products: catalogue(products), ...answers });
  await opened.page.setViewportSize({ width: 1200, height: 900 });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

const shown = (page) => page.evaluate(() => [...document.querySelectorAll('#list .card')].map((c) => c.dataset.id));
const counts = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#segments button')]
  .map((b) => [b.dataset.filter, b.querySelector('.count').textContent])));
const updateAll = (page) => page.evaluate(() => {
  const b = document.getElementById('update-all');
  return b.hidden ? null : b.textContent;
});

test('the search folds case and accents and looks at the texts the window shows in its language', async () => {
  const products = [
    product('cafe', { name: 'Café Crème', description: 'Stereo Widener', category: 'Stereo' }),
    product('tree', { name: 'Ёлка Drive', description: 'Analog Saturation', category: 'Saturation & Bass' }),
    product('wall', { name: 'Wall', description: 'Limiter', category: 'Dynamics' }),
    product('glue', { name: 'Glue', description: 'Stereo Compressor', category: 'Dynamics' }),
    product('lim', { name: 'Limiter Pro', description: 'Mastering Chain', category: 'Dynamics' }),
  ];
  const { context, page, errors } = await openWith(products);
  // [language, query, ids shown in the list's order]
  const cases = [
    ['en', 'cafe creme', ['cafe']],
    ['en', 'CAFÉ', ['cafe']],
    ['en', 'crème café', ['cafe']],
    ['en', 'limiter', ['wall', 'lim']],
    ['en', 'stereo', ['glue', 'cafe']],
    ['en', 'dynamics wall', ['wall']],
    ['en', 'елка', ['tree']],
    ['en', 'лимитер', []],
    ['ru', 'лимитер', ['wall']],
    ['ru', 'ЛИМИТЕР', ['wall']],
    ['ru', 'стереокомпрессор', ['glue']],
    ['ru', 'limiter', ['lim']],
    ['ru', 'stereo compressor', []],
    ['ru', 'mastering', ['lim']],
    ['ru', 'динамика', ['wall', 'glue', 'lim']],
    ['ru', 'dynamics', []],
    ['ru', 'елка', ['tree']],
    ['ru', 'ЁЛКА', ['tree']],
    ['ru', 'сатурация', ['tree']],
    ['ru', 'cafe', ['cafe']],
  ];
  for (const [lang, query, ids] of cases) {
    if (await page.evaluate(() => document.documentElement.lang) !== lang) await page.click('#lang');
    await page.fill('#search', query);
    assert.deepEqual(await shown(page), ids, `${lang}: ${query}`);
    assert.equal(await page.locator('#empty').isVisible(), ids.length === 0, `${lang}: ${query}`);
  }
  assert.equal(await page.locator('#empty').innerText(), 'Здесь пусто.');
  assert.deepEqual(errors, []);
  await context.close();
});

test('counts and Update all follow the search, and Update all updates only what the search leaves', async () => {
  const old = { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] };
  const products = [
    product('ac', { name: 'Alpha Comp', ...old }),
    product('ae', { name: 'Alpha EQ', ...old, category: 'Equalizers' }),
    product('bc', { name: 'Beta Comp', ...old }),
    product('ag', { name: 'Alpha Gate', vst3: '1.0.0', au: '1.0.0' }),
    product('af', { name: 'Alpha Free', free: true }),
  ];
  const { context, page, errors } = await openWith(products, { install: { hold: true } });
  // [query, counts of all/installed/updates/missing/free, Update all]
  const cases = [
    ['', [5, 4, 3, 1, 1], 'Update all (3)'],
    ['alpha', [4, 3, 2, 1, 1], 'Update all (2)'],
    ['comp', [2, 2, 2, 0, 0], 'Update all (2)'],
    ['gate', [1, 1, 0, 0, 0], null],
    ['nothing like it', [0, 0, 0, 0, 0], null],
  ];
  for (const [query, n, all] of cases) {
    await page.fill('#search', query);
    assert.deepEqual(await counts(page), {
      all: String(n[0]), installed: String(n[1]), updates: String(n[2]), missing: String(n[3]), free: String(n[4]),
    }, query);
    assert.equal(await updateAll(page), all, query);
  }

  await page.fill('#search', 'alpha');
  await page.click('#segments button[data-filter="updates"]');
  assert.deepEqual(await shown(page), ['ae', 'ac']);
  await page.click('#update-all');
  await until(page, () => window.__shell.pending.length === 1);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.card .action .queued')]
    .map((b) => [b.closest('.card').dataset.id, b.textContent, b.getAttribute('role')])), [['ae', 'Queued', 'status']]);
  assert.equal(await page.locator('.card[data-id="ac"] .cancel').count(), 1);
  await page.evaluate(() => window.__shell.pending.shift().resolve([]));
  await until(page, () => window.__shell.pending.length === 1);
  await page.evaluate(() => window.__shell.pending.shift().resolve([]));
  await until(page, () => document.querySelector('#toast .words')?.textContent ===
    '2 updated\nUpdated: Alpha Comp, Alpha EQ. Restart your DAW or rescan the plug-ins.');
  assert.deepEqual((await calls(page, 'install')).map((c) => c.args.product), ['ac', 'ae']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Esc in the search clears it; nothing found says so; a new filter or search starts the list at its top', async () => {
  const products = Array.from({ length: 40 }, (_, i) => product('p' + i, {
    name: `Plug ${i}`, vst3: i % 2 ? '1.0.0' : null, au: i % 2 ? '1.0.0' : null,
  }));
  const { context, page, errors } = await openWith(products);
  await page.setViewportSize({ width: 1000, height: 600 });
  const scrolled = () => page.evaluate(() => {
    const main = document.querySelector('main');
    main.scrollTop = 800;
    return main.scrollTop;
  });
  const top = () => page.evaluate(() => document.querySelector('main').scrollTop);

  assert.ok(await scrolled() > 0);
  await page.fill('#search', 'plug 1');
  assert.equal(await top(), 0, 'a search');
  assert.equal((await shown(page)).length, 13); // every word counts on its own: 1, 10–19, 21, 31
  assert.ok(await scrolled() > 0);
  await page.click('#segments button[data-filter="installed"]');
  assert.equal(await top(), 0, 'a filter');
  const before = await scrolled();
  assert.ok(before > 0);
  await page.click('#segments button[data-filter="installed"]');
  assert.equal(await top(), before, 'the same filter again');
  await page.click('#segments button[data-filter="all"]');

  await page.fill('#search', 'zzz');
  assert.deepEqual(await shown(page), []);
  assert.equal(await page.locator('#empty').isVisible(), true);
  assert.equal(await page.locator('#empty').innerText(), 'Nothing here.');

  // The first Esc clears the search and leaves an open panel open; the next one closes it.
  await page.fill('#search', 'plug 3');
  await page.click('.card[data-id="p3"] .expand');
  await page.focus('#search');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal((await shown(page)).length, 40);
  assert.equal(await page.locator('#empty').isVisible(), false);
  assert.equal(await page.locator('.card[data-id="p3"]').getAttribute('class'), 'card open');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.card.open').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.card')?.dataset.id), 'p3');
  assert.deepEqual(errors, []);
  await context.close();
});
