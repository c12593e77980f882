// What the page does: the native calls and every change of the page state, each
// followed by the drawing it needs. No document access here: the views draw.
import { CANCELLED, invoke } from './bridge.js';
import { drawAppButton, showAppUpdate } from './bar_view.js';
import { notesText, splitFailure } from './format.js';
import {
  drawOffline, drawProductsView, focusSearch, spinCheck, writeChecked, writeFixedTexts,
} from './header_view.js';
import { drawPill, focusToggle, focusToggleAlways, listToTop, render, scrollToCard } from './list_view.js';
import { ask, askToDelete, dialogOpen, failureToast, toast } from './overlays.js';
import { installedVersion, needsUpdate, releaseAction, searched } from './rules.js';
import {
  dequeue, endRun, noteProgress, selfUpdateFailed, setAbout, setAppLater, setAppUpdate,
  setCatalogue, setChecked, setCodeEmail, setFilter, setOpen, setPlaces, setPrefsCount, setResending,
  setKept, setOffline, setResendLeft, setSearch, setSignedIn, setUpdatePct, setUpdating, startRun, state,
} from './state.js';
import { inPlace, packaged } from './templates.js';
import {
  codeAgain, drawCodeForm, drawResend, drawSignIn, fieldValue, resetHint, sayNewCodeSent, signInError,
} from './signin_view.js';
import { lang, message, sentence, setLang, t, tr } from './texts.js';

const SIGN_OUT_QUESTION = 'Sign out? The plug-ins installed on this computer stay where they are.';
const FRONT_AFTER_MS = 60000;
const RESEND_AFTER_S = 30;

// ---- Language, filters and search ----

export function applyLanguage() {
  writeFixedTexts();
  drawResend();
  showAppUpdate();
  if (state.list.length) render();
}

export function switchLanguage() {
  setLang(lang() === 'ru' ? 'en' : 'ru');
  applyLanguage();
}

export function chooseFilter(name) {
  const moved = setFilter(name);
  render();
  if (moved) listToTop();
}

export function searchFor(text) {
  if (!setSearch(text)) return;
  render();
  listToTop();
}

export function closePanel() {
  setOpen(null);
  render();
}

export async function openSite(page) {
  try {
    await invoke('open_site', { page, lang: lang() });
  } catch (err) {
    failureToast(err);
  }
}

// ---- Sign-in ----

export function showSignIn() {
  setSignedIn(false);
  drawSignIn();
}

export function anotherEmail() {
  resetHint();
  showSignIn();
}

export async function sendCode() {
  const email = fieldValue('email');
  signInError('');
  try {
    await invoke('send_code', { email });
  } catch (err) {
    signInError(sentence(message(splitFailure(err).main)), splitFailure(err).details);
    return;
  }
  setCodeEmail(email);
  drawCodeForm(email);
  startResendCountdown();
}

let resendTimer = null;
function startResendCountdown() {
  clearInterval(resendTimer);
  setResendLeft(RESEND_AFTER_S);
  drawResend();
  resendTimer = setInterval(() => {
    setResendLeft(state.resendLeft - 1);
    if (state.resendLeft === 0) {
      clearInterval(resendTimer);
      resendTimer = null;
    }
    drawResend();
  }, 1000);
}

export async function resendCode() {
  if (state.resendLeft > 0 || state.resending || !state.codeEmail) return;
  setResending(true);
  drawResend();
  signInError('');
  try {
    await invoke('send_code', { email: state.codeEmail });
    sayNewCodeSent(state.codeEmail);
    startResendCountdown();
    codeAgain();
  } catch (err) {
    signInError(sentence(message(splitFailure(err).main)), splitFailure(err).details);
  } finally {
    setResending(false);
    drawResend();
  }
}

export async function signIn() {
  signInError('');
  let email;
  try {
    email = await invoke('sign_in', { email: state.codeEmail, code: fieldValue('code') });
  } catch (err) {
    signInError(sentence(message(splitFailure(err).main)), splitFailure(err).details);
    codeAgain();
    return;
  }
  clearInterval(resendTimer);
  resendTimer = null;
  showProducts(email);
  // The list's first stop: the search.
  focusSearch();
}

