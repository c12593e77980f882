// The page's templates drawn into a document without a browser: what a card, its main
// control and status line, and its panel show for each state of a product, and that
// outside texts stay text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drawn, page, pageState, product, setLang } from './support.mjs';

const templates = await page('templates.js');
const { draw } = await page('html.js');

// A card drawn as the list draws it: the card, then its main control and status line
// into the slots found by element.
async function card(p, s) {
  const holder = await drawn(templates.cardTemplate(p, s));
  const el = holder.querySelector('.card');
  draw(templates.pillTemplate(p, s), el.querySelector('.action'));
  draw(templates.statusTemplate(p, s), el.querySelector('.status-slot'));
  return el;
}

const pill = (el) => {
  const main = el.querySelector('.action > .pill, .action > .done');
  return [main.tagName.toLowerCase(), main.className, main.textContent, Boolean(main.disabled)];
};

test('each state of a product: the main control in the action slot, the status line and the version', async () => {
  setLang('en');
  const running = { done: 0, total: 0, samples: [] };
  // [product, state, main control, status, version column, version is new]
  const rows = [
    [product('A'), {}, ['button', 'pill', 'Install', false], 'Not installed', 'v1.0.0', false],
    [product('B', { versions: [] }), {}, ['button', 'pill', 'Coming soon', true], 'Coming soon', '', false],
    [product('C', { vst3: '1.0.0', au: '1.0.0', versions: ['1.1.0'] }), {}, ['button', 'pill', 'Update', false],
      'Update available: 1.1.0', 'v1.0.0', true],
    [product('D', { vst3: '1.1.0', au: '1.1.0', versions: ['1.1.0'] }), {}, ['span', 'done', 'INSTALLED', false], null,
      'v1.1.0', false],
    [product('E', { vst3: 'dev', versions: ['2.0.0'] }), {}, ['span', 'done dev', 'DEV BUILD', false],
      'Development build', 'v2.0.0', false],
    [product('F'), { busy: new Map([['F', 'install']]), progress: new Map([['F', 0.42]]), transfer: new Map([['F', running]]) },
      ['div', 'pill working', 'Installing 42%', false], 'Not installed', 'v1.0.0', false],
    [product('G', { vst3: '1.0.0' }), { busy: new Map([['G', 'uninstall']]) },
      ['div', 'pill working', 'One moment…', false], null, 'v1.0.0', false],
    [product('H', { vst3: '1.0.0', versions: ['1.1.0'] }), { queued: new Set(['H']) },
      ['span', 'pill queued', 'Queued', false], 'Update available: 1.1.0', 'v1.0.0', true],
    // Installed for every user only: installed at that version, and no offer to change it.
    [product('I', { system: '1.0.0', versions: ['1.1.0'] }), {}, ['span', 'done', 'INSTALLED', false],
      'Installed for every user: only an administrator can change it', 'v1.0.0', false],
  ];
  for (const [p, extra, main, status, version, isNew] of rows) {
    const el = await card(p, pageState(extra));
    assert.equal(el.dataset.id, p.id);
    assert.deepEqual(pill(el), main, p.id);
    assert.equal(el.querySelector('.status')?.textContent ?? null, status, p.id);
    assert.equal(el.querySelector('.col.ver').textContent, version, p.id);
    assert.equal(el.querySelector('.col.ver').classList.contains('new'), isNew, p.id);
    // The main control is inside the action slot and nowhere else.
    assert.equal(el.querySelectorAll('.pill, .done').length, 1, p.id);
    assert.equal(el.querySelector('.zoom').disabled, extra.busy !== undefined, p.id);
    const cancel = el.querySelector('.action > .cancel');
    assert.equal(Boolean(cancel), extra.busy?.get(p.id) === 'install', p.id);
  }
});

