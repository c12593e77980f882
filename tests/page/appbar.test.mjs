// The manager's update bar: which button it offers, "Later", the in-place update
// with its progress and its failure, and the download by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, product, release, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

const NEWER = release('0.5.0', { notes: 'Faster start.\nFixed the <footer>.', signature: 'c2lnbmF0dXJl' });
const UNSIGNED = { ...NEWER, signature: '' };

async function openWith(answers, state = SIGNED_IN, options = {}) {
  const opened = await openScripted(browser, server.url, {
    state: { value: state }, products: catalogue([product('Vise')]), can_self_update: { value: true }, ...answers,
  }, options);
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

const count = async (page, name) => (await calls(page, name)).length;
const buttonText = (page) => page.locator('#app-download').innerText();

// A check by hand, waited for until `last` (the check's last command) has been called.
async function checkByHand(page, last = 'can_self_update') {
  const before = await count(page, last);
  await page.click('#check-now');
  await until(page, ([name, n]) => window.__shell.calls.filter((c) => c.name === name).length > n, [last, before]);
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

test('the button follows the signature and can_self_update; a download by hand says how to install', async () => {
  for (const [platform, advice] of [
    ['macos', 'The new version downloads in your browser: open it and drag the app into Applications.'],
    ['windows', 'The new version downloads in your browser: open it and follow the installer.'],
  ]) {
    const { context, page, errors } = await openWith({ app_update: { value: UNSIGNED } }, { ...SIGNED_IN, platform });
    await page.locator('#app-update').waitFor();
    assert.equal(await page.locator('#app-update-text > b').innerText(), 'Vessik Plugins Manager 0.5.0 is out');
    assert.equal(await page.locator('#app-update-text > .notes').innerText(), 'Faster start.');
    assert.equal(await page.getAttribute('#app-update', 'title'), NEWER.notes);
    assert.equal(await buttonText(page), 'Download');
    await page.click('#app-download');
    await until(page, (t) => document.getElementById('toast').textContent === t, advice);
    assert.equal(await count(page, 'download_app'), 1);
    assert.equal(await count(page, 'self_update'), 0);
    assert.deepEqual(errors, []);
    await context.close();
  }

  const { context, page } = await openWith({ app_update: { value: UNSIGNED } });
  await page.locator('#app-update').waitFor();
  // [release, can_self_update answer, button]
  const rows = [
    [NEWER, { value: true }, 'Update now'],
    [NEWER, { value: false }, 'Download'],
    [NEWER, { value: true }, 'Update now'],
    [NEWER, { error: 'not available' }, 'Download'],
  ];
  for (const [value, canSelf, expected] of rows) {
    await setAnswer(page, 'app_update', { value });
    await setAnswer(page, 'can_self_update', canSelf);
    await checkByHand(page);
    await until(page, (t) => document.getElementById('app-download').textContent === t, expected);
  }

  // The language switch translates the bar; a failing download is a bad toast in that language.
  await page.click('#lang');
  assert.equal(await page.locator('#app-update-text > b').innerText(), 'Вышел Vessik Plugins Manager 0.5.0');
  assert.equal(await buttonText(page), 'Скачать');
  await setAnswer(page, 'download_app', { error: 'this is the newest version' });
  await page.click('#app-download');
  await until(page, () => document.getElementById('toast').className === 'toast bad');
  assert.equal(await page.locator('#toast').innerText(), 'это и так новейшая версия');
  await context.close();
});

test('"Later" holds through checks but not a reload; a failing check keeps the bar, no release hides it', async () => {
  const { context, page, errors } = await openWith({ app_update: { value: NEWER } });
  await until(page, () => document.getElementById('app-download').textContent === 'Update now');
  await page.click('#app-later');
  assert.equal(await page.locator('#app-update').isVisible(), false);
  await checkByHand(page);
  assert.equal(await page.locator('#app-update').isVisible(), false);

  await page.reload();
  await page.locator('#app-update').waitFor();
  assert.equal(await buttonText(page), 'Update now');
  await setAnswer(page, 'app_update', { error: 'cannot reach the Vessik server (Connection refused)' });
  await checkByHand(page, 'app_update');
  assert.equal(await page.locator('#app-update').isVisible(), true);
  assert.equal(await page.locator('#toast').innerText(), 'Everything is up to date'); // silent about the failure
  await setAnswer(page, 'app_update', { value: null });
  await checkByHand(page);
  await until(page, () => document.getElementById('app-update').hidden);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an in-place update shows its progress; when it fails the bar offers the download from then on', async () => {
  const { context, page, errors } = await openWith({ app_update: { value: NEWER }, self_update: { hold: true } }, SIGNED_IN,
    { clock: new Date('2026-03-02T10:00:00') });
  await until(page, () => document.getElementById('app-download').textContent === 'Update now');
  const progress = (done, total) => page.evaluate(([d, t]) => {
    for (const h of window.__shell.listeners['app-update-progress']) h({ payload: { done: d, total: t } });
  }, [done, total]);
  const buttonsOff = () => page.evaluate(() => ['app-later', 'app-download'].map((id) => document.getElementById(id).disabled));

  await page.click('#app-download');
  assert.equal(await buttonText(page), 'Updating…');
  assert.deepEqual(await buttonsOff(), [true, true]);
  assert.equal(await count(page, 'self_update'), 1);
  await progress(5, 0);
  assert.equal(await buttonText(page), 'Updating…');
  await progress(50, 200);
  assert.equal(await buttonText(page), 'Updating… 25%');
  await page.click('#lang');
  assert.equal(await buttonText(page), 'Обновление… 25%');
  await page.click('#lang');
  assert.equal(await buttonText(page), 'Updating… 25%');
  // Not idle while updating: the five-minute fetch waits.
  await page.clock.runFor(300000);
  assert.equal(await count(page, 'products'), 1);

  await page.evaluate(() => window.__shell.pending.shift().reject('the disk image holds another version'));
  await until(page, () => document.getElementById('app-download').textContent === 'Download');
  assert.deepEqual(await buttonsOff(), [false, false]);
  assert.equal(await page.locator('#toast').innerText(), 'the disk image holds another version');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast bad');
  // An error stays until it is closed.
  await page.clock.runFor(60000);
  assert.equal(await page.locator('#toast').isVisible(), true);
  await page.click('#toast .close');
  assert.equal(await page.locator('#toast').isVisible(), false);
  await progress(100, 200);
  assert.equal(await buttonText(page), 'Download');

  // can_self_update still says yes, but this copy has shown it cannot.
  await checkByHand(page);
  assert.equal(await buttonText(page), 'Download');
  await page.click('#app-download');
  await until(page, () => window.__shell.calls.some((c) => c.name === 'download_app'));
  assert.equal(await count(page, 'self_update'), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('in a narrow window the bar keeps the new version in sight, its buttons on a line below', async () => {
  const { context, page, errors } = await openWith({ app_update: { value: NEWER } });
  await page.locator('#app-update').waitFor();
  for (const [width, lang] of [[700, 'en'], [560, 'en'], [560, 'ru']]) {
    if ((await page.evaluate(() => document.documentElement.lang)) !== lang) await page.click('#lang');
    await page.setViewportSize({ width, height: 700 });
    const seen = await page.evaluate(() => {
      const bar = document.getElementById('app-update').getBoundingClientRect();
      const title = document.querySelector('#app-update-text > b');
      const box = title.getBoundingClientRect();
      const text = document.getElementById('app-update-text');
      return { inside: box.left >= bar.left && box.right <= bar.right, whole: text.scrollWidth <= text.clientWidth,
        title: title.textContent, button: document.getElementById('app-download').getBoundingClientRect().right <= bar.right };
    });
    assert.deepEqual([seen.inside, seen.whole, seen.button], [true, true, true], `${width} ${lang}`);
    assert.match(seen.title, /0\.5\.0/);
  }
  assert.deepEqual(errors, []);
  await context.close();
});


test('the first start after the manager updated itself says so once; an ordinary start says nothing', async () => {
  for (const [about, words] of [
    [{ ...SIGNED_IN, version: '0.5.0', updated_to: '0.5.0' }, ['Updated to 0.5.0', 'toast']],
    [{ ...SIGNED_IN, version: '0.5.0' }, null],
    [{ signed_in: false, email: null, version: '0.5.0', platform: 'linux', updated_to: '0.5.0' }, ['Updated to 0.5.0', 'toast']],
  ]) {
    const { context, page, errors } = await openScripted(browser, server.url, {
      state: { value: about }, products: catalogue([product('Vise')]), app_update: { value: null },
    });
    await page.locator(about.signed_in ? '.card' : '#email').first().waitFor();
    await until(page, () => window.__shell.calls.some((c) => c.name === 'state'));
    const seen = await page.evaluate(() => {
      const el = document.getElementById('toast');
      return el.hidden ? null : [el.querySelector('.words').textContent, el.className];
    });
    assert.deepEqual(seen, words, JSON.stringify(about));
    assert.deepEqual(errors, []);
    await context.close();
  }
});