export async function signOut() {
  if (!(await ask(t(SIGN_OUT_QUESTION), t('Sign out'), true))) return;
  try {
    await invoke('sign_out');
  } catch (err) {
    return;
  }
  showSignIn();
}

// ---- Products and fetching ----

export function showProducts(email) {
  setSignedIn(true);
  drawProductsView(email);
  refresh();
}

const UNREACHABLE = /^cannot reach the Vessik server\b/;

// The bytes kept from cut downloads; none when the answer fails.
async function keptDownloads() {
  try {
    return await invoke('kept_downloads');
  } catch (err) {
    return {};
  }
}

// One function serves every fetch: loud by default, quiet in the background. An answer
// marked "offline" is the list the server sent last: it is drawn, but it is no check,
// and a loud fetch says why the server was not reached, as for a failure.
export async function refresh(byHand, quiet) {
  if (!quiet) spinCheck(true);
  try {
    // Asked beside the list: the bytes kept from cut downloads make buttons "Resume".
    const kept = keptDownloads();
    const answer = await invoke('products');
    const fresh = answer && Array.isArray(answer.products) ? answer.products : [];
    const offline = answer && answer.offline && typeof answer.offline === 'object' ? answer.offline : null;
    const changed = setCatalogue(fresh, offline, answer && answer.busy);
    watchElsewhere();
    if (!offline) {
      setChecked(Date.now());
      writeChecked();
    }
    drawOffline();
    const keptChanged = setKept(await kept);
    if (changed || keptChanged || !quiet) render();
    if (offline) {
      if (!quiet) failureToast(offline.reason);
    } else if (byHand) {
      toast(t(state.list.some(needsUpdate) ? 'Updates are waiting' : 'Everything is up to date'));
    }
    checkApp();
  } catch (err) {
    const text = err == null ? '' : String(err);
    // The server is out of reach: the list on screen stays, marked offline as at start,
    // and the actions that need the server wait for it.
    if (UNREACHABLE.test(text) && state.list.length) {
      const saved = new Date(state.lastCheck || Date.now()).toISOString();
      if (setOffline(saved, text)) render();
      drawOffline();
    }
    if (/sign in/i.test(text)) {
      toast(message(text), true);
      if (state.signedIn) showSignIn();
    } else if (!quiet) {
      failureToast(text);
    }
  } finally {
    if (!quiet) setTimeout(() => spinCheck(false), 400);
  }
}

// While another run works on a product, the list is fetched again now and then, quietly,
// so that the card comes back when that run has ended.
const ELSEWHERE_EVERY_MS = 3000;
let elsewhereTimer = null;
function watchElsewhere() {
  clearTimeout(elsewhereTimer);
  elsewhereTimer = null;
  if (state.busyElsewhere.size === 0) return;
  elsewhereTimer = setTimeout(() => {
    elsewhereTimer = null;
    if (state.signedIn) refresh(false, true);
  }, ELSEWHERE_EVERY_MS);
}

export function idle() {
  return state.signedIn && document.visibilityState !== 'hidden' && state.busy.size === 0 && !state.updating &&
    !dialogOpen();
}

export function backAtFront() {
  if (idle() && Date.now() - state.lastCheck > FRONT_AFTER_MS) refresh(false, true);
}

// ---- A product's actions ----

export function installProgress(event) {
  const d = (event && event.payload) || {};
  const id = String(d.product);
  noteProgress(id, d.done, d.total, performance.now());
  // Only the card's pill and status line change with progress.
  drawPill(id);
}

// Runs one action of a product and answers how it went: "done", "cancelled" or the
// failure's text. `quiet` leaves the telling to the caller ("Update all").
// What a card's progress says for a release: "Installing" (a new version too), "Rolling
// back" or "Reinstalling".
const DOING = { Install: 'Installing', Update: 'Installing', 'Roll back': 'Rolling back', Reinstall: 'Reinstalling' };

