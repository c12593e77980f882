// The product list: version order, installed versions, sizes, sections, filters,
// "Update all" and escaping, seen through the cards the page draws.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, fileUrl, SIGNED_IN, catalogue, product, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

async function openWith(products, extra = {}, url = server.url) {
  const opened = await openScripted(browser, url, { state: { value: SIGNED_IN }, products: catalogue(products), ...extra });
  await opened.page.setViewportSize({ width: 1200, height: 900 });
  await opened.page.locator('#filters').waitFor();
  await until(opened.page, () => window.__shell.calls.some((c) => c.name === 'products') &&
    document.getElementById('checked').textContent !== '');
  return opened;
}

// What a card shows; textContent because narrow layouts hide columns.
const cardView = (page, id) => page.evaluate((pid) => {
  const card = [...document.querySelectorAll('.card')].find((c) => c.dataset.id === pid);
  const q = (s) => card.querySelector(s);
  return {
    ver: q('.col.ver').textContent,
    isNew: q('.col.ver').classList.contains('new'),
    status: q('.status') ? q('.status').textContent : null,
    action: q('.action').textContent,
    disabled: Boolean(q('.action button') && q('.action button').disabled),
    size: q('.col.size').textContent,
  };
}, id);

test('installed version, update offer and status follow the version order', async () => {
  // [vst3, au, releases newest first] → [shown version, needs update, status, main action]
  const rows = [
    ['1.2.0', '1.10.0', ['1.10.0'], 'v1.2.0', true, 'Update available: 1.10.0', 'Update'],
    ['1.10.0', '1.9.2', ['1.10.0'], 'v1.9.2', true, 'Update available: 1.10.0', 'Update'],
    ['dev', '1.3.0', ['1.3.0'], 'v1.3.0', false, null, 'INSTALLED'],
    ['dev', null, ['1.9.1'], 'v1.9.1', false, 'Development build', 'DEV BUILD'],
    [null, 'dev', ['2.0.0'], 'v2.0.0', false, 'Development build', 'DEV BUILD'],
    [null, null, [], '', false, 'Coming soon', 'Coming soon'],
    [null, null, ['0.4.0'], 'v0.4.0', false, 'Not installed', 'Install'],
    [null, '2.0.0', ['2.0.1'], 'v2.0.0', true, 'Update available: 2.0.1', 'Update'],
    ['1.2', '1.2', ['1.2.0'], 'v1.2', false, null, 'INSTALLED'],
    ['1.2.0', '1.2.0', ['1.2.0-3'], 'v1.2.0', true, 'Update available: 1.2.0-3', 'Update'],
    ['1.2.0', '1.2.0', ['1.2.0-beta'], 'v1.2.0', false, null, 'INSTALLED'],
    ['1.9.2', '1.9.2', ['1.10.0'], 'v1.9.2', true, 'Update available: 1.10.0', 'Update'],
    ['1.10.0', '1.10.0', ['1.9.2'], 'v1.10.0', false, null, 'INSTALLED'],
    ['1.x.5', '1.x.5', ['1.0.6'], 'v1.x.5', true, 'Update available: 1.0.6', 'Update'],
    ['1.2', '1.2', ['1.+3'], 'v1.2', true, 'Update available: 1.+3', 'Update'],
    ['2', '2', ['1.99.99'], 'v2', false, null, 'INSTALLED'],
  ];
  const products = rows.map((r, i) => product('p' + i, { vst3: r[0], au: r[1], versions: r[2] }));
  const { context, page, errors } = await openWith(products);
  for (const [i, r] of rows.entries()) {
    const view = await cardView(page, 'p' + i);
    assert.deepEqual([view.ver, view.isNew, view.status, view.action], r.slice(3), `row ${i}: ${r[0]} / ${r[1]} vs ${r[2]}`);
  }
  assert.equal((await cardView(page, 'p5')).disabled, true);
  // No picture for these ids (products newer than the build): the placeholder stands
  // in, drawn, and the frame stays.
  await until(page, () => {
    const img = document.querySelector('.card[data-id="p0"] .frame img');
    return img.getAttribute('src') === 'thumbs/placeholder.svg' && img.complete && img.naturalWidth > 0;
  });
  assert.ok((await page.locator('.card[data-id="p0"] .frame').boundingBox()).width > 100);
  assert.equal(await page.locator('#update-all').innerText(), 'Update all (7)');
  assert.deepEqual(errors, []);
  await context.close();
});

