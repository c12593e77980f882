// Outside texts that look like markup: a product's name, description, release
// notes and file names reach every place they are shown as text, never as elements.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openScripted, fileUrl, SIGNED_IN, catalogue, product, until } from './helpers.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// An element with a handler, both quotes, and an entity that must stay as typed.
const EVIL = `<img src=x onerror="window.__pwned=1">'q' "dq" &amp; & <b>bold</b>`;

test('markup in a product\'s texts shows as text in the list, the panel, the dialogs, the toast and the viewer', async () => {
  const item = product('evil', { name: EVIL, description: EVIL, vst3: '0.9.0', versions: ['1.0.0', '0.9.0'] });
  item.history[0].notes = EVIL;
  // Straight from the folder: no content policy to stop a handler that got through.
  const { context, page, errors } = await openScripted(browser, fileUrl(), {
    state: { value: SIGNED_IN }, products: catalogue([item]),
    prefs_files: { value: [EVIL] }, install: { error: EVIL },
  });
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.locator('.card').waitFor();
  const card = page.locator('.card');

  // [where, what brings it on screen, selector, the text it shows]
  const cases = [
    ['list: name', null, '.card .name', EVIL],
    ['list: description', null, '.card .desc', EVIL],
    ['panel: release notes', () => card.locator('.expand').click(), '.card .releases .notes', EVIL],
    ['dialog: uninstall question', () => card.locator('[data-action="uninstall"]').click(), '#modal-body p',
      `Uninstall ${EVIL} from this computer? Your projects keep their settings.`],
    ['dialog: presets title', async () => {
      await page.locator('#modal-no').click();
      await card.locator('[data-action="prefs"]:enabled').click();
    }, '#modal-title', `Delete ${EVIL}'s presets and preferences?`],
    ['dialog: presets files', null, '#modal-body .files li', EVIL],
    ['toast: failed update', async () => {
      await page.locator('#modal-no').click();
      await card.locator('.action button').click();
      await until(page, () => document.getElementById('toast').className === 'toast bad');
    }, '#toast .words', `${EVIL}: ${EVIL}`],
    ['viewer: caption', () => card.locator('.zoom').click(), '.shot figcaption', EVIL],
  ];
  for (const [where, bringOn, selector, shown] of cases) {
    if (bringOn) await bringOn();
    const seen = await page.locator(selector).evaluate((el) => ({ text: el.textContent, elements: el.querySelectorAll('*').length }));
    assert.deepEqual(seen, { text: shown, elements: 0 }, where);
  }
  assert.equal(await page.locator('.shot img').getAttribute('alt'), EVIL);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length +
    [...document.querySelectorAll('b')].filter((b) => b.textContent === 'bold').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});
