// When the catalogue is fetched again, and what a background fetch may change.
// Time runs on Playwright's clock: nothing here waits for real minutes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, product, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

const START = new Date('2026-03-02T10:00:00');
const PRODUCTS = [
  product('Vise', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] }),
  product('Snap', { category: 'Drums', description: 'Drum Envelope Shaper' }),
];

async function openSignedIn(extra = {}) {
  const opened = await openScripted(browser, server.url, {
    state: { value: SIGNED_IN }, products: catalogue(PRODUCTS), ...extra,
  }, { clock: START });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

const productCalls = async (page) => (await calls(page, 'products')).length;
const focusWindow = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));
// Lets answered promises settle before looking at the document.
const settle = (page) => page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));

// The cards' pictures are missing here: their error handlers put the placeholder in
// their place (or hide them), so wait for that before watching for changes.
const picturesSettled = (page) => until(page, () => [...document.images]
  .every((img) => img.complete && (img.naturalWidth > 0 || img.style.visibility === 'hidden')));

// Counts changes to the document but the "Checked" time, and each time the check button starts turning.
const watchDocument = async (page) => {
  await picturesSettled(page);
  await page.evaluate(() => {
    window.__changes = [];
    window.__turns = 0;
    const checked = document.getElementById('checked');
    new MutationObserver((records) => {
      for (const r of records) {
        if (!checked.contains(r.target)) window.__changes.push(r.target.id || r.target.className || r.target.nodeName);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    const button = document.getElementById('check-now');
    new MutationObserver(() => { if (button.classList.contains('turning')) window.__turns += 1; })
      .observe(button, { attributes: true, attributeFilter: ['class'] });
  });
};

test('quiet fetches: the same catalogue touches nothing, offline is silent, an ended session signs out', async () => {
  const { context, page, errors } = await openScripted(browser, server.url, {
    state: { value: SIGNED_IN },
    products: catalogue(PRODUCTS),
    app_update: { value: { ...PRODUCTS[0].latest, version: '0.5.0', notes: 'Say "hi".\nMore.', signature: 'c2ln' } },
    can_self_update: { value: true },
  }, { clock: START });
  await page.locator('.card[data-id="Vise"]').waitFor();
  await page.locator('#app-update').waitFor();
  await page.click('.card[data-id="Snap"] .name'); // opens Snap's panel
  await page.locator('.card[data-id="Snap"].open .panel').waitFor();
  await page.evaluate(() => { document.querySelector('.card[data-id="Snap"]').dataset.marker = 'kept'; });
  await page.clock.runFor(500); // the first fetch's turning icon stops
  await watchDocument(page);
  const checkedBefore = await page.locator('#checked').innerText();

  await page.clock.runFor(121000);
  await focusWindow(page);
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 2);
  await until(page, (before) => document.getElementById('checked').textContent !== before, checkedBefore);
  assert.deepEqual(await page.evaluate(() => window.__changes), []);
  assert.equal((await calls(page, 'app_update')).length, 3);
  assert.equal(await page.evaluate(() => window.__turns), 0);
  assert.equal(await page.getAttribute('.card[data-id="Snap"]', 'data-marker'), 'kept');
  assert.equal(await page.locator('.card[data-id="Snap"].open .panel').count(), 1);

  await setAnswer(page, 'products', { error: 'cannot reach the Vessik server (Connection timed out)' });
  await page.clock.runFor(61000);
  await focusWindow(page);
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 3);
  await settle(page);
  assert.equal(await page.locator('#toast').isVisible(), false);
  assert.equal(await page.locator('#products').isVisible(), true);

  await setAnswer(page, 'products', { error: 'the session has ended: sign in again' });
  await page.clock.runFor(61000);
  await focusWindow(page);
  await page.locator('#signin').waitFor();
  assert.equal(await page.locator('#toast').innerText(), 'the session has ended: sign in again');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast bad');
  assert.equal(await page.locator('#products').isVisible(), false);
  assert.equal(await page.locator('#account').isVisible(), false);
  assert.equal(await page.evaluate(() => window.__turns), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a quiet fetch that brings a changed catalogue draws the list again', async () => {
  const { context, page } = await openSignedIn();
  await page.evaluate(() => { document.querySelector('.card[data-id="Vise"]').dataset.marker = 'old'; });
  await setAnswer(page, 'products', catalogue([...PRODUCTS, product('Hush', { description: 'De-esser', category: 'Vocal' })]));
  await page.clock.runFor(300000); // the five-minute timer
  await page.locator('.card[data-id="Hush"]').waitFor();
  assert.equal(await page.getAttribute('.card[data-id="Vise"]', 'data-marker'), null);
  assert.equal(await productCalls(page), 2);
  await context.close();
});

test('back at the front: 30 seconds after a check nothing, two minutes after a quiet fetch', async () => {
  const { context, page } = await openSignedIn();
  await watchDocument(page);
  await page.clock.runFor(30000);
  await focusWindow(page);
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await settle(page);
  assert.equal(await productCalls(page), 1);

  await page.clock.runFor(90000);
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 2);
  assert.equal(await page.evaluate(() => window.__turns), 0);
  // Right after that fetch, the front again brings nothing.
  await focusWindow(page);
  await settle(page);
  assert.equal(await productCalls(page), 2);
  await context.close();
});

test('no background fetch while the dialog is open or a product is busy; progress moves one pill', async () => {
  const { context, page, errors } = await openSignedIn({ install: { hold: true } });

  await page.click('#sign-out');
  await page.locator('#modal').waitFor();
  await page.clock.runFor(300000);
  await page.clock.runFor(61000);
  await focusWindow(page);
  await settle(page);
  assert.equal(await productCalls(page), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal').isVisible(), false);
  assert.equal((await calls(page, 'sign_out')).length, 0);

  await page.click('.card[data-id="Vise"] .action button');
  await page.locator('.card[data-id="Vise"] .pill.working').waitFor();
  assert.equal(await page.locator('#update-all').isDisabled(), true);
  assert.equal(await page.locator('.card[data-id="Vise"] .zoom').isDisabled(), true);
  assert.equal(await page.locator('.card[data-id="Vise"] .expand').isDisabled(), false);
  await page.clock.runFor(300000);
  await focusWindow(page);
  await settle(page);
  assert.equal(await productCalls(page), 1);

  // A second click on the busy product starts nothing.
  await page.evaluate(() => document.querySelector('.card[data-id="Vise"] .pill').click());
  assert.equal((await calls(page, 'install')).length, 1);
  assert.deepEqual((await calls(page, 'install'))[0].args, { product: 'Vise', release: PRODUCTS[0].latest });

  await picturesSettled(page);
  await page.evaluate(() => {
    const other = document.querySelector('.card[data-id="Snap"]');
    window.__otherChanges = 0;
    new MutationObserver((r) => { window.__otherChanges += r.length; })
      .observe(other, { subtree: true, childList: true, attributes: true, characterData: true });
    for (const h of window.__shell.listeners['install-progress']) {
      h({ payload: { product: 'Vise', done: 50, total: 200 } });
    }
  });
  assert.equal(await page.locator('.card[data-id="Vise"] .pct').innerText(), '25%');
  assert.equal(await page.evaluate(() => document.querySelector('.card[data-id="Vise"] .fill').style.width), '25%');
  assert.equal(await page.evaluate(() => window.__otherChanges), 0);

  await setAnswer(page, 'products', catalogue([
    product('Vise', { vst3: '1.1.0', au: '1.1.0', versions: ['1.1.0', '1.0.0'] }), PRODUCTS[1],
  ]));
  await page.evaluate(() => window.__shell.pending.shift().resolve(['VST3 1.1.0', 'AU 1.1.0']));
  await until(page, () => document.querySelector('.card[data-id="Vise"] .action .done')?.textContent === 'INSTALLED');
  assert.equal(await productCalls(page), 2);
  assert.equal(await page.locator('#toast').innerText(),
    'Vise: VST3 1.1.0, AU 1.1.0. Restart your DAW or rescan the plug-ins.');
  assert.equal(await page.locator('#update-all').isVisible(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('two toasts in a row: the second replaces the first and keeps its own time', async () => {
  const { context, page } = await openSignedIn({ products: catalogue([PRODUCTS[1]]) });
  await page.locator('.card[data-id="Snap"]').waitFor();
  await setAnswer(page, 'products', { error: 'server error 502' });
  await page.click('#check-now');
  await until(page, () => document.getElementById('toast').textContent === 'server error 502');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast bad');
  assert.equal(await page.locator('#check-now').getAttribute('class'), 'round turning');
  await page.clock.runFor(400);
  assert.equal(await page.locator('#check-now').getAttribute('class'), 'round');

  await page.clock.runFor(2600);
  await setAnswer(page, 'products', catalogue([PRODUCTS[1]]));
  await page.click('#check-now');
  await until(page, () => document.getElementById('toast').textContent === 'Everything is up to date');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  // The bad toast's 6 s would have run out here.
  await page.clock.runFor(3400);
  assert.equal(await page.locator('#toast').isVisible(), true);
  await page.clock.runFor(200);
  assert.equal(await page.locator('#toast').isVisible(), false);

  await setAnswer(page, 'products', catalogue(PRODUCTS));
  await page.click('#check-now');
  await until(page, () => document.getElementById('toast').textContent === 'Updates are waiting');
  await page.clock.runFor(5000);
  assert.equal(await page.locator('#toast').isVisible(), false);
  await context.close();
});

test('signing out asks first and keeps nothing on screen but the sign-in form', async () => {
  const { context, page } = await openSignedIn();
  await page.click('#sign-out');
  await page.locator('#modal').waitFor();
  assert.equal(await page.locator('#modal-yes').innerText(), 'Sign out');
  assert.equal(await page.locator('#modal-no').innerText(), 'Cancel');
  assert.equal(await page.locator('#modal-title').isVisible(), false);
  await page.click('#modal-yes');
  await page.locator('#signin').waitFor();
  assert.equal((await calls(page, 'sign_out')).length, 1);
  assert.equal(await page.locator('#products').isVisible(), false);
  // No background fetch on the sign-in screen.
  await page.clock.runFor(300000);
  await focusWindow(page);
  await settle(page);
  assert.equal(await productCalls(page), 1);
  await context.close();
});
