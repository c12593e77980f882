// The layout at the window widths where it steps down, long texts inside their
// boxes, and an accessibility scan of the page's main states. Screenshots for
// review go to build/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { launch, serveUi, openScripted, openStandIn, SIGNED_IN, catalogue, product, until, SOURCE_DIR } from './helpers.mjs';

const SHOTS = path.join(SOURCE_DIR, 'build', 'screenshots');
const AXE = path.join(SOURCE_DIR, 'node_modules', 'axe-core', 'axe.min.js');

let browser;
let server;
before(async () => {
  browser = await launch();
  server = await serveUi();
  await fs.mkdir(SHOTS, { recursive: true });
});
after(async () => {
  await browser.close();
  await server.close();
});

const snap = (page, name) => page.screenshot({ path: path.join(SHOTS, name + '.png') });

// The card's grid tracks in pixels, and which of its parts take room.
const cardLayout = (page, id) => page.evaluate((pid) => {
  const card = document.querySelector(`.card[data-id="${pid}"]`);
  const shown = (s) => {
    const el = card.querySelector(s);
    return Boolean(el) && el.getBoundingClientRect().width > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  return {
    tracks: getComputedStyle(card).gridTemplateColumns.split(' ').map((v) => Math.round(parseFloat(v))),
    parts: ['.frame', '.text .name', '.text .status', '.col.ver', '.col.size', '.action', '.expand'].filter(shown),
  };
}, id);

// Nothing sticks out sideways: neither the page nor the scrolling list.
const noSideways = (page) => page.evaluate(() => {
  const main = document.querySelector('main');
  return document.documentElement.scrollWidth <= document.documentElement.clientWidth && main.scrollWidth <= main.clientWidth;
});

const headerParts = (page) => page.evaluate(() => ['.mark', '.title', '#account-email', '#sign-out', '#checked', '#check-now']
  .filter((s) => document.querySelector(s).getBoundingClientRect().width > 0));

test('the card columns step down at 920 and 720 pixels; at 700 the header keeps the mark and "Sign out"', async () => {
  const { context, page, errors } = await openStandIn(browser);
  await page.setViewportSize({ width: 1100, height: 820 });
  await page.locator('.card[data-id="Contour"] .frame img').waitFor();
  await until(page, () => [...document.images].every((img) => img.complete));

  let layout = await cardLayout(page, 'Contour');
  assert.equal(layout.tracks.length, 6);
  assert.deepEqual([layout.tracks[0], ...layout.tracks.slice(2)], [172, 76, 76, 150, 38]);
  assert.ok(layout.tracks[1] >= 180);
  assert.deepEqual(layout.parts, ['.frame', '.text .name', '.text .status', '.col.ver', '.col.size', '.action', '.expand']);
  assert.deepEqual(await headerParts(page), ['.mark', '.title', '#account-email', '#sign-out', '#checked', '#check-now']);

  await page.setViewportSize({ width: 900, height: 820 });
  layout = await cardLayout(page, 'Contour');
  assert.deepEqual([layout.tracks[0], ...layout.tracks.slice(2)], [150, 70, 140, 38]);
  assert.deepEqual(layout.parts, ['.frame', '.text .name', '.text .status', '.col.ver', '.action', '.expand']);
  const frame = await page.locator('.card[data-id="Contour"] .frame').boundingBox();
  assert.deepEqual([frame.width, frame.height], [150, 84]);
  assert.equal(await noSideways(page), true);
  await snap(page, 'products-900x820-en');
  await page.click('#lang');
  assert.equal(await noSideways(page), true);
  await snap(page, 'products-900x820-ru');
  await page.click('#lang');

  // Narrow: the picture goes, the version stays whole beside the button.
  for (const width of [700, 560]) {
    await page.setViewportSize({ width, height: 820 });
    layout = await cardLayout(page, 'Contour');
    assert.equal(layout.tracks.length, 4, String(width));
    assert.deepEqual(layout.tracks.slice(1), [64, 128, 38], String(width));
    assert.deepEqual(layout.parts, ['.text .name', '.text .status', '.col.ver', '.action', '.expand'], String(width));
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.card .col.ver')]
      .every((v) => v.scrollWidth <= v.clientWidth)), true, `every version whole at ${width}`);
    assert.equal(await noSideways(page), true, String(width));
  }
  await page.setViewportSize({ width: 700, height: 820 });
  assert.deepEqual(await headerParts(page), ['.mark', '#sign-out', '#check-now']);
  await page.click('.card[data-id="Contour"] .expand');
  await page.locator('.card[data-id="Contour"] .panel').waitFor();
  assert.equal(await noSideways(page), true);
  await page.click('.card[data-id="Contour"] .expand');
  await snap(page, 'products-700x820');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a very long description wraps inside its card; a long path breaks inside the dialog', async () => {
  const words = 'Dynamic equalizer with sidechain, mid/side and linear phase bands '.repeat(6);
  const description = words + 'A'.repeat(160);
  const longPath = '/Users/ann/Library/Application Support/Vessik/' + 'Presets-'.repeat(40) + '/Default.vstpreset';
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { value: SIGNED_IN },
    products: catalogue([product('Long', { description, free: true, vst3: '1.0.0', au: '1.0.0' })]),
    prefs_files: { value: [longPath, '/Users/ann/short.settings'] },
  });
  const inside = () => page.evaluate(() => {
    const card = document.querySelector('.card');
    const c = card.getBoundingClientRect();
    const d = document.querySelector('.card .desc').getBoundingClientRect();
    const chip = document.querySelector('.card .chip').getBoundingClientRect();
    return {
      inside: d.left >= c.left && d.right <= c.right && card.scrollWidth <= card.clientWidth,
      wraps: d.height > 3 * chip.height,
    };
  });
  for (const width of [1100, 700]) {
    await page.setViewportSize({ width, height: 820 });
    await page.locator('.card').waitFor();
    assert.deepEqual(await inside(), { inside: true, wraps: true }, `${width}px`);
    assert.equal(await noSideways(page), true, `${width}px`);
  }

  for (const width of [1100, 420]) {
    await page.setViewportSize({ width, height: 820 });
    if (!(await page.locator('.card.open').count())) await page.click('.card .expand');
    await until(page, () => document.querySelector('.card dl.formats dd:last-child').textContent === '2 items');
    await page.click('.card [data-action="prefs"]');
    await page.locator('#modal').waitFor();
    const fit = await page.evaluate(() => {
      const box = document.querySelector('#modal .box').getBoundingClientRect();
      const body = document.getElementById('modal-body');
      const li = document.querySelector('#modal-body .files li').getBoundingClientRect();
      return {
        width: box.width,
        inside: li.right <= box.right && body.scrollWidth <= body.clientWidth,
        lines: li.height > 40,
      };
    });
    assert.equal(fit.width, Math.min(480, width - 32), `${width}px`);
    assert.deepEqual([fit.inside, fit.lines], [true, true], `${width}px`);
    await page.click('#modal-no');
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('no serious or critical accessibility finding in the product view, a panel, the dialog, the viewer and sign-in', async () => {
  const scan = async (page, label) => {
    if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ path: AXE });
    // No preload: axe would fetch the style sheet again, which a page from file:// may not.
    const found = await page.evaluate(async () => (await window.axe.run(document, { preload: false })).violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
    assert.deepEqual(found, [], label);
  };

  const { context, page, errors } = await openStandIn(browser);
  await page.setViewportSize({ width: 1100, height: 820 });
  await page.locator('.card[data-id="Contour"]').waitFor();
  await scan(page, 'product view');
  await page.click('.card[data-id="Contour"] .expand');
  await until(page, () => document.querySelector('.card[data-id="Contour"] dl.formats dd:last-child').textContent === '2 items');
  await page.waitForTimeout(400); // the smooth scroll to the card
  await snap(page, 'panel-1100x820');
  await scan(page, 'open panel');
  await page.click('.card[data-id="Contour"] [data-action="prefs"]');
  await page.locator('#modal').waitFor();
  await scan(page, 'dialog');
  await page.click('#modal-no');
  await page.click('.card[data-id="Contour"] .zoom');
  await page.locator('.shot').waitFor();
  // Scanned half faded in, its caption would be too faint.
  await until(page, () => document.querySelector('.shot').getAnimations().every((a) => a.playState === 'finished'));
  await scan(page, 'viewer');
  await page.keyboard.press('Escape');
  await page.click('#lang');
  await scan(page, 'product view in Russian');
  assert.deepEqual(errors, []);
  await context.close();

  const signIn = await openStandIn(browser, '?signin');
  await signIn.page.setViewportSize({ width: 900, height: 820 });
  await signIn.page.locator('#signin').waitFor();
  await snap(signIn.page, 'signin-900x820');
  await scan(signIn.page, 'sign-in');
  assert.deepEqual(signIn.errors, []);
  await signIn.context.close();
});
