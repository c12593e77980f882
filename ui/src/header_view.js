// Everything around the list: the filter row with its counts and "Update all", the
// time of the last check, the offline line, the footer and the page's fixed texts in
// the window's language.
import { $, setDisabled, setText, show } from './dom.js';
import { draw } from './html.js';
import { fmtClock } from './format.js';
import { FILTERS, needsUpdate, searched } from './rules.js';
import { state } from './state.js';
import { OFFLINE_WAIT, offlineTemplate, segmentTemplate } from './templates.js';
import { lang, message, t, tr } from './texts.js';

// The counts and "Update all" follow the search. The row is one Tab stop: the chosen
// filter; the arrow keys move between them.
export function drawFilters() {
  const found = searched(state.list, state.search, tr);
  for (const button of $('segments').querySelectorAll('button[data-filter]')) {
    const entry = FILTERS.find((f) => f[0] === button.dataset.filter);
    if (!entry) continue;
    const on = entry[0] === state.filter;
    button.classList.toggle('on', on);
    button.setAttribute('aria-selected', String(on));
    // Only the chosen tab controls the list: a screen reader counts a tab whose panel
    // holds the focus as selected, whatever aria-selected says.
    if (on) button.setAttribute('aria-controls', 'list');
    else button.removeAttribute('aria-controls');
    button.tabIndex = on ? 0 : -1;
    draw(segmentTemplate(entry[1], found.filter(entry[2]).length), button);
  }
  show($('search-clear'), state.search !== '');
  const waiting = found.filter(needsUpdate).length;
  const all = $('update-all');
  const run = state.allRun;
  show(all, waiting > 0 || Boolean(run));
  setText(all, run ? t('Updating {at} of {total}', run) : t('Update all ({n})', { n: waiting }));
  show($('cancel-all'), Boolean(run) && (state.queued.size > 0 || state.busy.size > 0));
  setDisabled(all, state.busy.size > 0 || state.queued.size > 0 || Boolean(state.offline));
  all.title = state.offline ? t(OFFLINE_WAIT) : '';
}

// "Update all" goes off while its run lasts: a focus it had moves to "Cancel all" beside
// it, and when the run ends a focus that was there, or was lost when it went, comes back
// to "Update all" if it is on, else to the search.
export function allRunStarted(fromButton) {
  if (fromButton) $('cancel-all').focus();
}

export function allRunHeldFocus() {
  const at = document.activeElement;
  return at === $('update-all') || at === $('cancel-all') || at === document.body || at === null;
}

export function allRunEnded(heldFocus) {
  if (!heldFocus) return;
  const all = $('update-all');
  (all.hidden || all.disabled ? $('search') : all).focus();
}

export function focusFilter(key) {
  $('segments').querySelector(`button[data-filter="${key}"]`).focus();
}

export function focusSearch() {
  $('search').focus();
  $('search').select();
}

export function clearSearchField() {
  $('search').value = '';
}

export function spinCheck(on) {
  $('check-now').classList.toggle('turning', on);
}

export function writeChecked() {
  if (!state.lastCheck) return;
  $('checked').textContent = t('Checked {time}', { time: fmtClock(state.lastCheck, lang()) });
}

export function writeFooter() {
  const about = state.about;
  if (!about) return;
  $('computer').textContent = t('This computer: {name}', { name: about.computer });
  const server = String(about.server == null ? '' : about.server);
  const local = server.includes('127.0.0.1') || server.includes('localhost');
  $('version').textContent = t('Version {v}', { v: about.version }) + (local ? t(' · local test server') : '');
}

// Over the list while it is the kept one; made the first time it is needed. The
// reason the server was not reached shows as its tooltip.
export function drawOffline() {
  const offline = state.offline;
  let el = $('offline');
  if (!el) {
    if (!offline) return;
    el = document.createElement('p');
    el.id = 'offline';
    $('products').insertBefore(el, $('list'));
  }
  show(el, Boolean(offline));
  if (!offline) return;
  draw(offlineTemplate(offline), el);
  const reason = message(offline.reason);
  if (el.title !== reason) el.title = reason;
}

// The document's own texts (marked data-i18n…) in the window's language.
export function writeFixedTexts() {
  document.documentElement.lang = lang();
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of document.querySelectorAll('[data-i18n-title]')) {
    el.title = t(el.dataset.i18nTitle);
    if (el.hasAttribute('aria-label')) el.setAttribute('aria-label', el.title);
  }
  for (const el of document.querySelectorAll('[data-i18n-label]')) el.setAttribute('aria-label', t(el.dataset.i18nLabel));
  for (const el of document.querySelectorAll('[data-i18n-placeholder]')) el.placeholder = t(el.dataset.i18nPlaceholder);
  $('lang').textContent = lang() === 'ru' ? 'English' : 'Русский';
  writeFooter();
  writeChecked();
  drawOffline();
}

export function drawProductsView(email) {
  show($('signin'), false);
  show($('products'), true);
  show($('filters'), true);
  show($('account'), true);
  $('account-email').textContent = email == null ? '' : String(email);
}

export const productsShown = () => !$('filters').hidden;
