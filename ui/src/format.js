// Sizes, dates, speeds and notes as the window writes them: pure functions of their
// values and the language ("en" or "ru").

const localeOf = (lang) => (lang === 'ru' ? 'ru-RU' : 'en-GB');

// Decimal units: "1 KB" at least, "3.8 MB", "150 MB"; nothing for no size. In Russian
// with its decimal comma and units, as the download's figures beside them: "3,8 МБ".
export function fmtSize(bytes, lang) {
  const n = Number(bytes);
  if (!(n > 0)) return '';
  const ru = lang === 'ru';
  const mb = ru ? ' МБ' : ' MB';
  if (n >= 100000000) return number(Math.round(n / 1000000), lang, 0) + mb;
  if (n >= 1000000) return megabytes(n, lang) + mb;
  return number(Math.max(1, Math.round(n / 1000)), lang, 0) + (ru ? ' КБ' : ' KB');
}

// A publication date (seconds since the epoch) in the language; nothing for an unknown date.
export function fmtDate(created, lang) {
  const seconds = Number(created);
  if (!seconds) return '';
  return new Date(seconds * 1000).toLocaleDateString(localeOf(lang), { day: 'numeric', month: 'short', year: 'numeric' });
}

// When the kept list was saved (RFC 3339), in the language; the text as given when it
// is no such time (Date would guess at almost any text).
const RFC3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/;
export function fmtSaved(saved, lang) {
  const text = saved == null ? '' : String(saved);
  const when = new Date(text);
  if (!RFC3339.test(text) || Number.isNaN(when.getTime())) return text;
  return when.toLocaleString(localeOf(lang), { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

// The hour and minute of a time (milliseconds since the epoch), for "Checked 10:42".
export function fmtClock(ms, lang) {
  return new Date(ms).toLocaleTimeString(lang === 'ru' ? 'ru-RU' : undefined, { hour: '2-digit', minute: '2-digit' });
}

// A number with `digits` decimals as the language writes it ("1,234.5", "1 234,5"):
// one formatter per language and precision.
const numberFormats = new Map();
export function number(value, lang, digits) {
  const key = `${lang}/${digits}`;
  if (!numberFormats.has(key)) {
    numberFormats.set(key, new Intl.NumberFormat(localeOf(lang),
      { minimumFractionDigits: digits, maximumFractionDigits: digits }));
  }
  return numberFormats.get(key).format(value);
}

// Megabytes with one decimal in the language: "12.4", "12,4".
export function megabytes(bytes, lang) {
  return number(Math.max(0, Number(bytes) || 0) / 1000000, lang, 1);
}

// "12.4 of 80.0 MB · 5.2 MB/s" while a download runs: `run` is { done, total, samples:
// [[ms, bytes], …] }; the speed once the samples span 250 ms. Nothing before the total is known.
export function transferText(run, t, lang) {
  if (!run || !(run.total > 0)) return '';
  const first = run.samples[0];
  const last = run.samples[run.samples.length - 1];
  const values = { done: megabytes(run.done, lang), total: megabytes(run.total, lang) };
  if (!first || last[0] - first[0] < 250) return t('{done} of {total} MB', values);
  values.speed = megabytes(((last[1] - first[1]) * 1000) / (last[0] - first[0]), lang);
  return t('{done} of {total} MB · {speed} MB/s', values);
}

// The notes of an answer (["VST3 1.2.0", "AU 1.2.0"]), each in the language, joined.
export function notesText(notes, message) {
  return (Array.isArray(notes) ? notes : []).map(message).join(', ');
}

// A fraction done (0..1) of a progress payload.
export function fraction(done, total) {
  return total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
}

// A failure as a person reads it: the system's own sentence, and apart from it the
// libraries' words beneath ("Failed to connect to … port …"). A download's address
// and its query never show: a download's text names its file by URL.
const WITH_DETAILS = /^(cannot reach the Vessik server|download failed) \(([\s\S]*)\)$/;
const ADDRESS = /[a-z][a-z0-9+.-]*:\/\/[^\s()]*/gi;
export function splitFailure(text) {
  const whole = text == null ? '' : String(text);
  const m = WITH_DETAILS.exec(whole);
  if (!m) return { main: whole, details: '' };
  const details = m[2]
    .replace(/ \(redirected from [^\s()]*\)$/, '')
    .replace(/^[a-z][a-z0-9+.-]*:\/\/\S*?: /i, '')
    .replace(ADDRESS, '…')
    .trim();
  return { main: m[1], details };
}