export async function run(p, what, release, quiet) {
  startRun(p.id, what, what === 'install' && release ? DOING[releaseAction(String(release.version), installedVersion(p))] : undefined);
  render();
  try {
    if (what === 'install') {
      const notes = await invoke('install', { product: p.id, release });
      if (!quiet) toast(t('{name}: {notes}. Restart your DAW or rescan the plug-ins.', { name: p.name, notes: notesText(notes, message) }));
    } else {
      const notes = await invoke('uninstall', { product: p.id });
      toast(p.name + ': ' + (Array.isArray(notes) && notes.length ? notesText(notes, message) : t('nothing to remove')));
    }
    return 'done';
  } catch (err) {
    if (String(err) === CANCELLED) {
      if (!quiet) toast(t('{name}: cancelled', { name: p.name }));
      return CANCELLED;
    }
    // Alone, the reason's sentence with the libraries' words as details; in the summary
    // of "Update all", one line with them (never the file's address).
    if (!quiet) failureToast(err, p.name + ': ');
    const { main, details } = splitFailure(err);
    return p.name + ': ' + message(main) + (details ? ' (' + details + ')' : '');
  } finally {
    endRun(p.id);
  }
}

export async function cancelDownload(p) {
  try {
    await invoke('cancel_install', { product: p.id });
  } catch (err) {
    failureToast(err);
  }
}

export async function act(p, what, release) {
  if (state.busy.has(p.id)) return;
  if (what === 'uninstall') {
    const question = t('Uninstall {name} from this computer? Your projects keep their settings.', { name: p.name });
    if (!(await ask(question, t('Uninstall'), true))) return;
    if (state.busy.has(p.id)) return;
  }
  await run(p, what, release);
  await refresh();
}

// A waiting product of "Update all" taken out of its queue.
function unqueue(p) {
  dequeue(p.id);
  render();
  focusToggleAlways(p.id);
}

// An opened panel takes the focus to its toggle, so that Tab goes on into it.
export function toggle(p) {
  const opening = state.openId !== p.id;
  setOpen(opening ? p.id : null);
  render();
  if (!opening) return;
  focusToggle(p.id);
  countPrefs(p);
  findPlaces(p);
  scrollToCard(p.id);
}

// Esc: the open panel closes and its toggle takes the focus.
export function closeOpenPanel() {
  if (state.openId === null) return false;
  const p = state.list.find((q) => q.id === state.openId);
  if (p) toggle(p);
  else closePanel();
  if (p) focusToggleAlways(p.id);
  return true;
}

// Where the installed bundles are and what they take; nothing shown when the native
// side cannot tell.
async function findPlaces(p) {
  let places = null;
  try {
    places = await invoke('bundle_places', { product: p.id });
  } catch (err) {
    places = null;
  }
  setPlaces(p.id, places);
  if (state.openId === p.id) render();
}

// Neither the file manager nor the opener could show the bundle: its path, on a line
// of its own to be selected and copied.
const NO_FILE_MANAGER = /^cannot open a file manager for (\/[\s\S]+)$/;

async function reveal(p, format) {
  try {
    await invoke('reveal', { product: p.id, format });
  } catch (err) {
    const where = NO_FILE_MANAGER.exec(err == null ? '' : String(err));
    if (where) toast(t('{name}: no file manager opened. The bundle is here:', { name: p.name }), true, where[1], true);
    else failureToast(err, p.name + ': ');
  }
}

// How many preference files the panel reports; a failed call counts none.
async function countPrefs(p) {
  let count = 0;
  try {
    const files = await invoke('prefs_files', { product: p.id, name: p.name });
    count = Array.isArray(files) ? files.length : 0;
  } catch (err) {
    count = 0;
  }
  setPrefsCount(p.id, count);
  if (state.openId === p.id) render();
}

