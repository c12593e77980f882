// The Linux edition as the page shows it: only the formats the state answer lists
// (no AU row there), both formats when the answer lists none, and a copy installed by
// the system's package manager whose update bar sends the person there instead of
// offering to update.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, product, release, calls, until,
} from './helpers.mjs';

shareBrowserAndServer();

const LINUX = { ...SIGNED_IN, platform: 'linux', formats: ['vst3'], packaged: false };

async function openWith(state, answers = {}) {
  const opened = await openScripted(browser, server.url, {
    state: { value: state },
    products: catalogue([product('Vise', { vst3: '1.0.0' })]),
    bundle_places: { value: { vst3: { folder: '/home/ann/.vst3', size: 4096 }, au: null } },
    ...answers,
  });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

// The names of the panel's rows: the formats, then the presets.
async function panelRows(page) {
  await page.locator('.card .expand').first().click();
  await page.locator('.card dl.formats').waitFor();
  return page.locator('.card dl.formats dt').allInnerTexts();
}

test('the panel lists only the formats the state answer names, in both languages', async () => {
  for (const [state, rows, russian] of [
    [LINUX, ['VST3', 'Presets & settings'], ['VST3', 'Пресеты и настройки']],
    [{ ...LINUX, platform: 'macos', formats: ['vst3', 'au'] }, ['VST3', 'AU', 'Presets & settings'],
      ['VST3', 'AU', 'Пресеты и настройки']],
    // An answer without the list, as the stand-in and the specified answer give it: both formats.
    [SIGNED_IN, ['VST3', 'AU', 'Presets & settings'], ['VST3', 'AU', 'Пресеты и настройки']],
  ]) {
    const { context, page, errors } = await openWith(state);
    assert.deepEqual(await panelRows(page), rows, JSON.stringify(state));
    await page.click('#lang');
    assert.deepEqual(await page.locator('.card dl.formats dt').allInnerTexts(), russian);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a packaged copy\'s update bar says where to update, offers no button, and never updates itself', async () => {
  const NEWER = release('0.5.0', { notes: 'Faster start.', signature: 'c2lnbmF0dXJl' });
  const { context, page, errors } = await openWith({ ...LINUX, packaged: true },
    { app_update: { value: NEWER }, can_self_update: { value: false } });
  await page.locator('#app-update').waitFor();
  assert.equal(await page.locator('#app-update-text > b').innerText(), 'Vessik Plugins Manager 0.5.0 is out');
  assert.equal(await page.locator('#app-update-text > .packaged').innerText(),
    "Installed by the system's package manager: update it there");
  assert.equal(await page.locator('#app-download').isVisible(), false);
  assert.equal(await page.locator('#app-later').isVisible(), true);
  await page.click('#lang');
  assert.equal(await page.locator('#app-update-text > .packaged').innerText(),
    'Установлено системным менеджером пакетов: обновляйте его там');
  // The hidden button does nothing even when clicked by a script.
  await page.evaluate(() => document.getElementById('app-download').click());
  assert.equal((await calls(page, 'self_update')).length, 0);
  assert.equal((await calls(page, 'download_app')).length, 0);
  assert.deepEqual(errors, []);
  await context.close();

  // The portable copy offers the download, with the advice for Linux.
  const portable = await openWith(LINUX, { app_update: { value: { ...NEWER, signature: '' } }, can_self_update: { value: false } });
  await portable.page.locator('#app-update').waitFor();
  assert.equal(await portable.page.locator('#app-download').innerText(), 'Download');
  await portable.page.click('#app-download');
  await until(portable.page, (t) => document.getElementById('toast').textContent === t,
    'The new version downloads in your browser: unpack it and start it from its folder.');
  await portable.context.close();
});