test('sizes in decimal units', async () => {
  const sizes = [[0, ''], [400, '1 KB'], [999, '1 KB'], [1500, '2 KB'], [999499, '999 KB'], [1000000, '1.0 MB'],
    [3800000, '3.8 MB'], [100000000, '100 MB'], [150000000, '150 MB']];
  const { context, page } = await openWith(sizes.map(([size], i) => product('s' + i, { size })));
  for (const [i, [size, expected]] of sizes.entries()) {
    assert.equal((await cardView(page, 's' + i)).size, expected, String(size));
  }
  await context.close();
});

test('sections in fixed order, unlisted categories after them; filters with counts', async () => {
  const products = [
    product('Hush', { category: 'Vocal', description: 'De-esser', free: true }),
    product('Mix', { category: 'Mastering', vst3: '1.0.0' }),
    product('Drop', { category: 'Guitar', vst3: '0.9.0', versions: ['1.0.0'] }),
    product('Odd', { category: '' }),
    product('Contour', { category: 'Equalizers', vst3: 'dev' }),
    product('Vise', { category: 'Dynamics' }),
    product('Amp', { category: 'Guitar', free: true }),
  ];
  const { context, page } = await openWith(products);
  const headings = () => page.evaluate(() => [...document.querySelectorAll('#list .group')].map((h) => h.textContent));
  const cardIds = () => page.evaluate(() => [...document.querySelectorAll('#list .card')].map((c) => c.dataset.id));
  assert.deepEqual(await headings(), ['Equalizers', 'Dynamics', 'Vocal', 'Mastering', 'Guitar', 'Other']);
  assert.deepEqual(await cardIds(), ['Contour', 'Vise', 'Hush', 'Mix', 'Drop', 'Amp', 'Odd']);
  assert.equal(await page.locator('#list > .tail').count(), 1);

  const counts = await page.evaluate(() => [...document.querySelectorAll('#segments button')]
    .map((b) => [b.dataset.filter, b.querySelector('.count').textContent, b.classList.contains('on')]));
  assert.deepEqual(counts, [
    ['all', '7', true], ['installed', '3', false], ['updates', '1', false], ['missing', '4', false], ['free', '2', false],
  ]);

  await page.click('#segments [data-filter="free"]');
  assert.deepEqual(await cardIds(), ['Hush', 'Amp']);
  assert.deepEqual(await headings(), ['Vocal', 'Guitar']);
  await page.click('#segments [data-filter="updates"]');
  assert.deepEqual(await cardIds(), ['Drop']);
  assert.equal(await page.locator('#empty').isVisible(), false);

  // With nothing to update: the list is empty and "Update all" is gone.
  await setAnswer(page, 'products', catalogue(products.filter((p) => p.id !== 'Drop')));
  await page.click('#check-now');
  await until(page, () => document.querySelectorAll('#list .card').length === 0);
  assert.equal(await page.locator('#empty').innerText(), 'Nothing here.');
  assert.equal(await page.locator('#empty').isVisible(), true);
  assert.equal(await page.locator('#update-all').isVisible(), false);
  assert.equal(await page.locator('#segments [data-filter="updates"]').getAttribute('class'), 'on');
  await context.close();
});

