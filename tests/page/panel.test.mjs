// A card's panel: the release lines with their buttons, what is on this computer,
// uninstalling and deleting presets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser, server, shareBrowserAndServer,
  openScripted, SIGNED_IN, catalogue, release, calls, setAnswer, until,
} from './helpers.mjs';

shareBrowserAndServer();

// Noon UTC: the same calendar day in every time zone the tests may run in.
const NOON = 1765886400; // 16 Dec 2025

// `history` in the catalogue's order; `latest` is the newest of it.
function item(id, vst3, au, history) {
  const latest = [...history].sort((a, b) => b.created - a.created)[0] || null;
  return { id, name: id, description: 'Limiter', category: 'Dynamics', free: false, installed: { vst3, au }, latest, history };
}

async function openWith(products, answers = {}, state = SIGNED_IN) {
  const opened = await openScripted(browser, server.url, { state: { value: state }, products: catalogue(products), ...answers });
  await opened.page.setViewportSize({ width: 1200, height: 900 });
  await opened.page.locator('.card').first().waitFor();
  return opened;
}

const card = (page, id) => page.locator(`.card[data-id="${id}"]`);

const lines = (page, id) => page.evaluate((pid) => [...document.querySelectorAll(`.card[data-id="${pid}"] .releases > li`)]
  .map((li) => {
    const button = li.querySelector('.rel > button.mini');
    return {
      cls: li.className,
      v: li.querySelector('.rel > b').textContent,
      when: li.querySelector('.rel > .when')?.textContent ?? '',
      tags: [...li.querySelectorAll('.rel > .tag')].map((t) => t.className + ':' + t.textContent),
      button: button.textContent,
      v2: button.dataset.v,
      disabled: button.disabled,
      title: button.title,
      notes: li.querySelector(':scope > .notes')?.innerText ?? null,
    };
  }), id);

// [name, value, dim] for each row of the formats list.
const formats = (page, id) => page.evaluate((pid) => {
  const dl = document.querySelector(`.card[data-id="${pid}"] dl.formats`);
  const out = [];
  for (let el = dl.firstElementChild; el; el = el.nextElementSibling.nextElementSibling) {
    const dd = el.nextElementSibling;
    out.push([el.textContent, dd.textContent, dd.classList.contains('dim')]);
  }
  return out;
}, id);

const buttons = (page, id) => page.evaluate((pid) => [...document.querySelectorAll(`.card[data-id="${pid}"] .pane.here .buttons button`)]
  .map((b) => [b.className, b.dataset.action, b.textContent, b.disabled]), id);

