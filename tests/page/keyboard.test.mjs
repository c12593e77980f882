// The page at the keyboard: the focus across redraws, panels, dialogs, the page's
// own keys, the filter row as one group, and an accessibility scan of the states
// that came with them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, product, calls, setAnswer, until, SOURCE_DIR,
} from './helpers.mjs';

shareBrowserAndServer();

const START = new Date('2026-03-02T10:00:00');

async function openWith(products, answers = {}, options = {}) {
  const opened = await openScripted(browser, server.url,
    { state: { value: SIGNED_IN }, products: catalogue(products), ...answers }, options);
  await opened.page.setViewportSize({ width: 1200, height: 900 });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

// The focused control: its card, action and version, or its id outside the list.
// `stale` marks an element that was in the list before the last markStale().
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return {
    card: el.closest('.card')?.dataset.id ?? null,
    action: el.dataset.action ?? null,
    v: el.dataset.v ?? null,
    id: el.id || null,
    stale: Boolean(el.__stale),
  };
});
const markStale = (page) => page.evaluate(() => {
  for (const el of document.querySelectorAll('#list *')) el.__stale = true;
});
const isFocused = (page, selector) => page.evaluate((s) => document.activeElement === document.querySelector(s), selector);
const emit = (page, event, payload) => page.evaluate(([e, p]) => {
  for (const handler of window.__shell.listeners[e] || []) handler({ payload: p });
}, [event, payload]);
// The language switch as a call, not a click: the focus stays where it is.
const switchLanguage = (page) => page.evaluate(() => document.getElementById('lang').click());
const toastText = (page) => page.evaluate(() => document.querySelector('#toast .words')?.textContent ?? '');

test('the focused control survives redraws; a started install focuses its Cancel, a finished one its card', async () => {
  const A = product('A', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] });
  const B = product('B', { versions: ['2.0.0'] });
  const { context, page, errors } = await openWith([A, B], { install: { hold: true } }, { clock: START });
  // Each answer differs from the one before, so that a quiet fetch redraws the list.
  let rev = 0;
  const serve = (list) => setAnswer(page, 'products', catalogue(list.map((p) => ({ ...p, rev: ++rev }))));
  await page.click('.card[data-id="A"] .expand');

  const redraws = {
    'a background fetch': async () => {
      await serve([A, B]);
      await page.clock.runFor(61000);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await until(page, () => !document.querySelector('.card[data-id="A"]').__stale);
    },
    'a language switch': () => switchLanguage(page),
    'a switch back': () => switchLanguage(page),
  };
  const targets = [
    { card: 'A', action: 'install', v: null },
    { card: 'B', action: 'install', v: null },
    { card: 'A', action: 'release', v: '1.0.0' },
    { card: 'A', action: 'toggle', v: null },
  ];
  for (const target of targets) {
    const selector = `.card[data-id="${target.card}"] [data-action="${target.action}"]` + (target.v ? `[data-v="${target.v}"]` : '');
    for (const [name, redraw] of Object.entries(redraws)) {
      await page.focus(selector);
      await markStale(page);
      await redraw();
      assert.equal(await page.evaluate(() => Boolean(document.querySelector('#list .card').__stale)), false, name);
      assert.deepEqual(await focused(page), { ...target, id: null, stale: false }, `${selector} after ${name}`);
    }
  }
  assert.equal(await page.locator('.card[data-id="A"] [data-action="install"]').innerText(), 'Update');

  // Install: the focus goes to the card's Cancel and stays there through progress and a redraw.
  await page.click('.card[data-id="B"] [data-action="install"]');
  await until(page, () => document.activeElement.dataset.action === 'cancel');
  assert.deepEqual(await focused(page), { card: 'B', action: 'cancel', v: null, id: null, stale: false });
  await emit(page, 'install-progress', { product: 'B', done: 1000000, total: 4000000 });
  assert.equal(await page.locator('.card[data-id="B"] .pct').innerText(), '25%');
  await markStale(page);
  await switchLanguage(page);
  assert.deepEqual(await focused(page), { card: 'B', action: 'cancel', v: null, id: null, stale: false });
  await emit(page, 'install-progress', { product: 'B', done: 2000000, total: 4000000 });
  assert.deepEqual(await focused(page), { card: 'B', action: 'cancel', v: null, id: null, stale: false });
  await switchLanguage(page);

  // Done: neither Cancel nor Install is there any more; the card's toggle takes the focus.
  await serve([A, { ...B, installed: { vst3: '2.0.0', au: '2.0.0' } }]);
  const fetches = (await calls(page, 'products')).length;
  await page.evaluate(() => window.__shell.pending.shift().resolve(['VST3 2.0.0']));
  await until(page, (n) => window.__shell.calls.filter((c) => c.name === 'products').length > n &&
    !document.querySelector('.card[data-id="B"] .cancel'), fetches);
  assert.deepEqual(await focused(page), { card: 'B', action: 'toggle', v: null, id: null, stale: false });
  assert.deepEqual(errors, []);
  await context.close();
});