test('"Update all" goes on after a failed install and fetches once at the end', async () => {
  const products = ['A', 'B', 'C'].map((id) => product(id, { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] }));
  products.splice(1, 0, product('Current', { vst3: '1.0.0', au: '1.0.0' }));
  const { context, page, errors } = await openWith(products);
  await page.evaluate(() => {
    window.__toasts = [];
    const el = document.getElementById('toast');
    new MutationObserver(() => window.__toasts.push([el.textContent, el.className]))
      .observe(el, { childList: true, subtree: true, characterData: true });
    window.__shell.answers.install = (args) => (args.product === 'B'
      ? { error: 'the download is damaged (checksum): try again' }
      : { value: ['VST3 ' + args.release.version, 'AU ' + args.release.version] });
  });
  assert.equal(await page.locator('#update-all').innerText(), 'Update all (3)');
  await page.click('#update-all');
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 2);
  assert.deepEqual((await calls(page, 'install')).map((c) => [c.args.product, c.args.release.version]),
    [['A', '1.1.0'], ['B', '1.1.0'], ['C', '1.1.0']]);
  // One message at the end, with the failure's reason; it stays, being about a failure.
  assert.deepEqual(await page.evaluate(() => window.__toasts), [
    ['2 updated, 1 failed\nUpdated: A, C. Restart your DAW or rescan the plug-ins.\n' +
      'B: the download is damaged (checksum): try again', 'toast bad'],
  ]);
  assert.equal(await page.locator('#update-all').isDisabled(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('markup in names, descriptions and categories shows as text and runs nothing', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const products = [
    product('x"><img src=x onerror=window.__pwned=2>', { name: evil, description: evil, category: evil, versions: ['<b>1</b>'] }),
  ];
  // Straight from the folder: no content policy to hide a fault.
  const { context, page, errors } = await openWith(products, { install: { error: evil } }, fileUrl());
  await page.locator('.card').waitFor();
  assert.equal(await page.locator('.card .name').textContent(), evil);
  assert.equal(await page.locator('.card .desc').textContent(), evil);
  assert.equal(await page.locator('#list .group').textContent(), evil);
  assert.equal(await page.locator('.card .col.ver').textContent(), 'v<b>1</b>');
  await page.locator('.card .action button').click();
  await until(page, () => document.getElementById('toast').className === 'toast bad');
  assert.equal(await page.locator('#toast').textContent(), evil + ': ' + evil);
  assert.equal((await calls(page, 'install'))[0].args.product, products[0].id);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], #list b').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a card opens its panel on a click beside the buttons; the language switch redraws it open', async () => {
  const products = [
    product('Vise', { category: 'Dynamics', description: 'Stereo Compressor', vst3: '1.0.0', versions: ['1.1.0'] }),
    product('Snap', { category: 'Drums', description: 'Drum Envelope Shaper' }),
  ];
  const { context, page } = await openWith(products, { install: { hold: true } });
  const vise = page.locator('.card[data-id="Vise"]');
  await vise.locator('.name').click();
  assert.equal(await vise.getAttribute('class'), 'card open');
  assert.equal(await vise.locator('.expand').getAttribute('aria-expanded'), 'true');
  assert.equal(await vise.locator('.expand').getAttribute('title'), 'Close');
  await vise.locator('.panel').click();
  assert.equal(await vise.getAttribute('class'), 'card open');

  // Opening another card closes the first.
  await page.locator('.card[data-id="Snap"] .expand').click();
  assert.equal(await vise.getAttribute('class'), 'card');
  assert.equal(await page.locator('.card.open').count(), 1);
  await page.locator('.card[data-id="Snap"] .expand').click();
  assert.equal(await page.locator('.card.open').count(), 0);

  await vise.locator('.expand').click();
  await page.click('#lang');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#list .group')].map((h) => h.textContent)),
    ['Динамика', 'Барабаны']);
  assert.equal(await vise.locator('.desc').textContent(), 'Стереокомпрессор');
  assert.equal(await vise.locator('.status').textContent(), 'Есть обновление: 1.1.0');
  assert.equal(await vise.getAttribute('class'), 'card open');
  assert.equal(await page.locator('#segments [data-filter="free"]').textContent(), 'Бесплатные, 0');

  // A click on the main action does not open or close the panel.
  await vise.locator('.action button').click();
  await vise.locator('.pill.working').waitFor();
  assert.equal(await vise.getAttribute('class'), 'card open');
  assert.equal(await vise.locator('.pill.working').innerText(), 'Установка 0%');
  await context.close();
});