test('release lines: labels, tags, dates and notes; what is on this computer; a language switch keeps the panel', async () => {
  const products = [
    item('A', '1.2.0', '1.2.0', [
      release('1.1.0', { created: 0 }),
      release('1.3.0', { created: NOON + 86400, notes: 'Faster.\nFixed a <click>.' }),
      release('1.2.0', { created: NOON }),
    ]),
    item('B', '1.2', '1.2', [release('1.2.0', { created: NOON })]),
    item('C', 'dev', null, [release('1.9.1', { created: NOON }), release('1.9.0', { created: NOON - 86400 })]),
    item('D', null, null, [release('0.4.0', { created: NOON })]),
    item('E', null, null, []),
  ];
  const { context, page, errors } = await openWith(products, { install: { hold: true } });
  await page.evaluate(() => {
    window.__heldCount = true;
    window.__shell.answers.prefs_files = (args) => {
      if (args.product === 'A') return { value: ['/p/a.settings', '/p/a.preset'] };
      if (args.product === 'B') return { error: 'Permission denied (os error 13)' };
      if (args.product === 'C') return { value: ['/p/c.settings'] };
      if (args.product === 'D' && window.__heldCount) {
        window.__heldCount = false;
        return { hold: true };
      }
      return { value: [] };
    };
  });

  await card(page, 'A').locator('.expand').click();
  await until(page, () => document.querySelector('.card[data-id="A"] dl.formats dd:last-child').textContent === '2 items');
  assert.deepEqual((await calls(page, 'prefs_files')).map((c) => c.args), [{ product: 'A', name: 'A' }]);
  assert.deepEqual(await lines(page, 'A'), [
    { cls: 'newest', v: '1.3.0', when: '17 Dec 2025', tags: ['tag newest:newest'], button: 'Update', v2: '1.3.0',
      disabled: false, title: '', notes: 'Faster.\nFixed a <click>.' },
    { cls: 'here', v: '1.2.0', when: '16 Dec 2025', tags: ['tag here:installed'], button: 'Reinstall', v2: '1.2.0',
      disabled: false, title: '', notes: null },
    { cls: '', v: '1.1.0', when: '', tags: [], button: 'Roll back', v2: '1.1.0', disabled: false, title: '', notes: null },
  ]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.card[data-id="A"] .pane > h4')]
    .map((h) => [h.parentElement.className, h.textContent])), [['pane versions', 'Versions'], ['pane here', 'On this computer']]);
  assert.deepEqual(await formats(page, 'A'), [['VST3', 'v1.2.0', false], ['AU', 'v1.2.0', false], ['Presets & settings', '2 items', false]]);
  assert.deepEqual(await buttons(page, 'A'), [
    ['text danger', 'uninstall', 'Uninstall', false], ['text', 'prefs', 'Delete presets…', false],
  ]);

  await page.click('#lang');
  assert.equal(await card(page, 'A').getAttribute('class'), 'card open');
  assert.deepEqual((await lines(page, 'A')).map((l) => [l.when, l.tags, l.button]), [
    ['17 дек. 2025 г.', ['tag newest:новейшая'], 'Обновить'],
    ['16 дек. 2025 г.', ['tag here:установлена'], 'Переустановить'],
    ['', [], 'Откатить'],
  ]);
  assert.deepEqual((await formats(page, 'A'))[2], ['Пресеты и настройки', '2 файла', false]);
  await page.click('#lang');

  // 1.2 equals 1.2.0 by the version order but is not that release.
  await card(page, 'B').locator('.expand').click();
  assert.equal(await card(page, 'A').getAttribute('class'), 'card');
  await until(page, () => document.querySelector('.card[data-id="B"] dl.formats dd:last-child').textContent === 'none');
  assert.deepEqual((await lines(page, 'B')).map((l) => [l.cls, l.tags, l.button]), [['newest', ['tag newest:newest'], 'Roll back']]);
  assert.deepEqual((await buttons(page, 'B')).map((b) => b[3]), [false, true]); // a failed count disables the deletion

  // A development link: every release button installs, none may.
  await card(page, 'C').locator('.expand').click();
  await until(page, () => document.querySelector('.card[data-id="C"] dl.formats dd:last-child').textContent === '1 item');
  assert.deepEqual((await lines(page, 'C')).map((l) => [l.button, l.disabled, l.title]), [
    ['Install', true, 'A development build is linked here'], ['Install', true, 'A development build is linked here'],
  ]);
  assert.deepEqual(await formats(page, 'C'), [['VST3', 'development build', true], ['AU', '—', true], ['Presets & settings', '1 item', false]]);
  assert.deepEqual((await buttons(page, 'C')).map((b) => b[3]), [true, false]);

  // Never counted: "…" and the deletion is offered; with no files it only says so.
  await card(page, 'D').locator('.expand').click();
  await until(page, () => window.__shell.pending.length === 1);
  assert.deepEqual(await formats(page, 'D'), [['VST3', '—', true], ['AU', '—', true], ['Presets & settings', '…', false]]);
  assert.deepEqual((await lines(page, 'D')).map((l) => [l.button, l.disabled]), [['Install', false]]);
  assert.deepEqual((await buttons(page, 'D')).map((b) => b[3]), [true, false]);
  await card(page, 'D').locator('[data-action="prefs"]').click();
  await until(page, () => document.getElementById('toast').textContent === 'D: no presets or preferences on this computer');
  assert.equal(await page.locator('#modal').isVisible(), false);
  assert.equal((await calls(page, 'delete_prefs')).length, 0);
  await page.evaluate(() => window.__shell.pending.shift().resolve([]));
  await until(page, () => document.querySelector('.card[data-id="D"] dl.formats dd:last-child').textContent === 'none');

  await card(page, 'E').locator('.expand').click();
  assert.equal(await card(page, 'E').locator('.pane.versions .quiet').innerText(), 'Nothing published yet.');
  assert.equal(await card(page, 'E').locator('.releases').count(), 0);

  // A release button installs that release from the history; the panel stays open and its buttons rest meanwhile.
  await card(page, 'A').locator('.expand').click();
  await card(page, 'A').locator('.mini[data-v="1.1.0"]').click();
  await card(page, 'A').locator('.pill.working').waitFor();
  assert.deepEqual((await calls(page, 'install')).map((c) => c.args), [{ product: 'A', release: products[0].history[0] }]);
  assert.deepEqual((await lines(page, 'A')).map((l) => l.disabled), [true, true, true]);
  assert.deepEqual((await buttons(page, 'A')).map((b) => b[3]), [true, true]);
  await page.evaluate(() => window.__shell.pending.shift().resolve(['VST3 1.1.0', 'AU 1.1.0']));
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 2);
  await until(page, () => !document.querySelector('.card[data-id="A"] .pill.working'));
  assert.equal(await card(page, 'A').getAttribute('class'), 'card open');
  assert.equal(await page.locator('#toast').innerText(), 'A: VST3 1.1.0, AU 1.1.0. Restart your DAW or rescan the plug-ins.');
  assert.deepEqual(errors, []);
  await context.close();
});