test('Enter on the toggle opens the panel and Tab goes into it; Esc closes it back to the toggle; its name stays', async () => {
  const A = product('A', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] });
  const { context, page, errors } = await openWith([A, product('B')]);
  const toggle = page.locator('.card[data-id="A"] .expand');
  // The name says what the control is, whatever its state; aria-expanded tells the
  // state and the tooltip what a click does.
  const label = async () => [await toggle.getAttribute('aria-label'), await toggle.getAttribute('aria-expanded'),
    await toggle.getAttribute('title')];
  assert.deepEqual(await label(), ['Details', 'false', 'Versions and what is on this computer']);

  await toggle.focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.card[data-id="A"]').getAttribute('class'), 'card open');
  assert.deepEqual(await focused(page), { card: 'A', action: 'toggle', v: null, id: null, stale: false });
  assert.deepEqual(await label(), ['Details', 'true', 'Close']);
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(page), { card: 'A', action: 'release', v: '1.1.0', id: null, stale: false });

  await switchLanguage(page);
  assert.deepEqual(await label(), ['Подробности', 'true', 'Закрыть']);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.card[data-id="A"]').getAttribute('class'), 'card');
  assert.deepEqual(await focused(page), { card: 'A', action: 'toggle', v: null, id: null, stale: false });
  assert.deepEqual(await label(), ['Подробности', 'false', 'Версии и что есть на этом компьютере']);
  await page.keyboard.press('Escape'); // nothing open: nothing happens
  assert.equal(await page.locator('.card.open').count(), 0);
  await switchLanguage(page);
  assert.deepEqual(await label(), ['Details', 'false', 'Versions and what is on this computer']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('destructive dialogs start on Cancel with a red button, keep Tab inside and give the focus back', async () => {
  const A = product('A', { vst3: '1.0.0', au: '1.0.0' });
  const { context, page, errors } = await openWith([A, product('B')], { prefs_files: { value: ['/p/A.settings'] } });
  await page.click('.card[data-id="A"] .expand');
  await until(page, () => document.querySelector('.card[data-id="A"] dl.formats dd:last-child').textContent === '1 item');
  const openers = [
    ['.card[data-id="A"] [data-action="uninstall"]', 'Uninstall'],
    ['.card[data-id="A"] [data-action="prefs"]', 'Delete'],
    ['#sign-out', 'Sign out'],
  ];
  const open = async (selector) => {
    await page.focus(selector);
    await page.keyboard.press('Enter');
    await page.locator('#modal').waitFor();
  };
  for (const [selector, yes] of openers) {
    await open(selector);
    assert.equal(await page.locator('#modal-yes').innerText(), yes);
    assert.equal(await page.locator('#modal-yes').getAttribute('class'), 'primary danger', selector);
    assert.equal((await focused(page)).id, 'modal-no', selector);
    const path = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      path.push((await focused(page)).id);
    }
    assert.deepEqual(path, ['modal-yes', 'modal-no', 'modal-yes', 'modal-no', 'modal-yes'], selector);
    // The list is drawn anew under the dialog: the focus still finds the opener's successor.
    await page.focus('#modal-no');
    await switchLanguage(page);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#modal').isVisible(), false);
    assert.equal(await isFocused(page, selector), true, `${selector} after Esc`);
    await switchLanguage(page);

    // Enter at once answers Cancel.
    await open(selector);
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#modal').isVisible(), false);
    assert.equal(await isFocused(page, selector), true, `${selector} after Enter`);
  }
  await open(openers[0][0]);
  await page.click('#modal-no');
  assert.equal(await isFocused(page, openers[0][0]), true, 'after a click on Cancel');
  for (const name of ['uninstall', 'delete_prefs', 'sign_out']) assert.deepEqual(await calls(page, name), [], name);
  assert.deepEqual(errors, []);
  await context.close();
});

