// The page opened straight from its folder in a plain browser, answered by the stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openStandIn, until } from './helpers.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const card = (page, id) => page.locator(`.card[data-id="${id}"]`);

test('"?signin" shows the sign-in screen; Enter twice sends one code', async () => {
  const { context, page, errors } = await openStandIn(browser, '?signin');
  await page.locator('#signin').waitFor();
  assert.equal(await page.locator('#products').isVisible(), false);
  assert.equal(await page.locator('#account').isVisible(), false);
  assert.equal(await page.locator('#code-form').isVisible(), false);

  const submit = page.locator('#email-form button[type="submit"]');
  await page.fill('#email', 'ann@example.com');
  await page.press('#email', 'Enter');
  await page.press('#email', 'Enter');
  assert.equal(await submit.innerText(), 'Sending…');
  assert.equal(await submit.isDisabled(), true);
  await page.locator('#code-form').waitFor();
  assert.equal(await page.evaluate(() => window.zqmMock.codes), 1);
  assert.equal(await submit.innerText(), 'Send code');
  assert.equal(await submit.isDisabled(), false);
  assert.match(await page.locator('#signin-hint').innerText(), /ann@example\.com/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('installing a sample turns its card to INSTALLED with a toast of the two notes', async () => {
  const { context, page, errors } = await openStandIn(browser);
  const snap = card(page, 'Snap');
  await snap.waitFor();
  assert.equal(await snap.locator('.status').innerText(), 'Not installed');
  await snap.locator('.action button').click();
  await until(page, () => document.querySelector('.card[data-id="Snap"] .action .done')?.textContent === 'INSTALLED');
  assert.equal(await page.locator('#toast').innerText(),
    'Snap: VST3 0.19.1, AU 0.19.1. Restart your DAW or rescan the plug-ins.');
  assert.equal(await snap.locator('.status').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the development link sample shows DEV BUILD and offers no update', async () => {
  const { context, page, errors } = await openStandIn(browser);
  const ladder = card(page, 'Ladder');
  await ladder.waitFor();
  assert.equal(await ladder.locator('.action').innerText(), 'DEV BUILD');
  assert.equal(await ladder.locator('.status').innerText(), 'Development build');
  assert.equal(await ladder.locator('.chip.free').count(), 1);
  await ladder.locator('.expand').click();
  assert.deepEqual(await ladder.locator('.releases .mini').evaluateAll((bs) => bs.map((b) => [b.textContent, b.disabled])),
    [['Install', true]]);
  // Span's display name differs from its id.
  assert.equal(await card(page, 'Span').locator('.name').innerText(), 'Span Wide');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the update bar offers "Update now" and then stays at "Updating…"', async () => {
  const { context, page, errors } = await openStandIn(browser);
  await until(page, () => document.getElementById('app-download').textContent === 'Update now');
  await page.click('#app-download');
  assert.equal(await page.locator('#app-download').innerText(), 'Updating…');
  assert.equal(await page.locator('#app-download').isDisabled(), true);
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#app-download').innerText(), 'Updating…');
  assert.deepEqual(errors, []);
  await context.close();
});