test('a plug-in installed for every user: its panel changes nothing there, and a copy of the user\'s own comes first', async () => {
  setLang('en');
  const shared = product('I', { system: '1.0.0', versions: ['1.1.0', '1.0.0'] });
  let el = await card(shared, pageState({ openId: 'I' }));
  const releases = [...el.querySelectorAll('[data-action="release"]')];
  assert.deepEqual(releases.map((b) => [b.disabled, b.title]),
    [[true, 'Installed for every user: only an administrator can change it'],
      [true, 'Installed for every user: only an administrator can change it']]);
  assert.equal(el.querySelector('[data-action="uninstall"]').disabled, true);
  assert.equal(el.querySelector('dl.formats dd .v').textContent, 'v1.0.0');
  // The user's own copy is the one a host takes: an ordinary card.
  el = await card(product('I', { vst3: '1.0.0', system: '1.0.0', versions: ['1.1.0', '1.0.0'] }), pageState({ openId: 'I' }));
  assert.deepEqual(pill(el), ['button', 'pill', 'Update', false]);
  assert.equal(el.querySelector('[data-action="uninstall"]').disabled, false);
  setLang('ru');
  el = await card(shared, pageState());
  assert.equal(el.querySelector('.status').textContent,
    'Установлен для всех пользователей: изменить его может только администратор');
  setLang('en');
});

test('every control of a card says what it acts on, and a download is a progress bar, in both languages', async () => {
  const orbit = product('Orbit', { vst3: '1.1.0', au: '1.1.0', versions: ['1.2.0', '1.1.0', '1.0.0'] });
  const places = new Map([['Orbit', { vst3: { folder: '/p/Orbit.vst3', size: 10 }, au: { folder: '/p/Orbit.component', size: 10 } }]]);
  const running = { done: 0, total: 0, samples: [] };
  const busy = {
    busy: new Map([['Orbit', 'install']]), doing: new Map([['Orbit', 'Rolling back']]),
    progress: new Map([['Orbit', 0.42]]), transfer: new Map([['Orbit', running]]),
  };
  for (const [lang, names, bar] of [
    ['en', ['Enlarge the picture of Orbit', 'Update Orbit', 'Update Orbit to 1.2.0', 'Reinstall Orbit 1.1.0',
      'Roll back Orbit to 1.0.0', 'Show the VST3 bundle of Orbit', 'Show the AU bundle of Orbit', 'Uninstall Orbit',
      'Delete presets… (Orbit)'],
    ['Rolling back Orbit', '42', 'Rolling back 42%', 'Orbit: 25%', 'Cancel the download of Orbit']],
    ['ru', ['Увеличить картинку Orbit', 'Обновить Orbit', 'Обновить Orbit до 1.2.0', 'Переустановить Orbit 1.1.0',
      'Откатить Orbit до 1.0.0', 'Показать пакет VST3 Orbit', 'Показать пакет AU Orbit', 'Удалить Orbit',
      'Удалить пресеты… (Orbit)'],
    ['Откат Orbit', '42', 'Откат 42%', 'Orbit: 25%', 'Отменить загрузку Orbit']],
  ]) {
    setLang(lang);
    let el = await card(orbit, pageState({ openId: 'Orbit', places }));
    assert.equal(el.getAttribute('aria-label'), 'Orbit');
    const named = [...el.querySelectorAll('button:not([data-action="toggle"])')].map((b) => b.getAttribute('aria-label'));
    assert.deepEqual(named, names, lang);
    el = await card(orbit, pageState(busy));
    const progress = el.querySelector('[role="progressbar"]');
    assert.deepEqual([progress.getAttribute('aria-label'), progress.getAttribute('aria-valuenow'),
      progress.querySelector('.label').textContent, el.querySelector('[aria-live="polite"]').textContent,
      el.querySelector('[data-action="cancel"]').getAttribute('aria-label')], bar, lang);
    assert.deepEqual([progress.getAttribute('aria-valuemin'), progress.getAttribute('aria-valuemax')], ['0', '100']);
  }
  setLang('en');
});