test('a long new catalogue shows its first cards at once and the rest in the frames after, each card made once', async () => {
  const categories = ['Vocal', 'Equalizers', 'Dynamics', 'Mastering'];
  const long = Array.from({ length: 230 }, (_, i) => product('p' + i, {
    name: `Plug ${i}`, category: categories[i % categories.length], vst3: i % 3 ? null : '1.0.0',
  }));
  // Sections in their order, each in the catalogue's order.
  const order = ['Equalizers', 'Dynamics', 'Vocal', 'Mastering']
    .flatMap((c) => long.filter((p) => p.category === c).map((p) => p.id));
  const { context, page, errors } = await openWith([product('old')]);
  const cardIds = () => page.evaluate(() => [...document.querySelectorAll('#list .card')].map((c) => c.dataset.id));
  // Each change of the list: how many cards it holds, and how many cards came in for
  // a product that had a card of its own already.
  const watchList = () => page.evaluate(() => {
    const list = document.getElementById('list');
    const made = new Map();
    window.__draws = [];
    window.__watch?.disconnect();
    window.__watch = new MutationObserver((records) => {
      let remade = 0;
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeType !== 1) continue;
          for (const card of n.matches('.card') ? [n] : n.querySelectorAll('.card')) {
            if (made.has(card.dataset.id) && made.get(card.dataset.id) !== card) remade++;
            made.set(card.dataset.id, card);
          }
        }
      }
      window.__draws.push({ cards: list.querySelectorAll('.card').length, remade });
    });
    window.__watch.observe(list, { childList: true, subtree: true });
  });

  await watchList();
  await setAnswer(page, 'products', catalogue(long));
  await page.click('#check-now');
  await until(page, (n) => document.querySelectorAll('#list .card').length === n, long.length);
  const draws = await page.evaluate(() => window.__draws);
  assert.equal(draws[0].cards, 40, 'the first draw');
  assert.ok(draws.length > 2, JSON.stringify(draws));
  for (let i = 1; i < draws.length; i++) assert.ok(draws[i].cards > draws[i - 1].cards, JSON.stringify(draws));
  assert.equal(draws.reduce((sum, d) => sum + d.remade, 0), 0, 'no card is made twice');
  assert.deepEqual(await cardIds(), order);
  assert.equal(await page.locator('#list > .tail').count(), 1);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#list .group')].map((h) => h.textContent)),
    ['Equalizers', 'Dynamics', 'Vocal', 'Mastering']);

  // The same catalogue again changes nothing; a change of language makes every card
  // anew, and in a scrolled list all of them at once, where the list stays.
  await watchList();
  await page.click('#check-now');
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 3);
  assert.deepEqual(await page.evaluate(() => window.__draws), []);
  const scrolled = await page.evaluate(() => {
    document.querySelector('main').scrollTop = 6000;
    return document.querySelector('main').scrollTop;
  });
  assert.equal(scrolled, 6000);
  await page.click('#lang');
  await until(page, () => document.documentElement.lang === 'ru');
  const relaid = await page.evaluate(() => window.__draws);
  assert.equal(relaid[0].cards, long.length, JSON.stringify(relaid.slice(0, 3)));
  assert.equal(await page.evaluate(() => document.querySelector('main').scrollTop), 6000);

  // From the top, a panel opened while the rest is still coming stays open and focused.
  await page.click('#lang');
  await page.evaluate(() => { document.querySelector('main').scrollTop = 0; });
  await setAnswer(page, 'products', catalogue(long.map((p) => ({ ...p, name: p.name + ' b' }))));
  await page.click('#check-now');
  await until(page, () => document.querySelector('#list .card .name')?.textContent.endsWith(' b'));
  await page.click('.card[data-id="p1"] .expand');
  await until(page, (n) => document.querySelectorAll('#list .card').length === n, long.length);
  assert.equal(await page.locator('.card.open').getAttribute('data-id'), 'p1');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.card')?.dataset.id), 'p1');
  assert.deepEqual(await cardIds(), order);
  assert.deepEqual(errors, []);
  await context.close();
});