test('F5 and Ctrl+R check for updates without a reload; Ctrl+F and "/" go to the search', async () => {
  const A = product('A', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] });
  const { context, page, errors } = await openWith([A]);
  await page.evaluate(() => { window.__marker = 'kept'; });
  const before = (await calls(page, 'products')).length;
  await page.keyboard.press('F5');
  await until(page, () => document.querySelector('#toast .words')?.textContent === 'Updates are waiting');
  await setAnswer(page, 'products', catalogue([{ ...A, installed: { vst3: '1.1.0', au: '1.1.0' } }]));
  await page.keyboard.press('Control+r');
  await until(page, () => document.querySelector('#toast .words')?.textContent === 'Everything is up to date');
  assert.equal((await calls(page, 'products')).length, before + 2);
  assert.equal(await page.evaluate(() => window.__marker), 'kept');

  await page.focus('.card[data-id="A"] .expand');
  await page.keyboard.press('Control+f');
  assert.equal((await focused(page)).id, 'search');
  await page.keyboard.type('a/b');
  assert.equal(await page.inputValue('#search'), 'a/b');
  await page.focus('#check-now'); // the search has emptied the list
  await page.keyboard.press('/');
  assert.deepEqual(await page.evaluate(() => {
    const s = document.activeElement;
    return [s.id, s.value, s.selectionStart, s.selectionEnd];
  }), ['search', 'a/b', 0, 3]);
  assert.equal(await toastText(page), 'Everything is up to date');
  assert.equal(await page.evaluate(() => window.__marker), 'kept');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the filter row is one Tab stop whose arrows, Home and End choose the filter', async () => {
  const products = [
    product('Upd', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] }),
    product('Free', { free: true }),
    product('Done', { vst3: '1.0.0', au: '1.0.0' }),
  ];
  const { context, page, errors } = await openWith(products);
  const row = () => page.evaluate(() => ({
    role: document.getElementById('segments').getAttribute('role'),
    roles: [...document.querySelectorAll('#segments button')].map((b) => b.getAttribute('role')),
    selected: [...document.querySelectorAll('#segments button')].filter((b) => b.getAttribute('aria-selected') === 'true')
      .map((b) => b.dataset.filter),
    stops: [...document.querySelectorAll('#segments button')].filter((b) => b.tabIndex === 0).map((b) => b.dataset.filter),
    focused: document.activeElement.dataset.filter ?? null,
    shown: [...document.querySelectorAll('#list .card')].map((c) => c.dataset.id),
  }));
  const state = (filter, shown) => ({ role: 'tablist', roles: Array(5).fill('tab'), selected: [filter], stops: [filter], focused: filter, shown });
  await page.focus('#segments button[data-filter="all"]');
  assert.deepEqual(await row(), state('all', ['Upd', 'Free', 'Done']));
  const steps = [
    ['ArrowRight', 'installed', ['Upd', 'Done']],
    ['ArrowRight', 'updates', ['Upd']],
    ['ArrowDown', 'missing', ['Free']],
    ['End', 'free', ['Free']],
    ['ArrowRight', 'all', ['Upd', 'Free', 'Done']],
    ['ArrowLeft', 'free', ['Free']],
    ['ArrowUp', 'missing', ['Free']],
    ['Home', 'all', ['Upd', 'Free', 'Done']],
    ['End', 'free', ['Free']],
    ['ArrowLeft', 'missing', ['Free']],
  ];
  for (const [key, filter, shown] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await row(), state(filter, shown), `${key} → ${filter}`);
  }
  // One stop: Tab leaves the row for the search, Shift+Tab comes back to the chosen filter.
  await page.keyboard.press('Tab');
  assert.equal((await focused(page)).id, 'search');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.filter), 'missing');
  assert.deepEqual(errors, []);
  await context.close();
});

