// The picture viewer: further pictures join as they arrive, paging wraps, a missing
// first picture falls back to the thumbnail once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { launch, serveUi, openScripted, SIGNED_IN, catalogue, product, until, UI_DIR } from './helpers.mjs';

let browser;
let server;
let jpg;
before(async () => {
  browser = await launch();
  server = await serveUi();
  jpg = await fs.readFile(path.join(UI_DIR, 'shots', 'Contour.jpg'));
});
after(async () => {
  await browser.close();
  await server.close();
});

// Answers the pictures of the page: present ones with a real picture (those named in
// `held` only once the test lets them go), every other one 404. Records each request.
async function pictures(page, present, held) {
  const hits = [];
  const gates = new Map();
  for (const name of held) {
    let open;
    gates.set(name, { promise: new Promise((resolve) => { open = resolve; }), open });
  }
  await page.route(/\/(shots|thumbs)\//, async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    hits.push(name);
    if (gates.has(name)) await gates.get(name).promise;
    if (present.includes(name)) await route.fulfill({ status: 200, contentType: 'image/jpeg', body: jpg });
    else await route.fulfill({ status: 404, body: '' });
  });
  return { hits, release: (name) => gates.get(name).open() };
}

async function openWith(products) {
  const opened = await openScripted(browser, server.url, { state: { value: SIGNED_IN }, products: catalogue(products) });
  await opened.page.setViewportSize({ width: 1200, height: 900 });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

const view = (page) => page.evaluate(() => {
  const shot = document.querySelector('.shot');
  if (!shot) return null;
  return {
    src: shot.querySelector('figure > img').getAttribute('src'),
    caption: shot.querySelector('figure > figcaption').textContent,
    arrows: [...shot.querySelectorAll('button.nav')].map((b) => [b.className, b.getAttribute('aria-label'), !b.hidden]),
  };
});

// The requests are seen by the test process, not the page: poll for them.
async function requested(done) {
  for (let i = 0; i < 400 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 25));
  assert.ok(done(), 'the expected picture requests were not made');
}

const captionIs = (page, text) => until(page, (t) => document.querySelector('.shot figcaption')?.textContent === t, text);

test('pictures 1, 3 and 5: arrows come as they arrive, paging wraps by keys, arrows and clicks', async () => {
  const { context, page, errors } = await openWith([product('P')]);
  const shots = await pictures(page, ['shots/P.jpg', 'shots/P-3.jpg', 'shots/P-5.jpg'],
    ['shots/P-3.jpg', 'shots/P-5.jpg', 'shots/P-7.jpg']);
  await page.locator('.card[data-id="P"] .zoom').click();
  await page.locator('.shot').waitFor();
  assert.deepEqual(await view(page), {
    src: 'shots/P.jpg', caption: 'P', arrows: [['nav prev', 'Previous', false], ['nav next', 'Next', false]],
  });
  await until(page, () => document.querySelector('.shot img').naturalWidth > 0);
  const probes = ['shots/P-2.jpg', 'shots/P-3.jpg', 'shots/P-4.jpg', 'shots/P-5.jpg', 'shots/P-6.jpg', 'shots/P-7.jpg', 'shots/P-8.jpg'];
  await requested(() => probes.every((p) => shots.hits.includes(p)));
  assert.equal((await view(page)).caption, 'P');

  // 5 before 3: the order is rebuilt by number and the picture on screen keeps its place.
  shots.release('shots/P-5.jpg');
  await captionIs(page, 'P · 1 / 2');
  assert.deepEqual((await view(page)).arrows.map((a) => a[2]), [true, true]);
  await page.keyboard.press('ArrowRight');
  await captionIs(page, 'P · 2 / 2');
  shots.release('shots/P-3.jpg');
  await captionIs(page, 'P · 3 / 3');
  assert.equal((await view(page)).src, 'shots/P-5.jpg');
  await page.keyboard.press('ArrowRight');
  await captionIs(page, 'P · 1 / 3');
  assert.equal((await view(page)).src, 'shots/P.jpg');

  // Left from 1 goes to 5, and the key does nothing else.
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, true);
  assert.deepEqual(await view(page).then((v) => [v.src, v.caption]), ['shots/P-5.jpg', 'P · 3 / 3']);
  await page.keyboard.press('ArrowRight');
  await captionIs(page, 'P · 1 / 3');

  const img = page.locator('.shot figure > img');
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await img.click();
    seen.push((await view(page)).src);
  }
  assert.deepEqual(seen, ['shots/P-3.jpg', 'shots/P-5.jpg', 'shots/P.jpg']);
  await page.click('.shot .nav.prev');
  await captionIs(page, 'P · 3 / 3');
  await page.click('.shot .nav.next');
  await captionIs(page, 'P · 1 / 3');

  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.shot').count(), 0);
  // The key handler left with the viewer; a picture that arrives later changes nothing.
  shots.release('shots/P-7.jpg');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.locator('.shot').count(), 0);

  // A click beside the picture closes.
  await page.locator('.card[data-id="P"] .zoom').click();
  await captionIs(page, 'P · 1 / 3');
  await page.mouse.click(600, 20);
  assert.equal(await page.locator('.shot').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a missing first picture falls back to the thumbnail once; with one picture a click on it closes', async () => {
  const { context, page, errors } = await openWith([product('Q'), product('R')]);
  const shots = await pictures(page, ['shots/R.jpg'], []);
  await page.locator('.card[data-id="Q"] .zoom').click();
  await until(page, () => document.querySelector('.shot img')?.getAttribute('src') === 'thumbs/Q.jpg');
  await until(page, () => document.querySelector('.shot img').complete);
  await requested(() => shots.hits.filter((h) => h.startsWith('shots/Q-')).length === 7);
  assert.deepEqual(shots.hits.filter((h) => !h.startsWith('shots/Q-')), ['shots/Q.jpg', 'thumbs/Q.jpg']);
  assert.deepEqual(await view(page).then((v) => [v.src, v.caption]), ['thumbs/Q.jpg', 'Q']);
  await page.keyboard.press('Escape');

  await page.locator('.card[data-id="R"] .zoom').click();
  await until(page, () => document.querySelector('.shot img')?.naturalWidth > 0);
  await page.locator('.shot figure > img').click();
  assert.equal(await page.locator('.shot').count(), 0);
  assert.equal(shots.hits.includes('thumbs/R.jpg'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the viewer keeps Tab inside, closes by its own button or Esc, and gives the focus back', async () => {
  const { context, page, errors } = await openWith([product('P')]);
  await pictures(page, ['shots/P.jpg', 'shots/P-2.jpg'], []);
  const zoom = page.locator('.card[data-id="P"] .zoom');
  const focused = () => page.evaluate(() => [document.activeElement.className, document.activeElement.getAttribute('aria-label')]);
  await zoom.focus();
  await page.keyboard.press('Enter');
  await captionIs(page, 'P · 1 / 2');
  assert.deepEqual(await focused(), ['close', 'Close the picture']);
  assert.equal(await page.locator('.shot .close').isVisible(), true);
  const seen = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    seen.push((await focused())[0]);
  }
  assert.deepEqual(seen, ['nav prev', 'nav next', 'close', 'nav prev', 'close', 'nav next']);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.shot').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'zoom');

  // In Russian, and closed by its button.
  await page.click('#lang');
  await zoom.focus();
  await page.keyboard.press('Enter');
  await page.locator('.shot').waitFor();
  assert.deepEqual(await focused(), ['close', 'Закрыть картинку']);
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.shot').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'zoom');
  assert.deepEqual(errors, []);
  await context.close();
});