test('deleting presets asks with the paths and counts again; uninstalling asks first; no AU row on Windows', async () => {
  const files = ['/p/W/W.settings', '/p/W/<i>odd</i>.preset'];
  const products = [item('W', '1.0.0', '1.0.0', [release('1.0.0', { created: NOON })])];
  const { context, page, errors } = await openWith(products, {
    prefs_files: { value: files },
    delete_prefs: { error: 'cannot delete /p/W/W.settings: Permission denied (os error 13)' },
    uninstall: { value: ['VST3 removed', 'AU removed'] },
  }, { ...SIGNED_IN, platform: 'windows' });
  const w = card(page, 'W');
  await w.locator('.expand').click();
  await until(page, () => document.querySelector('.card[data-id="W"] dl.formats dd:last-child').textContent === '2 items');
  assert.deepEqual((await formats(page, 'W')).map((f) => f[0]), ['VST3', 'Presets & settings']);
  const prefsCalls = async () => (await calls(page, 'prefs_files')).length;

  await w.locator('[data-action="prefs"]').click();
  await page.locator('#modal').waitFor();
  assert.equal(await page.locator('#modal-title').innerText(), "Delete W's presets and preferences?");
  assert.equal(await page.locator('#modal-yes').innerText(), 'Delete');
  assert.notEqual(await page.locator('#modal-body > p').innerText(), '');
  assert.deepEqual(await page.locator('#modal-body ul.files > li').allTextContents(), files);
  assert.equal(await page.locator('#modal-body i').count(), 0);
  await page.click('#modal-no');
  assert.equal((await calls(page, 'delete_prefs')).length, 0);
  assert.equal(await prefsCalls(), 2);

  // A failure: the bad toast, and the count is taken again.
  await w.locator('[data-action="prefs"]').click();
  await page.locator('#modal').waitFor();
  await page.click('#modal-yes');
  await until(page, () => document.getElementById('toast').className === 'toast bad');
  assert.equal(await page.locator('#toast').innerText(), 'W: cannot delete /p/W/W.settings: Permission denied (os error 13)');
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'prefs_files').length === 4);

  await w.locator('[data-action="prefs"]').click();
  await page.locator('#modal').waitFor();
  await setAnswer(page, 'delete_prefs', { value: files });
  await setAnswer(page, 'prefs_files', { value: [] });
  await page.click('#modal-yes');
  await until(page, () => document.getElementById('toast').textContent === 'W: 2 items moved to the Trash');
  assert.deepEqual((await calls(page, 'delete_prefs')).map((c) => c.args), [{ product: 'W', name: 'W' }, { product: 'W', name: 'W' }]);
  await until(page, () => document.querySelector('.card[data-id="W"] dl.formats dd:last-child').textContent === 'none');
  assert.equal(await w.locator('[data-action="prefs"]').isDisabled(), true);

  await w.locator('[data-action="uninstall"]').click();
  await page.locator('#modal').waitFor();
  assert.equal(await page.locator('#modal-body').innerText(), 'Uninstall W from this computer? Your projects keep their settings.');
  assert.equal(await page.locator('#modal-yes').innerText(), 'Uninstall');
  await page.keyboard.press('Escape');
  assert.equal((await calls(page, 'uninstall')).length, 0);
  await w.locator('[data-action="uninstall"]').click();
  await page.click('#modal-yes');
  await until(page, () => document.getElementById('toast').textContent === 'W: VST3 removed, AU removed');
  assert.deepEqual((await calls(page, 'uninstall')).map((c) => c.args), [{ product: 'W' }]);
  await until(page, () => window.__shell.calls.filter((c) => c.name === 'products').length === 2);
  assert.equal(await w.getAttribute('class'), 'card open');
  assert.deepEqual(errors, []);
  await context.close();
});
