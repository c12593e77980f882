// A list the server did not send just now (the answer's "offline" member): drawn with
// a line that says from when, quiet in the background, the reason on a check by hand.
// Time runs on Playwright's clock in the scripted test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, openStandIn, SIGNED_IN, catalogue, product, calls, setAnswer, until, text, visible,
} from './helpers.mjs';

shareBrowserAndServer();

const START = new Date('2026-03-02T10:00:00');
const SAVED = new Date('2026-03-01T18:05:00'); // local time, as the line shows it
const REASON = 'cannot reach the Vessik server (Failed to connect to api.vessik.example port 443)';
const PRODUCTS = [
  product('Vise', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] }),
  product('Snap', { category: 'Drums', description: 'Drum Envelope Shaper' }),
];
const OFFLINE = { value: { ...catalogue(PRODUCTS).value, offline: { saved: SAVED.toISOString(), reason: REASON } } };

const productCalls = async (page) => (await calls(page, 'products')).length;
const settle = (page) => page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));

test('offline: the kept list with its line in both languages, silent in the background, the reason by hand', async () => {
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { value: SIGNED_IN }, products: OFFLINE,
  }, { clock: START });
  await page.locator('.card[data-id="Snap"]').waitFor();
  assert.equal(await page.locator('.card').count(), 2);
  assert.equal(await text(page, '#offline'), 'Offline — list from 1 Mar, 18:05');
  assert.equal(await page.getAttribute('#offline', 'title'), REASON);
  // Above the list, and no "Checked" time: nothing was checked.
  assert.equal(await page.evaluate(() => document.getElementById('offline').nextElementSibling.id), 'list');
  assert.equal(await text(page, '#checked'), '');
  // The first fetch of a window is a loud one: it says why, as a failure would (the
  // libraries' words behind "Details").
  assert.equal(await text(page, '#toast'), 'cannot reach the Vessik server');
  assert.equal(await page.locator('#toast .details').textContent(), 'Failed to connect to api.vessik.example port 443');

  await page.click('#lang');
  assert.equal(await text(page, '#offline'), 'Нет связи — список от 1 мар., 18:05');
  assert.equal(await page.getAttribute('#offline', 'title'),
    'нет связи с сервером Vessik (Failed to connect to api.vessik.example port 443)');
  await page.click('#lang');
  assert.equal(await text(page, '#offline'), 'Offline — list from 1 Mar, 18:05');

  await page.clock.runFor(6000); // the first toast is an error: it stays until closed
  assert.equal(await visible(page, '#toast'), true);
  await page.click('#toast .close');
  assert.equal(await visible(page, '#toast'), false);
  await page.clock.runFor(61000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 2);
  await settle(page);
  assert.equal(await visible(page, '#toast'), false, 'the quiet fetch shows nothing');
  assert.equal(await visible(page, '#offline'), true);

  await page.click('#check-now');
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 3);
  await until(page, () => !document.getElementById('toast').hidden);
  assert.equal(await text(page, '#toast'), 'cannot reach the Vessik server');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast bad');

  // The server answers again: the line goes, the check is a check.
  await setAnswer(page, 'products', catalogue(PRODUCTS));
  await page.click('#check-now');
  await until(page, () => document.getElementById('toast').textContent === 'Updates are waiting');
  assert.equal(await visible(page, '#offline'), false);
  assert.notEqual(await text(page, '#checked'), '');
  assert.equal(await page.locator('.card').count(), 2);
  assert.equal(await productCalls(page), 4);
  assert.deepEqual(errors, []);
  await context.close();
});

test('offline text from outside stays text', async () => {
  const hostile = { saved: '<img src=x onerror="window.__hit=1">', reason: '<b>cannot</b>' };
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { value: SIGNED_IN }, products: { value: { ...catalogue(PRODUCTS).value, offline: hostile } },
  });
  await page.locator('#offline').waitFor();
  assert.equal(await text(page, '#offline'), 'Offline — list from ' + hostile.saved);
  assert.equal(await page.locator('#offline img, #offline b').count(), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the stand-in answers offline with "?offline" until switched back', async () => {
  const { context, page, errors } = await openStandIn(browser, '?offline');
  await page.locator('.card[data-id="Snap"]').waitFor();
  assert.match(await text(page, '#offline'), /^Offline — list from \d{1,2} [A-Z][a-z]{2}, \d\d:\d\d$/);
  await page.evaluate(() => { window.zqmMock.offline = false; });
  await page.click('#check-now');
  await until(page, () => document.getElementById('offline').hidden);
  assert.equal(await page.locator('.card[data-id="Snap"]').count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a running window that loses the server: the line comes at the next fetch, installs wait with the reason, and all comes back', async () => {
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { value: SIGNED_IN }, products: catalogue(PRODUCTS),
  }, { clock: START });
  await page.locator('.card[data-id="Snap"]').waitFor();
  assert.equal(await visible(page, '#offline'), false);
  const buttons = () => page.evaluate(() => ['Vise', 'Snap'].map((id) => {
    const b = document.querySelector(`.card[data-id="${id}"] .action [data-action="install"]`);
    return [b.disabled, b.title];
  }).concat([[document.getElementById('update-all').disabled, document.getElementById('update-all').title]]));
  assert.deepEqual(await buttons(), [[false, ''], [false, ''], [false, '']]);

  // A quiet fetch in the background cannot reach the server: no toast, but the line.
  await setAnswer(page, 'products', { error: 'cannot reach the Vessik server (Connection refused)' });
  await page.clock.runFor(61000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(page, () => !document.getElementById('offline')?.hidden);
  assert.equal(await text(page, '#offline'), 'Offline — list from 2 Mar, 10:00');
  assert.equal(await visible(page, '#toast'), false);
  const wait = 'Offline: this needs the Vessik server';
  assert.deepEqual(await buttons(), [[true, wait], [true, wait], [true, wait]]);
  await page.click('#lang');
  assert.deepEqual((await buttons())[0], [true, 'Нет связи: для этого нужен сервер Vessik']);
  await page.click('#lang');

  // The server answers again: the line goes and the buttons work.
  await setAnswer(page, 'products', catalogue(PRODUCTS));
  await page.click('#check-now');
  await until(page, () => document.getElementById('offline').hidden);
  assert.deepEqual(await buttons(), [[false, ''], [false, ''], [false, '']]);
  assert.deepEqual(errors, []);
  await context.close();
});
