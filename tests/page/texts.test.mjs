// The texts object: lookups with plurals and placeholders, and the native
// messages the Russian window translates.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, openStandIn } from './helpers.mjs';

let browser;
let opened;
before(async () => {
  browser = await launch();
  opened = await openStandIn(browser, '?signin');
});
after(async () => {
  await browser.close();
});

// Runs zqmI18n[fn] over the cases in the given language and puts English back.
const run = (lang, fn, cases) => opened.page.evaluate(([l, f, c]) => {
  const i18n = window.zqmI18n;
  i18n.lang = l;
  try {
    return c.map((args) => i18n[f](...args));
  } finally {
    i18n.lang = 'en';
  }
}, [lang, fn, cases]);

test('t: plural forms, "#" keys and placeholders in both languages', async () => {
  const ns = [1, 2, 5, 11, 12, 14, 21, 0, 22, 101, 111];
  const items = ns.map((n) => ['{n} {n|item|items}', { n }]);
  assert.deepEqual(await run('en', 't', items), ns.map((n) => `${n} ${n === 1 ? 'item' : 'items'}`));
  assert.deepEqual(await run('ru', 't', items),
    ['1 файл', '2 файла', '5 файлов', '11 файлов', '12 файлов', '14 файлов', '21 файл', '0 файлов', '22 файла',
      '101 файл', '111 файлов']);

  const cases = [
    ['Free#filter'],
    ['Sign in#button'],
    ['Version {v}'],
    ['Version {v}', { v: '0.4.10' }],
    ['{name}: {n} {n|item|items} moved to the Trash', { name: 'Vise', n: 3 }],
    ['{name}: {notes}. Restart your DAW or rescan the plug-ins.', { name: '{notes}', notes: '$& {name}' }],
    ['Not in the table {x}', { x: 1 }],
    ['{n|one|other}'],
  ];
  assert.deepEqual(await run('en', 't', cases), [
    'Free', 'Sign in', 'Version {v}', 'Version 0.4.10', 'Vise: 3 items moved to the Trash',
    '{notes}: $& {name}. Restart your DAW or rescan the plug-ins.', 'Not in the table 1', 'other',
  ]);
  assert.deepEqual(await run('ru', 't', cases), [
    'Бесплатные', 'Войти', 'Версия {v}', 'Версия 0.4.10', 'Vise: 3 файла перемещено в корзину',
    '{notes}: $& {name}. Перезапустите DAW или пересканируйте плагины.', 'Not in the table 1', 'other',
  ]);
});

test('message: whole texts and patterns in the Russian window, unchanged in English', async () => {
  const cases = [
    ['wrong code', 'неверный код'],
    ['server error 502', 'ошибка сервера 502'],
    ['server error 5x2', 'server error 5x2'],
    ['cannot replace /Applications/X.app: Permission denied (os error 13)',
      'не удалось заменить /Applications/X.app: Permission denied (os error 13)'],
    ['cannot delete /Users/a/Library/Audio/Presets/Vessik/Vise: the folder: Is a directory (os error 21)',
      'не удалось удалить /Users/a/Library/Audio/Presets/Vessik/Vise: the folder: Is a directory (os error 21)'],
    ['cannot install /Library/Audio/Plug-Ins/VST3/Vise.vst3', 'не удалось установить /Library/Audio/Plug-Ins/VST3/Vise.vst3'],
    ['cannot reach the Vessik server (Could not resolve host: api.vessik.example)',
      'нет связи с сервером Vessik (Could not resolve host: api.vessik.example)'],
    // The sentence alone, as the window shows it above the libraries' words.
    ['cannot reach the Vessik server', 'нет связи с сервером Vessik'],
    ['download failed', 'загрузка не удалась'],
    ['cannot open the browser; open this address yourself: https://vessik.example/ru/privacy.html',
      'не удалось открыть браузер; откройте этот адрес сами: https://vessik.example/ru/privacy.html'],
    ['download failed (HTTP 404)', 'загрузка не удалась (HTTP 404)'],
    ['the download has no Vise plug-in', 'в загрузке нет плагина Vise'],
    ['VST3: a development link, left alone', 'VST3: ссылка на сборку для разработки, не тронута'],
    ['AU removed', 'AU удалён'],
    ['in use by reaper (pid 4120): restart it afterwards', 'занят программой reaper (pid 4120): перезапустите её после'],
    ['in use by reaper (pid 4120), bitwig (pid 77): left for the next run',
      'занят программой reaper (pid 4120), bitwig (pid 77): оставлен до следующего запуска'],
    ['CLAP removed', 'CLAP removed'],
    ['cannot copy the new version next to /Applications/Vessik Plugins Manager.app',
      'не удалось положить новую версию рядом с /Applications/Vessik Plugins Manager.app'],
    ['Permission denied (os error 13)', 'Permission denied (os error 13)'],
    [null, ''],
  ];
  assert.deepEqual(await run('ru', 'message', cases.map((c) => [c[0]])), cases.map((c) => c[1]));
  assert.deepEqual(await run('en', 'message', cases.map((c) => [c[0]])), cases.map((c) => (c[0] === null ? '' : c[0])));
});

test('the language: only "ru" counts, it is stored, and every table key has a Russian text', async () => {
  const result = await opened.page.evaluate(() => {
    const i18n = window.zqmI18n;
    const seen = [];
    for (const value of ['ru', 'de', 'RU', 'ru']) {
      i18n.lang = value;
      seen.push([i18n.lang, localStorage.getItem('zqm-lang')]);
    }
    i18n.lang = 'en';
    const missing = i18n.keys().filter((k) => { i18n.lang = 'ru'; const ru = i18n.t(k); i18n.lang = 'en'; return !ru; });
    return { seen, missing };
  });
  assert.deepEqual(result.seen, [['ru', 'ru'], ['en', 'en'], ['en', 'en'], ['ru', 'ru']]);
  assert.deepEqual(result.missing, []);
});

test('the page adds no globals but the texts and the stand-in', async () => {
  const names = (page) => page.evaluate(() => Object.getOwnPropertyNames(window));
  // A blank document of the same kind of origin shows what the browser itself defines.
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'zqm-page-'));
  await fs.writeFile(path.join(dir, 'blank.html'), '<!doctype html><title>blank</title>');
  const blank = await opened.context.newPage();
  await blank.goto(pathToFileURL(path.join(dir, 'blank.html')).href);
  await fs.rm(dir, { recursive: true });
  const before = new Set(await names(blank));
  const added = (await names(opened.page)).filter((n) => !before.has(n)).sort();
  assert.deepEqual(added, ['zqmI18n', 'zqmMock']);
});
