// Where the installed bundles are (the panel's "On this computer" rows with their
// folder, size and Show button), and small things of the layout: the check button
// stays put, the filter row wraps evenly, the message never covers the list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, openStandIn, SIGNED_IN, catalogue, product, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

const card = (page, id) => page.locator(`.card[data-id="${id}"]`);

async function openWith(products, answers = {}, width = 1200, height = 900) {
  const opened = await openScripted(browser, server.url,
    { state: { value: SIGNED_IN }, products: catalogue(products), ...answers });
  await opened.page.setViewportSize({ width, height });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

// Each format row of the panel: [name, version, folder, folder's title, size, button, button's format].
const formatRows = (page, id) => page.evaluate((pid) => [...document.querySelectorAll(`.card[data-id="${pid}"] dl.formats dd`)]
  .slice(0, -1) // the last row counts presets
  .map((dd) => {
    const q = (s) => dd.querySelector(s);
    return [dd.previousElementSibling.textContent, q('.v')?.textContent ?? null, q('.place .folder bdi')?.textContent ?? null,
      q('.place .folder')?.title ?? null, q('.place .bytes')?.textContent ?? null, q('.place button.show')?.textContent ?? null,
      q('.place button.show')?.dataset.format ?? null];
  }), id);

const VST3 = '/Library/Audio/Plug-Ins/VST3';
const AU = '/Library/Audio/Plug-Ins/Components';

test('"On this computer" shows each installed bundle\'s folder and size, and Show opens it', async () => {
  const products = [
    product('a', { name: 'Alpha', vst3: '1.2.0', au: '1.2.0' }),
    product('b', { name: 'Bravo', vst3: 'dev', au: '1.0.0' }),
    product('c', { name: 'Charlie', vst3: '1.0.0' }),
    product('d', { name: 'Delta' }),
  ];
  const PLACES = {
    a: { value: { vst3: { folder: VST3, size: 18300000 }, au: null } },
    b: { value: { vst3: { folder: '/Users/ann/src/bravo/build/Bravo.vst3', size: 1500 }, au: { folder: AU, size: 0 } } },
    c: { error: 'no such product' },
    // An answer for a format that is not installed shows nothing.
    d: { value: { vst3: { folder: VST3, size: 5000000 }, au: null } },
  };
  const { context, page, errors } = await openWith(products);
  await page.evaluate((places) => {
    window.__shell.answers.bundle_places = (args) => places[args.product];
    window.__shell.answers.reveal = (args) => (args.product === 'b'
      ? { error: `cannot open a file manager for ${args.format === 'au' ? '/Library/Audio/Bravo (old).component' : 'x'}` }
      : { value: null });
  }, PLACES);
  const open = async (id) => {
    await card(page, id).locator('.expand').click();
    await until(page, (pid) => window.__shell.calls.some((c) => c.name === 'bundle_places' && c.args.product === pid), id);
    await until(page, (pid) => document.querySelector(`.card[data-id="${pid}"] dl.formats dd:last-child`).textContent !== '…', id);
  };

  await open('a');
  await card(page, 'a').locator('.place').waitFor();
  assert.deepEqual(await formatRows(page, 'a'), [
    ['VST3', 'v1.2.0', VST3, VST3, '18.3 MB', 'Show', 'vst3'],
    ['AU', 'v1.2.0', null, null, null, null, null],
  ]);
  assert.equal(await card(page, 'a').locator('.show').getAttribute('title'), 'Show in the file manager');
  await card(page, 'a').locator('.show').click();
  await until(page, () => window.__shell.calls.some((c) => c.name === 'reveal'));
  assert.deepEqual((await calls(page, 'reveal')).map((c) => c.args), [{ product: 'a', format: 'vst3' }]);
  assert.equal(await card(page, 'a').getAttribute('class'), 'card open'); // the click stays inside the panel

  await page.click('#lang');
  assert.deepEqual((await formatRows(page, 'a'))[0].slice(5), ['Показать', 'vst3']);
  assert.equal(await card(page, 'a').locator('.show').getAttribute('title'), 'Показать в файловом менеджере');
  await page.click('#lang');

  await open('b');
  await card(page, 'b').locator('.place').first().waitFor();
  assert.deepEqual(await formatRows(page, 'b'), [
    ['VST3', 'development build', '/Users/ann/src/bravo/build/Bravo.vst3', '/Users/ann/src/bravo/build/Bravo.vst3', '2 KB',
      'Show', 'vst3'],
    ['AU', 'v1.0.0', AU, AU, null, 'Show', 'au'],
  ]);
  // Neither a file manager nor the opener: the path stays on screen, on a line to copy.
  for (const [lang, words] of [['en', 'Bravo: no file manager opened. The bundle is here:'],
    ['ru', 'Bravo: файловый менеджер не открылся. Пакет лежит здесь:']]) {
    if ((await page.evaluate(() => document.documentElement.lang)) !== lang) await page.click('#lang');
    await card(page, 'b').locator('.show[data-format="au"]').click();
    await until(page, (w) => document.querySelector('#toast .words')?.textContent === w, words);
    assert.equal(await page.locator('#toast').getAttribute('class'), 'toast bad');
    assert.equal(await page.locator('#toast .details').innerText(), '/Library/Audio/Bravo (old).component');
    assert.equal(await page.locator('#toast .more').getAttribute('aria-expanded'), 'true');
    await page.locator('#toast .close').click();
  }
  await page.click('#lang');
  assert.deepEqual((await calls(page, 'reveal')).at(-1).args, { product: 'b', format: 'au' });

  // No places known: the rows as before, versions only.
  for (const [id, rows] of [
    ['c', [['VST3', 'v1.0.0', null, null, null, null, null], ['AU', '—', null, null, null, null, null]]],
    ['d', [['VST3', '—', null, null, null, null, null], ['AU', '—', null, null, null, null, null]]],
  ]) {
    await open(id);
    assert.deepEqual(await formatRows(page, id), rows, id);
  }
  assert.deepEqual((await calls(page, 'bundle_places')).map((c) => c.args), [
    { product: 'a' }, { product: 'b' }, { product: 'c' }, { product: 'd' },
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the check button keeps its place when "Update all" goes away', async () => {
  // Also where the filter row wraps (about 600–700 and 900–1000 px): the hidden button keeps its room.
  for (const width of [1200, 950, 900, 700, 650]) {
    const { context, page, errors } = await openWith([product('Vise', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] })],
      { install: { value: ['VST3 1.1.0', 'AU 1.1.0'] } }, width);
    await until(page, () => document.getElementById('checked').textContent !== '');
    const box = () => page.locator('#check-now').boundingBox();
    assert.equal(await page.locator('#update-all').isVisible(), true);
    const before = await box();
    await setAnswer(page, 'products', catalogue([product('Vise', { vst3: '1.1.0', au: '1.1.0', versions: ['1.1.0', '1.0.0'] })]));
    await page.click('#update-all');
    await until(page, () => document.getElementById('update-all').hidden);
    const after = await box();
    assert.deepEqual(after, before, `${width} px`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the filter row in Russian: all on one row at 900 px, never one filter alone on a row when narrower', async () => {
  const { context, page, errors } = await openStandIn(browser);
  await page.locator('.card').first().waitFor();
  await page.click('#lang');
  const rows = () => page.evaluate(() => {
    const tops = new Map();
    for (const b of document.querySelectorAll('#segments button')) {
      const top = Math.round(b.getBoundingClientRect().top);
      tops.set(top, (tops.get(top) || 0) + 1);
    }
    return [...tops.values()];
  });
  await page.setViewportSize({ width: 900, height: 700 });
  assert.deepEqual(await rows(), [5]);
  for (const width of [820, 760, 730, 725, 720, 600, 560]) {
    await page.setViewportSize({ width, height: 700 });
    const counts = await rows();
    assert.ok(counts.every((n) => n >= 2), `${width} px: ${counts}`);
    assert.equal(counts.reduce((a, b) => a + b), 5);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('an error message sits below the list: the last card\'s open panel stays clear of it', async () => {
  const products = Array.from({ length: 8 }, (_, i) => product('p' + i, { name: 'Plug ' + i, vst3: '1.0.0', au: '1.0.0' }));
  const { context, page, errors } = await openWith(products, {
    bundle_places: { value: { vst3: { folder: VST3, size: 18300000 }, au: { folder: AU, size: 18300000 } } },
    prefs_files: { value: ['/p/a.settings'] },
    reveal: { error: 'cannot open the file manager' },
  }, 1000, 700);
  const last = card(page, 'p7');
  await last.locator('.expand').click();
  await last.locator('.show[data-format="au"]').waitFor();
  const toBottom = () => page.evaluate(() => {
    const main = document.querySelector('main');
    main.scrollTop = main.scrollHeight;
  });
  await toBottom();
  await last.locator('.show[data-format="au"]').click();
  await until(page, () => document.getElementById('toast').className === 'toast bad');
  await toBottom();
  const seen = await page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const main = box(document.querySelector('main'));
    const toast = box(document.getElementById('toast'));
    const buttons = [...document.querySelectorAll('.card.open .panel button')].map((b) => {
      const r = box(b);
      return { text: b.textContent, top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    });
    return { main: { top: main.top, bottom: main.bottom }, toast: { top: toast.top, bottom: toast.bottom, left: toast.left,
      right: toast.right }, buttons };
  });
  assert.ok(seen.main.bottom <= seen.toast.top, `main ends at ${seen.main.bottom}, the message starts at ${seen.toast.top}`);
  assert.ok(seen.buttons.length >= 4);
  for (const b of seen.buttons) {
    assert.ok(b.top >= seen.main.top && b.bottom <= seen.main.bottom, `${b.text} is inside the list's view`);
    const apart = b.bottom <= seen.toast.top || b.top >= seen.toast.bottom || b.right <= seen.toast.left ||
      b.left >= seen.toast.right;
    assert.ok(apart, `${b.text} is not under the message`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('the stand-in draws only the fixed sections', async () => {
  const { context, page, errors } = await openStandIn(browser);
  await page.locator('.card').first().waitFor();
  assert.deepEqual(await page.locator('#list .group').allTextContents(),
    ['Equalizers', 'Dynamics', 'Saturation & Bass', 'Stereo', 'Delay', 'Drums', 'Vocal']);
  assert.deepEqual(errors, []);
  await context.close();
});