test('no serious or critical accessibility finding with places, a download, an error, a dialog and the code step', async () => {
  const axeSource = await fs.readFile(path.join(SOURCE_DIR, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
  const scan = async (page, label) => {
    if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
    const found = await page.evaluate(async () => (await window.axe.run(document, { preload: false })).violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
    assert.deepEqual(found, [], label);
  };
  const A = product('A', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] });
  const B = product('B', { description: 'Stereo Compressor', versions: ['2.0.0'] });
  const { context, page, errors } = await openWith([A, B], {
    install: { hold: true },
    prefs_files: { value: ['/p/A.settings', '/p/A.preset'] },
    bundle_places: { value: {
      vst3: { folder: '/Library/Audio/Plug-Ins/VST3/A.vst3', size: 18300000 },
      au: { folder: '/Library/Audio/Plug-Ins/Components/A.component', size: 17100000 },
    } },
    reveal: { error: 'The folder is gone' },
  });
  await page.click('.card[data-id="A"] .expand');
  await page.locator('.card[data-id="A"] .place .bytes').first().waitFor();
  await page.click('.card[data-id="B"] [data-action="install"]');
  await page.locator('.card[data-id="B"] .cancel').waitFor();
  await emit(page, 'install-progress', { product: 'B', done: 1000000, total: 4000000 });
  await page.waitForTimeout(300);
  await emit(page, 'install-progress', { product: 'B', done: 3000000, total: 4000000 });
  assert.match(await page.locator('.card[data-id="B"] .status.speed').innerText(), /^3\.0 of 4\.0 MB · \d+\.\d MB\/s$/);
  await page.click('.card[data-id="A"] [data-action="reveal"][data-format="vst3"]');
  await until(page, () => document.getElementById('toast').className === 'toast bad');
  await scan(page, 'places, a download and an error');

  await page.click('.card[data-id="A"] [data-action="uninstall"]');
  await page.locator('#modal').waitFor();
  // A question without a title is named by its text.
  await scan(page, 'uninstall dialog');
  await page.keyboard.press('Escape');

  await page.click('#sign-out');
  await page.click('#modal-yes');
  await page.locator('#email').waitFor();
  await page.fill('#email', 'ann@example.com');
  await page.keyboard.press('Enter');
  await page.locator('#code').waitFor();
  assert.equal(await page.locator('#resend').innerText(), 'Send code again (30)');
  await scan(page, 'code step');
  assert.deepEqual(errors, []);
  await context.close();
});

// A screen reader lists the page's buttons from the tree: a card not yet scrolled near
// must not be missing from it.
test('cards out of sight still give every control to the accessibility tree', async () => {
  const products = Array.from({ length: 15 }, (_, i) => product('p' + i, { name: 'Plug ' + i,
    vst3: i % 3 ? '1.0.0' : null, versions: ['1.1.0', '1.0.0'] }));
  const { context, page, errors } = await openWith(products);
  await page.setViewportSize({ width: 1200, height: 500 });
  await page.locator('.card[data-id="p14"]').waitFor({ state: 'attached' });
  const inPage = await page.evaluate(() => [...document.querySelectorAll('#list .card button')]
    .map((b) => b.getAttribute('aria-label') || b.textContent.trim()).sort());
  const session = await context.newCDPSession(page);
  const { nodes } = await session.send('Accessibility.getFullAXTree');
  const inTree = nodes.filter((n) => !n.ignored && n.role?.value === 'button' &&
      /^(Install|Update|Enlarge|Details|Cancel) /.test((n.name?.value ?? '') + ' ') && n.name.value !== 'Update all (10)')
    .map((n) => n.name.value).sort();
  assert.equal(inPage.length, 45);
  assert.deepEqual(inTree, inPage);
  assert.deepEqual(errors, []);
  await context.close();
});
