// Sizes, dates, amounts and speeds as the window writes them, in both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page } from './support.mjs';

const format = await page('format.js');
const t = (key, values) => window.zqmI18n.t(key, values);

test('sizes in decimal units', () => {
  const sizes = [[0, ''], [-5, ''], ['x', ''], [400, '1 KB'], [999, '1 KB'], [1500, '2 KB'], [999499, '999 KB'],
    [1000000, '1.0 MB'], [3800000, '3.8 MB'], [100000000, '100 MB'], [150000000, '150 MB'], [1234000000, '1,234 MB']];
  for (const [bytes, text] of sizes) assert.equal(format.fmtSize(bytes), text, String(bytes));
  // In Russian, with the comma and the units the download's figures use beside them.
  const russian = [[0, ''], [400, '1 КБ'], [999499, '999 КБ'], [1000000, '1,0 МБ'], [41900000, '41,9 МБ'],
    [150000000, '150 МБ'], [1234000000, '1\u00a0234 МБ']];
  for (const [bytes, text] of russian) assert.equal(format.fmtSize(bytes, 'ru'), text, String(bytes));
});

test('megabytes with one decimal in the language', () => {
  assert.equal(format.megabytes(12_400_000, 'en'), '12.4');
  assert.equal(format.megabytes(12_400_000, 'ru'), '12,4');
  assert.equal(format.megabytes(-1, 'en'), '0.0');
  assert.equal(format.megabytes(undefined, 'ru'), '0,0');
  assert.equal(format.megabytes(1_234_560_000, 'en'), '1,234.6');
  assert.equal(format.megabytes(1_234_560_000, 'ru'), '1\u00a0234,6');
});

test('a download\'s amount, then its speed over the samples once they span 250 ms', () => {
  const MB = 1_000_000;
  const cases = [
    [{ done: 0, total: 0, samples: [] }, 'en', ''],
    [{ done: 2 * MB, total: 80 * MB, samples: [[0, 2 * MB]] }, 'en', '2.0 of 80.0 MB'],
    [{ done: 12.4 * MB, total: 80 * MB, samples: [[0, 2 * MB], [200, 12.4 * MB]] }, 'en', '12.4 of 80.0 MB'],
    [{ done: 12.4 * MB, total: 80 * MB, samples: [[0, 2 * MB], [2000, 12.4 * MB]] }, 'en', '12.4 of 80.0 MB · 5.2 MB/s'],
    [{ done: 12.4 * MB, total: 80 * MB, samples: [[0, 2 * MB], [2000, 12.4 * MB]] }, 'ru', '12,4 из 80,0 МБ · 5,2 МБ/с'],
  ];
  for (const [run, lang, text] of cases) {
    window.zqmI18n.lang = lang;
    assert.equal(format.transferText(run, t, lang), text, JSON.stringify(run));
  }
  window.zqmI18n.lang = 'en';
  assert.equal(format.transferText(null, t, 'en'), '');
});

test('when the kept list was saved: a time in the language, any other text as it is', () => {
  assert.equal(format.fmtSaved('2026-03-02T10:05:00Z', 'en'), new Date('2026-03-02T10:05:00Z')
    .toLocaleString('en-GB', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }));
  for (const text of ['yesterday', '2026-03-02', '', null]) assert.equal(format.fmtSaved(text, 'en'), text ?? '');
  assert.equal(format.fmtDate(0, 'en'), '');
  assert.equal(format.fmtDate(1765843200, 'en'), new Date(1765843200000)
    .toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' }));
});

test('notes joined, each in the language; a fraction kept between 0 and 1', () => {
  const message = (text) => window.zqmI18n.message(text);
  window.zqmI18n.lang = 'ru';
  assert.equal(format.notesText(['VST3 removed', 'AU removed'], message), 'VST3 удалён, AU удалён');
  window.zqmI18n.lang = 'en';
  assert.equal(format.notesText(null, message), '');
  assert.deepEqual([format.fraction(5, 10), format.fraction(20, 10), format.fraction(-1, 10), format.fraction(3, 0)], [0.5, 1, 0, 0]);
});

test('a failure splits into the sentence and the libraries\' words, never with an address', () => {
  const url = 'http://127.0.0.1:41115/files/Vise-1.10.0-macos.zip?token=s3cret&exp=1';
  const cases = [
    ['cannot reach the Vessik server (Failed to connect to 127.0.0.1 port 41115 after 0 ms: Couldn\'t connect to server)',
      'cannot reach the Vessik server', 'Failed to connect to 127.0.0.1 port 41115 after 0 ms: Couldn\'t connect to server'],
    [`download failed (${url}: status code 404)`, 'download failed', 'status code 404'],
    [`download failed (${url}: status code 404 (redirected from https://maker.example/d/Vise.zip?sig=x))`,
      'download failed', 'status code 404'],
    [`download failed (${url}: read: Connection reset, see ${url})`, 'download failed', 'read: Connection reset, see …'],
    ['download failed (timed out)', 'download failed', 'timed out'],
    // Everything else stays whole, its parentheses too.
    ['cannot unpack the download', 'cannot unpack the download', ''],
    ['server error (500)', 'server error (500)', ''],
    [null, '', ''],
  ];
  for (const [text, main, details] of cases) {
    const got = format.splitFailure(text);
    assert.deepEqual([got.main, got.details], [main, details], String(text));
    assert.ok(!/token|s3cret|127\.0\.0\.1:41115\/|https?:/.test(got.main + got.details), String(text));
  }
});