test('the panel toggle is named Details whatever its state; aria-expanded and the tooltip tell the state', async () => {
  const p = product('A');
  for (const [lang, open, name, tooltip] of [
    ['en', false, 'Details', 'Versions and what is on this computer'],
    ['en', true, 'Details', 'Close'],
    ['ru', false, 'Подробности', 'Версии и что есть на этом компьютере'],
    ['ru', true, 'Подробности', 'Закрыть'],
  ]) {
    setLang(lang);
    const el = await card(p, pageState({ openId: open ? 'A' : null }));
    const toggle = el.querySelector('[data-action="toggle"]');
    assert.deepEqual([toggle.getAttribute('aria-label'), toggle.getAttribute('aria-expanded'), toggle.title],
      [name, String(open), tooltip], `${lang} ${open}`);
    assert.equal(el.classList.contains('open'), open);
    assert.equal(Boolean(el.querySelector('.panel')), open);
  }
  setLang('en');
});

test('the panel: a line per release newest first with its action, the formats of the system, and what may be removed', async () => {
  const p = product('A', { vst3: '1.2.0', au: '1.2.0', versions: ['1.3.0', '1.2.0', '1.1.0'] });
  const lines = (el) => [...el.querySelectorAll('.releases li')].map((li) => [li.querySelector('b').textContent,
    li.querySelector('[data-action="release"]').textContent, li.className]);
  const macos = await card(p, pageState({ openId: 'A', prefsCount: new Map([['A', 2]]) }));
  assert.deepEqual(lines(macos), [['1.3.0', 'Update', 'newest'], ['1.2.0', 'Reinstall', 'here'], ['1.1.0', 'Roll back', '']]);
  assert.deepEqual([...macos.querySelectorAll('dl.formats dt')].map((dt) => dt.textContent), ['VST3', 'AU', 'Presets & settings']);
  assert.equal(macos.querySelector('dl.formats dd:last-child').textContent, '2 items');
  assert.equal(macos.querySelector('[data-action="uninstall"]').disabled, false);

  const linux = await card(p, pageState({ openId: 'A', about: { platform: 'linux', formats: ['vst3'] }, prefsCount: new Map([['A', 0]]) }));
  assert.deepEqual([...linux.querySelectorAll('dl.formats dt')].map((dt) => dt.textContent), ['VST3', 'Presets & settings']);
  assert.equal(linux.querySelector('[data-action="prefs"]').disabled, true);

  const busy = await card(p, pageState({ openId: 'A', busy: new Map([['A', 'install']]) }));
  assert.ok([...busy.querySelectorAll('.panel button')].every((b) => b.disabled || b.dataset.action === 'reveal'));
  const linked = await card(product('L', { vst3: 'dev', versions: ['1.0.0'] }), pageState({ openId: 'L' }));
  const release = linked.querySelector('[data-action="release"]');
  assert.deepEqual([release.disabled, release.title, release.textContent], [true, 'A development build is linked here', 'Install']);
});

test('outside texts stay text everywhere a card shows them', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"> & <b>bold</b>';
  const p = product(evil, { name: evil, description: evil, vst3: '0.9.0', versions: ['<b>1</b>'] });
  p.history[0].notes = evil;
  const el = await card(p, pageState({ openId: evil, places: new Map([[evil, { vst3: { folder: evil, size: 1 }, au: null }]]) }));
  for (const selector of ['.name', '.desc', '.releases .notes', '.place .folder']) {
    const shown = el.querySelector(selector);
    assert.deepEqual([shown.textContent, shown.querySelectorAll('*').length - shown.querySelectorAll('bdi').length],
      [evil, 0], selector);
  }
  assert.equal(el.dataset.id, evil);
  assert.equal(el.querySelector('.releases b').textContent, '<b>1</b>');
  assert.equal(el.querySelectorAll('img[src="x"], b.bold, b:not(:first-child)').length, 0);
  const files = await drawn(templates.prefsFilesTemplate([evil]));
  assert.equal(files.querySelector('.files li').textContent, evil);
});