// Deleting a product's presets and preference files (action "prefs"). The product is
// not marked busy: nothing here touches the plug-in itself.
async function cleanPrefs(p) {
  let files;
  try {
    files = await invoke('prefs_files', { product: p.id, name: p.name });
  } catch (err) {
    return;
  }
  files = Array.isArray(files) ? files : [];
  if (!files.length) {
    toast(t('{name}: no presets or preferences on this computer', { name: p.name }));
    return;
  }
  const title = t("Delete {name}'s presets and preferences?", { name: p.name });
  if (!(await askToDelete(title, files))) return;
  try {
    const gone = await invoke('delete_prefs', { product: p.id, name: p.name });
    const n = Array.isArray(gone) ? gone.length : 0;
    toast(t('{name}: {n} {n|item|items} moved to the Trash', { name: p.name, n }));
  } catch (err) {
    failureToast(err, p.name + ': ');
  }
  countPrefs(p);
}

// A button of a card, by its action.
export function cardAction(p, action, data, showShot) {
  const version = data && data.v;
  switch (action) {
    case 'toggle':
      toggle(p);
      break;
    case 'zoom':
      showShot(p);
      break;
    case 'install':
      if (p.latest) act(p, 'install', p.latest);
      break;
    case 'release': {
      const release = (p.history || []).find((r) => r.version === version);
      if (release) act(p, 'install', release);
      break;
    }
    case 'prefs':
      cleanPrefs(p);
      break;
    case 'cancel':
      cancelDownload(p);
      break;
    case 'unqueue':
      unqueue(p);
      break;
    case 'reveal':
      reveal(p, data && data.format);
      break;
    case 'uninstall':
      act(p, 'uninstall');
      break;
    default:
      break;
  }
}

// ---- Manager update ----

async function checkApp() {
  let release;
  try {
    release = await invoke('app_update');
  } catch (err) {
    return; // offline: the next check tries again
  }
  let answer = false;
  try {
    answer = (await invoke('can_self_update')) === true;
  } catch (err) {
    answer = false;
  }
  setAppUpdate(release, answer);
  showAppUpdate();
}

export function appLaterClicked() {
  setAppLater();
  showAppUpdate();
}

export function cancelAppUpdate() {
  invoke('cancel_app_update').catch(() => {});
}

export async function appDownloadClicked() {
  if (state.updating || !state.appUpdate || packaged(state)) return;
  if (inPlace(state)) {
    setUpdating(true);
    showAppUpdate();
    try {
      await invoke('self_update');
      return; // the application quits and its new copy opens
    } catch (err) {
      setUpdating(false);
      if (String(err) === CANCELLED) {
        showAppUpdate();
        toast(t('Cancelled'));
        return;
      }
      selfUpdateFailed();
      showAppUpdate();
      failureToast(err);
    }
    return;
  }
  try {
    await invoke('download_app');
    const platform = state.about && state.about.platform;
    toast(t(platform === 'windows'
      ? 'The new version downloads in your browser: open it and follow the installer.'
      : platform === 'linux'
        ? 'The new version downloads in your browser: unpack it and start it from its folder.'
        : 'The new version downloads in your browser: open it and drag the app into Applications.'));
  } catch (err) {
    failureToast(err);
  }
}

export function appUpdateProgress(event) {
  const d = (event && event.payload) || {};
  if (!state.updating || !(d.total > 0)) return;
  setUpdatePct(Math.round(Math.min(1, Math.max(0, d.done / d.total)) * 100));
  drawAppButton();
}

// ---- Start ----

export async function start() {
  try {
    setAbout(await invoke('state'));
    applyLanguage();
    checkApp();
    if (state.about && state.about.signed_in) showProducts(state.about.email);
    else showSignIn();
    // The first start after the manager updated itself says so, once.
    const updated = state.about && state.about.updated_to;
    if (typeof updated === 'string' && updated) toast(t('Updated to {version}', { version: updated }));
  } catch (err) {
    applyLanguage();
    failureToast(err);
  }
}
