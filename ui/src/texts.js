// The window's texts: the texts script's table (the global zqmI18n, loaded before
// this script) in the language chosen.
const i18n = () => window.zqmI18n;

export const t = (key, values) => i18n().t(key, values);
export const message = (text) => i18n().message(text);
export const lang = () => i18n().lang;
export function setLang(value) {
  i18n().lang = value;
}

// The locale of dates, times and numbers.
export const locale = () => (lang() === 'ru' ? 'ru-RU' : 'en-GB');

// Texts from outside (descriptions, categories) are translated only when the table
// knows them whole: placeholder and "#" rules never apply to them.
let known = null;
export function tr(text) {
  if (!known) known = new Set(i18n().keys());
  const s = text == null ? '' : String(text);
  return known.has(s) ? t(s) : s;
}

// A text with its first letter in capitals (the native side's texts start small).
export function sentence(text) {
  const s = text == null ? '' : String(text);
  return s.charAt(0).toUpperCase() + s.slice(1);
}
