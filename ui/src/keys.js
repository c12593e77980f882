// The page's controls wired to what they do: one listener per region (event
// delegation), the page's own keys, the native events and the timers.
import { listen } from './bridge.js';
import {
  anotherEmail, appDownloadClicked, appLaterClicked, appUpdateProgress, backAtFront, cancelAppUpdate, cardAction,
  chooseFilter, closeOpenPanel, idle, installProgress, openSite, refresh, resendCode, searchFor,
  sendCode, signIn, signOut, switchLanguage,
} from './actions.js';
import { cancelAll, updateAll } from './update_all.js';
import { $ } from './dom.js';
import { clearSearchField, focusFilter, focusSearch, productsShown } from './header_view.js';
import { dialogOpen, showShot, viewerOpen } from './overlays.js';
import { FILTERS } from './rules.js';
import { state } from './state.js';
import { whileBusy } from './signin_view.js';
import { pictureFailed } from './list_view.js';

const REFRESH_EVERY_MS = 300000;

// The filter row as one group: the arrows, Home and End choose the next filter.
function segmentKey(e) {
  const order = FILTERS.map((f) => f[0]);
  const at = order.indexOf(state.filter);
  const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: order.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  const name = order[(to + order.length) % order.length];
  chooseFilter(name);
  focusFilter(name);
}

// Keys of the whole page. A dialog or the picture viewer takes its keys first.
function pageKey(e) {
  if (e.defaultPrevented || dialogOpen() || viewerOpen()) return;
  const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement;
  const ctrl = (e.ctrlKey || e.metaKey) && !e.altKey;
  const products = state.signedIn && productsShown();
  if (e.key === 'F5' || (ctrl && (e.key === 'r' || e.key === 'R'))) {
    e.preventDefault(); // never a reload of the page itself
    if (products) refresh(true);
  } else if (products && ((ctrl && (e.key === 'f' || e.key === 'F')) || (e.key === '/' && !typing && !ctrl))) {
    e.preventDefault();
    focusSearch();
  } else if (e.key === 'Escape' && state.openId !== null) {
    e.preventDefault();
    closeOpenPanel();
  }
}

export function bind() {
  $('email-form').addEventListener('submit', (e) => {
    e.preventDefault();
    whileBusy(e.currentTarget, 'Sending…', sendCode);
  });
  $('code-form').addEventListener('submit', (e) => {
    e.preventDefault();
    whileBusy(e.currentTarget, 'Signing in…', signIn);
  });
  $('other-email').addEventListener('click', anotherEmail);
  $('resend').addEventListener('click', resendCode);
  $('sign-out').addEventListener('click', signOut);
  $('app-cancel').addEventListener('click', cancelAppUpdate);
  $('check-now').addEventListener('click', () => refresh(true));
  $('update-all').addEventListener('click', updateAll);
  $('cancel-all').addEventListener('click', cancelAll);
  $('app-later').addEventListener('click', appLaterClicked);
  $('app-download').addEventListener('click', appDownloadClicked);
  $('lang').addEventListener('click', switchLanguage);
  $('segments').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-filter]');
    if (button) chooseFilter(button.dataset.filter);
  });
  $('segments').addEventListener('keydown', segmentKey);
  $('search').addEventListener('input', (e) => searchFor(e.currentTarget.value));
  $('search-clear').addEventListener('click', () => {
    clearSearchField();
    searchFor('');
    $('search').focus();
  });
  $('search').addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !e.currentTarget.value) return;
    e.preventDefault();
    e.stopPropagation();
    clearSearchField();
    searchFor('');
  });
  document.addEventListener('keydown', pageKey);

  const listEl = $('list');
  listEl.addEventListener('click', (e) => {
    const card = e.target.closest('.card');
    if (!card || !listEl.contains(card)) return;
    const p = state.list.find((q) => q.id === card.dataset.id);
    if (!p) return;
    const button = e.target.closest('button');
    if (button && card.contains(button)) {
      if (!button.disabled && button.dataset.action) cardAction(p, button.dataset.action, button.dataset, showShot);
      return;
    }
    if (e.target.closest('.panel')) return;
    cardAction(p, 'toggle');
  });
  // Error events do not bubble: they are caught on the way down.
  listEl.addEventListener('error', pictureFailed, true);

  for (const el of document.querySelectorAll('[data-site]')) {
    el.addEventListener('click', () => openSite(el.dataset.site));
  }

  listen('install-progress', installProgress);
  listen('app-update-progress', appUpdateProgress);

  setInterval(() => {
    if (idle()) refresh(false, true);
  }, REFRESH_EVERY_MS);
  window.addEventListener('focus', backAtFront);
  document.addEventListener('visibilitychange', backAtFront);
}

