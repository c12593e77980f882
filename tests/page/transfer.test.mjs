// A running download: its cancel button, the amount and speed on the card's status
// line, "Update all" with its queue and its one summary, and cancelling the
// manager's own update.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, openStandIn, SIGNED_IN, catalogue, product, release, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

const card = (page, id) => page.locator(`.card[data-id="${id}"]`);

async function openWith(products, answers = {}, options = {}) {
  const opened = await openScripted(browser, server.url,
    { state: { value: SIGNED_IN }, products: catalogue(products), ...answers }, options);
  await opened.page.setViewportSize({ width: 1200, height: 900 });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

// Every text and class #toast takes from now on, in order.
const recordToasts = (page) => page.evaluate(() => {
  window.__toasts = [];
  const el = document.getElementById('toast');
  new MutationObserver(() => window.__toasts.push([el.querySelector('.words')?.textContent, el.className]))
    .observe(el, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class'] });
});
// The distinct toasts recorded (one toast touches the element more than once).
const toasts = (page) => page.evaluate(() => window.__toasts.filter((t, i, all) =>
  i === 0 || t[0] !== all[i - 1][0] || t[1] !== all[i - 1][1]));

const progress = (page, id, done, total) => page.evaluate(([p, d, t]) => {
  for (const h of window.__shell.listeners['install-progress']) h({ payload: { product: p, done: d, total: t } });
}, [id, done, total]);

const productsCalls = async (page) => (await calls(page, 'products')).length;

test('a download cancelled from its card: the stand-in stops, the card is as before, a quiet "Snap: cancelled"', async () => {
  const { context, page, errors } = await openStandIn(browser);
  const snap = card(page, 'Snap');
  await snap.waitFor();
  // Slow steps, so the download is surely still running when the cancel is clicked.
  await page.evaluate(() => { window.zqmMock.stepMs = 1000; });
  await snap.locator('[data-action="install"]').click();
  const cancel = snap.locator('.action button.cancel');
  await cancel.waitFor();
  assert.equal(await snap.locator('.action .pill.working').count(), 1);
  assert.equal(await cancel.getAttribute('aria-label'), 'Cancel the download of Snap');
  await cancel.click();
  await until(page, () => document.querySelector('#toast .words')?.textContent === 'Snap: cancelled');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  await until(page, () => document.querySelector('.card[data-id="Snap"] [data-action="install"]') !== null);
  assert.equal(await snap.locator('[data-action="install"]').innerText(), 'Install');
  assert.equal(await snap.locator('.status').innerText(), 'Not installed');
  assert.equal(await snap.locator('.cancel').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('cancel asks the shell for this product; a failing cancel is an error toast', async () => {
  const { context, page, errors } = await openWith([product('Vise'), product('Snap')], { install: { hold: true } });
  const vise = card(page, 'Vise');
  await vise.locator('[data-action="install"]').click();
  await vise.locator('.cancel').click();
  assert.deepEqual((await calls(page, 'cancel_install')).map((c) => c.args), [{ product: 'Vise' }]);
  // The card still runs until the shell answers.
  assert.equal(await vise.locator('.pill.working').count(), 1);

  await setAnswer(page, 'cancel_install', { error: 'no such download' });
  await vise.locator('.cancel').click();
  await until(page, () => document.getElementById('toast').className === 'toast bad');
  assert.equal(await page.locator('#toast .words').innerText(), 'no such download');

  await page.evaluate(() => window.__shell.pending.shift().reject('cancelled'));
  await until(page, () => document.querySelector('#toast .words').textContent === 'Vise: cancelled');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  await vise.locator('[data-action="install"]').waitFor();
  assert.equal(await vise.locator('.status').innerText(), 'Not installed');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a card stays the node it is while its download runs; its picture button is off meanwhile, and a focus on it goes to Cancel', async () => {
  const update = (id) => product(id, { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] });
  const { context, page, errors } = await openWith([update('a'), update('b')], { install: { hold: true } });
  await page.evaluate(() => {
    window.__cards = [...document.querySelectorAll('.card')];
  });
  const same = () => page.evaluate(() => window.__cards.every((c) => c.isConnected));
  const zoomOff = (id) => card(page, id).locator('.zoom').isDisabled();
  await page.click('#update-all');
  await card(page, 'a').locator('.cancel').waitFor();
  assert.deepEqual([await zoomOff('a'), await zoomOff('b')], [true, false]);
  // The focus rests on the waiting card's picture button when its turn comes.
  await card(page, 'b').locator('.zoom').focus();
  await page.evaluate(() => window.__shell.pending.shift().resolve(['VST3 1.1.0']));
  await card(page, 'b').locator('.cancel').waitFor();
  assert.deepEqual([await zoomOff('a'), await zoomOff('b')], [false, true]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'cancel');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.card').dataset.id), 'b');
  await progress(page, 'b', 5, 10);
  assert.equal(await same(), true);
  await page.evaluate(() => window.__shell.pending.shift().resolve(['VST3 1.1.0']));
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 2);
  assert.deepEqual([await zoomOff('a'), await zoomOff('b')], [false, false]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the status line tells the amount, then the speed over the last three seconds, in the window\'s language', async () => {
  const products = [product('Vise', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] })];
  const { context, page, errors } = await openWith(products, { install: { hold: true } },
    { clock: new Date('2026-03-02T10:00:00') });
  const vise = card(page, 'Vise');
  const status = () => vise.locator('.status').innerText();
  assert.equal(await status(), 'Update available: 1.1.0');
  await vise.locator('[data-action="install"]').click();
  await vise.locator('.cancel').waitFor();
  // Nothing known yet: the normal line stays.
  assert.equal(await status(), 'Update available: 1.1.0');

  const MB = 1000000;
  // [ms after the last step, bytes done, status line]
  const steps = [
    [0, 2 * MB, '2.0 of 80.0 MB'],
    [200, 12.4 * MB, '12.4 of 80.0 MB'], // less than 250 ms of samples: no speed yet
    [1800, 12.4 * MB, '12.4 of 80.0 MB · 5.2 MB/s'], // (12.4 − 2.0) MB over 2 s
  ];
  for (const [ms, done, expected] of steps) {
    await page.clock.runFor(ms);
    await progress(page, 'Vise', done, 80 * MB);
    assert.equal(await status(), expected, `${done} bytes`);
  }
  assert.equal(await vise.locator('.status').getAttribute('class'), 'status speed');
  assert.equal(await vise.locator('.pct').innerText(), '16%');

  await page.click('#lang');
  assert.equal(await status(), '12,4 из 80,0 МБ · 5,2 МБ/с');
  await page.click('#lang');

  // Samples older than three seconds drop out: the speed is the recent one, not the average since the start.
  await page.clock.runFor(3000);
  await progress(page, 'Vise', 13.4 * MB, 80 * MB);
  assert.equal(await status(), '13.4 of 80.0 MB · 0.3 MB/s'); // 1.0 MB over the last 3 s

  await page.evaluate(() => window.__shell.pending.shift().reject('download failed (timed out)'));
  await until(page, () => document.querySelector('.card[data-id="Vise"] [data-action="install"]') !== null);
  assert.equal(await status(), 'Update available: 1.1.0');
  assert.equal(await vise.locator('.status').getAttribute('class'), 'status gold');

  // A second download starts from nothing: no amount or speed left from the first.
  await vise.locator('[data-action="install"]').click();
  await vise.locator('.cancel').waitFor();
  await progress(page, 'Vise', 40 * MB, 80 * MB);
  assert.equal(await status(), '40.0 of 80.0 MB');
  assert.deepEqual(errors, []);
  await context.close();
});

test('"Update all": the waiting cards are Queued, the running one has its pill, one summary at the end', async () => {
  // A description the window does not translate, so the search finds the same cards in both languages.
  const update = (id, extra = {}) => product(id, { description: 'Tape Echo', vst3: '1.0.0', au: '1.0.0',
    versions: ['1.1.0', '1.0.0'], ...extra });
  const products = [
    update('a', { name: 'Alpha' }), update('b', { name: 'Bravo' }), update('c', { name: 'Charlie' }),
    update('d', { name: 'Delta' }), update('w', { name: 'Wide', description: 'Stereo Widener' }),
  ];
  const { context, page, errors } = await openWith(products, { install: { hold: true } });
  await recordToasts(page);
  // The search leaves four of the five updates.
  await page.fill('#search', 'tape');
  assert.equal(await page.locator('#update-all').innerText(), 'Update all (4)');
  await page.click('#update-all');

  const view = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.card')].map((c) => {
    const b = c.querySelector('.action > button.pill, .action > .pill');
    return [c.dataset.id, [b.className, b.textContent, Boolean(b.disabled)]];
  })));
  const running = ['pill working', 'Installing 0%', false];
  const queued = ['pill queued', 'Queued', false];
  const offer = ['pill', 'Update', false];
  const settle = (how, value) => page.evaluate(([h, v]) => window.__shell.pending.shift()[h](v), [how, value]);
  const installs = async (n) => until(page, (k) => window.__shell.calls.filter((c) => c.name === 'install').length === k, n);

  assert.deepEqual(await view(), { a: running, b: queued, c: queued, d: queued });
  assert.equal(await card(page, 'a').locator('.cancel').count(), 1);
  assert.equal(await page.locator('#update-all').isDisabled(), true);
  // The run tells how far it is, and the focus the button had goes to "Cancel all".
  assert.equal(await page.locator('#update-all').innerText(), 'Updating 1 of 4');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cancel-all');

  await page.click('#lang');
  assert.equal(await card(page, 'b').locator('.pill.queued').innerText(), 'В очереди');
  await page.click('#lang');

  await settle('resolve', ['VST3 1.1.0', 'AU 1.1.0']);
  await installs(2);
  assert.deepEqual(await view(), { a: offer, b: running, c: queued, d: queued });
  assert.equal(await page.locator('#update-all').innerText(), 'Updating 2 of 4');
  // Bravo is cancelled from its card.
  await card(page, 'b').locator('.cancel').click();
  assert.deepEqual((await calls(page, 'cancel_install')).map((c) => c.args), [{ product: 'b' }]);
  await settle('reject', 'cancelled');
  await installs(3);
  assert.deepEqual(await view(), { a: offer, b: offer, c: running, d: queued });
  await settle('reject', 'the download is damaged (checksum): try again');
  await installs(4);
  assert.deepEqual(await view(), { a: offer, b: offer, c: offer, d: running });
  const before = await productsCalls(page);
  await settle('resolve', ['VST3 1.1.0', 'AU 1.1.0']);
  await until(page, (n) => window.__shell.calls.filter((c) => c.name === 'products').length > n, before);

  assert.deepEqual((await calls(page, 'install')).map((c) => c.args.product), ['a', 'b', 'c', 'd']);
  assert.deepEqual(await toasts(page), [
    ['2 updated, 1 failed, 1 cancelled\nUpdated: Alpha, Delta. Restart your DAW or rescan the plug-ins.\n' +
      'Charlie: the download is damaged (checksum): try again', 'toast bad'],
  ]);
  // The focus went with the downloads from card to card and stays on a control.
  assert.equal(await page.evaluate(() => document.activeElement.matches('button')), true);
  assert.equal(await page.locator('#cancel-all').isHidden(), true);
  await page.fill('#search', '');
  assert.equal(await card(page, 'w').locator('.pill').innerText(), 'Update');
  assert.equal(await page.locator('#update-all').isDisabled(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the summary of "Update all" counts in Russian plural forms; only cancels is a quiet message', async () => {
  const ids = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6'];
  const products = ids.map((id) => product(id, { name: id.toUpperCase(), vst3: '1.0.0', versions: ['1.1.0', '1.0.0'] }));
  const { context, page, errors } = await openWith(products);
  const FAIL = 'download failed (timed out)';
  const RESTART_RU = (names) => `Обновлено: ${names}. Перезапустите DAW или пересканируйте плагины.`;
  // [language, outcome of each product (ok, fail, cancel), summary, class]
  const cases = [
    ['en', 'ok ok ok ok ok cancel', '5 updated, 1 cancelled\n' +
      'Updated: P1, P2, P3, P4, P5. Restart your DAW or rescan the plug-ins.', 'toast'],
    ['en', 'cancel cancel cancel cancel cancel cancel', '0 updated, 6 cancelled', 'toast'],
    ['ru', 'ok fail fail fail fail fail', '1 плагин обновлён, 5 ошибок\n' + RESTART_RU('P1') + '\n' +
      ['P2', 'P3', 'P4', 'P5', 'P6'].map((n) => n + ': загрузка не удалась (timed out)').join('\n'), 'toast bad'],
    ['ru', 'ok ok ok fail fail cancel', '3 плагина обновлено, 2 ошибки, 1 отменён\n' + RESTART_RU('P1, P2, P3') + '\n' +
      'P4: загрузка не удалась (timed out)\nP5: загрузка не удалась (timed out)', 'toast bad'],
    ['ru', 'ok ok ok ok ok fail', '5 плагинов обновлено, 1 ошибка\n' + RESTART_RU('P1, P2, P3, P4, P5') +
      '\nP6: загрузка не удалась (timed out)', 'toast bad'],
    ['ru', 'cancel cancel ok ok ok ok', '4 плагина обновлено, 2 отменено\n' + RESTART_RU('P3, P4, P5, P6'), 'toast'],
  ];
  for (const [lang, outcomes, summary, cls] of cases) {
    if ((await page.evaluate(() => document.documentElement.lang)) !== lang) await page.click('#lang');
    const plan = Object.fromEntries(outcomes.split(' ').map((o, i) => [ids[i], o]));
    await page.evaluate(([p, fail]) => {
      window.__shell.answers.install = (args) => ({
        ok: { value: ['VST3 1.1.0'] }, fail: { error: fail }, cancel: { error: 'cancelled' },
      })[p[args.product]];
    }, [plan, FAIL]);
    await recordToasts(page);
    const before = await productsCalls(page);
    await page.click('#update-all');
    await until(page, (n) => window.__shell.calls.filter((c) => c.name === 'products').length > n, before);
    assert.deepEqual(await toasts(page), [[summary, cls]], outcomes);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('"Update all" can be steered: a queued product leaves the queue, "Cancel all" stops the rest', async () => {
  const products = ['Alpha', 'Bravo', 'Charlie', 'Delta'].map((name) => product(name[0].toLowerCase(),
    { name, vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'] }));
  const { context, page, errors } = await openWith(products, { install: { hold: true } });
  await recordToasts(page);
  await page.click('#update-all');
  await card(page, 'a').locator('.cancel').waitFor();

  // Charlie waits with a control named after it; taking it out leaves its card as it was.
  const out = card(page, 'c').locator('[data-action="unqueue"]');
  assert.equal(await out.getAttribute('aria-label'), 'Take Charlie out of the queue');
  await page.click('#lang');
  assert.equal(await page.locator('#update-all').innerText(), 'Обновление: 1 из 4');
  assert.equal(await page.locator('#cancel-all').innerText(), 'Отменить все');
  assert.equal(await out.getAttribute('aria-label'), 'Убрать Charlie из очереди');
  await page.click('#lang');
  await out.click();
  assert.equal(await card(page, 'c').locator('.action > .pill').innerText(), 'Update');
  assert.equal(await card(page, 'b').locator('.action > .pill').innerText(), 'Queued');

  // "Cancel all": the queue empties and the running download is asked to stop.
  await page.click('#cancel-all');
  assert.deepEqual((await calls(page, 'cancel_install')).map((c) => c.args), [{ product: 'a' }]);
  const before = await productsCalls(page);
  await page.evaluate(() => window.__shell.pending.shift().reject('cancelled'));
  await until(page, (n) => window.__shell.calls.filter((c) => c.name === 'products').length > n, before);
  assert.deepEqual((await calls(page, 'install')).map((c) => c.args.product), ['a']);
  assert.deepEqual(await toasts(page), [['0 updated, 1 cancelled', 'toast']]);
  assert.equal(await page.locator('#update-all').innerText(), 'Update all (4)');
  await until(page, () => document.activeElement.id === 'update-all');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the manager\'s in-place update can be cancelled: the bar offers "Update now" again', async () => {
  const signed = release('0.5.0', { signature: 'c2lnbmF0dXJl' });
  const { context, page, errors } = await openWith([product('Vise')], {
    app_update: { value: signed }, can_self_update: { value: true }, self_update: { hold: true },
  });
  const download = page.locator('#app-download');
  const cancel = page.locator('#app-cancel');
  await until(page, () => document.getElementById('app-download').textContent === 'Update now');
  assert.equal(await cancel.isVisible(), false);

  await download.click();
  assert.equal(await cancel.isVisible(), true);
  assert.equal(await cancel.innerText(), 'Cancel');
  assert.equal(await download.isDisabled(), true);
  await cancel.click();
  await until(page, () => window.__shell.calls.some((c) => c.name === 'cancel_app_update'));
  await page.evaluate(() => window.__shell.pending.shift().reject('cancelled'));
  await until(page, () => document.getElementById('app-download').textContent === 'Update now');
  assert.equal(await download.isDisabled(), false);
  assert.equal(await page.locator('#app-later').isDisabled(), false);
  assert.equal(await cancel.isVisible(), false);
  assert.equal(await page.locator('#toast .words').innerText(), 'Cancelled');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');

  // A cancel is no failure: the next try updates in place again, and says so in Russian.
  await page.click('#lang');
  await download.click();
  assert.equal(await cancel.innerText(), 'Отмена');
  assert.equal((await calls(page, 'self_update')).length, 2);
  await cancel.click();
  await page.evaluate(() => window.__shell.pending.shift().reject('cancelled'));
  await until(page, () => document.getElementById('app-download').textContent === 'Обновить сейчас');
  assert.equal(await page.locator('#toast .words').innerText(), 'Отменено');
  assert.equal((await calls(page, 'cancel_app_update')).length, 2);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failed download says so in the window\'s language; the libraries\' words open below it, and no address shows', async () => {
  const url = 'http://127.0.0.1:41115/files/Vise.zip?token=s3cret';
  const { context, page, errors } = await openWith([product('Vise')], {
    install: { error: `download failed (${url}: status code 404)` },
  });
  const toast = () => page.evaluate(() => {
    const el = document.getElementById('toast');
    const more = el.querySelector('.more');
    return [el.querySelector('.words').textContent, !more.hidden && more.getAttribute('aria-label'),
      more.getAttribute('aria-expanded'), !el.querySelector('.details').hidden, el.textContent];
  });
  for (const [lang, words, button] of [['en', 'Vise: download failed', 'Details'], ['ru', 'Vise: загрузка не удалась', 'Подробности']]) {
    if ((await page.evaluate(() => document.documentElement.lang)) !== lang) await page.click('#lang');
    await card(page, 'Vise').locator('[data-action="install"]').click();
    await until(page, (w) => document.querySelector('#toast .words')?.textContent === w, words);
    let [shown, more, expanded, open, all] = await toast();
    assert.deepEqual([shown, more, expanded, open], [words, button, 'false', false], lang);
    await page.click('#toast .more');
    [shown, more, expanded, open, all] = await toast();
    assert.deepEqual([expanded, open], ['true', true], lang);
    assert.equal(await page.locator('#toast .details').innerText(), 'status code 404');
    assert.ok(!all.includes('http') && !all.includes('s3cret'), all);
    await page.click('#toast .close');
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('a cut download\'s kept bytes turn Install and Update into "Resume", with what is kept, in both languages', async () => {
  const SHA = 'ab'.repeat(32);
  const products = [
    product('o', { name: 'Orbit', versions: ['1.1.0'], size: 42_000_000 }),
    product('v', { name: 'Vise', vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0', '1.0.0'], size: 42_000_000 }),
    product('n', { name: 'Nova', vst3: '1.1.0', au: '1.1.0', versions: ['1.1.0'], size: 42_000_000 }),
  ];
  const { context, page, errors } = await openWith(products, { kept_downloads: { value: { [SHA.toUpperCase()]: 27_400_000 } } });
  const look = (id) => page.evaluate((pid) => {
    const c = document.querySelector(`.card[data-id="${pid}"]`);
    const b = c.querySelector('.action > *');
    return [b.textContent, b.getAttribute('aria-label'), c.querySelector('.status')?.textContent ?? null];
  }, id);
  await until(page, () => document.querySelector('.card[data-id="o"] .pill').textContent === 'Resume');
  assert.deepEqual(await look('o'), ['Resume', 'Resume the download of Orbit', '27 of 42 MB kept']);
  assert.deepEqual(await look('v'), ['Resume', 'Resume the download of Vise', '27 of 42 MB kept']);
  // Installed and current: nothing to resume.
  assert.deepEqual(await look('n'), ['INSTALLED', null, null]);
  await page.click('#lang');
  assert.deepEqual(await look('o'), ['Продолжить', 'Продолжить загрузку Orbit', 'Уже загружено 27 из 42 МБ']);
  await page.click('#lang');

  // Resuming is the same install; once nothing is kept, the card is as before.
  await setAnswer(page, 'kept_downloads', { value: {} });
  await card(page, 'o').locator('.pill').click();
  await until(page, () => window.__shell.calls.some((c) => c.name === 'install'));
  assert.deepEqual((await calls(page, 'install')).map((c) => c.args.product), ['o']);
  await until(page, () => document.querySelector('.card[data-id="v"] .action > .pill').textContent === 'Update');
  assert.deepEqual(errors, []);
  await context.close();
});
