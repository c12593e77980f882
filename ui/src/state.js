// The page's state for the life of the page, and the only functions that change it.
import { fraction } from './format.js';

// The speed shown is the average over this last stretch.
const SPEED_WINDOW_MS = 3000;

export const state = {
  about: null, // the state command's answer
  signedIn: false,
  codeEmail: '',
  resendLeft: 0, // seconds until "Send code again" may be used
  resending: false,

  list: [], // the catalogue, replaced whole when it changes
  offline: null, // the answer's "offline" member while the list is the one kept from before
  lastCheck: 0,
  filter: 'all',
  search: '',
  openId: null,

  busy: new Map(), // product id → "install" | "uninstall"
  doing: new Map(), // product id → what its progress says ("Installing", "Rolling back", …)
  busyElsewhere: new Map(), // product id → process id (or null) of another run working on it
  progress: new Map(), // product id → 0..1
  transfer: new Map(), // product id → { done, total, samples: [[ms, bytes], …] } of the running download
  queued: new Set(), // product ids waiting for their turn in "Update all"
  allRun: null, // while "Update all" runs: { at: the product it is on (1…), total }
  kept: new Map(), // release digest (lower case) → bytes kept from a cut download
  places: new Map(), // product id → { vst3, au }: each { folder, size } or null
  prefsCount: new Map(), // product id → number of preference files

  appUpdate: null,
  appLater: false,
  canSelf: false,
  selfFailed: false,
  updating: false,
  updatePct: null, // the in-place update's download, in percent, once known
};

export function setAbout(about) {
  state.about = about || null;
}

export function setSignedIn(on) {
  state.signedIn = on;
}

export function setCodeEmail(email) {
  state.codeEmail = email;
}

export function setResendLeft(seconds) {
  state.resendLeft = Math.max(0, seconds);
}

export function setResending(on) {
  state.resending = on;
}

// A fetched catalogue, with the products other runs are working on. The same catalogue
// keeps its records, and with them the cards drawn from them; the answer says whether
// anything a card shows changed.
export function setCatalogue(products, offline, busy) {
  const changed = JSON.stringify(products) !== JSON.stringify(state.list);
  if (changed) state.list = products;
  const wentOnOrOff = Boolean(state.offline) !== Boolean(offline);
  state.offline = offline;
  const elsewhere = new Map(busy && typeof busy === 'object' ? Object.entries(busy) : []);
  const moved = JSON.stringify([...elsewhere]) !== JSON.stringify([...state.busyElsewhere]);
  state.busyElsewhere = elsewhere;
  return changed || moved || wentOnOrOff;
}

// The server could not be reached by a fetch of a running window: the list on screen
// stands, as the list kept from `saved` (RFC 3339) would. Whether this is news.
export function setOffline(saved, reason) {
  const news = !state.offline;
  state.offline = { saved, reason };
  return news;
}

// What the native side keeps of cut downloads ({sha256: bytes}); whether it changed.
export function setKept(answer) {
  const next = new Map(answer && typeof answer === 'object' && !Array.isArray(answer)
    ? Object.entries(answer).filter(([, bytes]) => Number(bytes) > 0).map(([sha, bytes]) => [sha.toLowerCase(), Number(bytes)])
    : []);
  const changed = JSON.stringify([...next]) !== JSON.stringify([...state.kept]);
  state.kept = next;
  return changed;
}

export function setChecked(ms) {
  state.lastCheck = ms;
}

// The filter chosen; whether it moved.
export function setFilter(key) {
  const moved = state.filter !== key;
  state.filter = key;
  return moved;
}

// The search text; whether it changed.
export function setSearch(text) {
  if (state.search === text) return false;
  state.search = text;
  return true;
}

export function setOpen(id) {
  state.openId = id;
}

// `doing`: what the card's progress says ("Installing", "Rolling back", …).
export function startRun(id, what, doing = 'Installing') {
  state.busy.set(id, what);
  state.doing.set(id, doing);
  state.progress.set(id, 0);
  state.transfer.set(id, { done: 0, total: 0, samples: [] });
}

export function endRun(id) {
  state.busy.delete(id);
  state.doing.delete(id);
  state.progress.delete(id);
  state.transfer.delete(id);
}

// One progress event of a product's download at `now` (milliseconds).
export function noteProgress(id, done, total, now) {
  state.progress.set(id, fraction(done, total));
  const run = state.transfer.get(id);
  if (!run || !Number.isFinite(Number(done)) || !Number.isFinite(Number(total))) return;
  run.done = Number(done);
  run.total = Number(total);
  run.samples.push([now, run.done]);
  while (run.samples.length > 2 && now - run.samples[1][0] >= SPEED_WINDOW_MS) run.samples.shift();
}

export function queue(ids) {
  for (const id of ids) state.queued.add(id);
}

export function dequeue(id) {
  state.queued.delete(id);
}

export function setAllRun(run) {
  state.allRun = run;
}

export function clearQueue() {
  state.queued.clear();
}

export function setPlaces(id, places) {
  if (places && typeof places === 'object') state.places.set(id, places);
  else state.places.delete(id);
}

export function setPrefsCount(id, n) {
  state.prefsCount.set(id, n);
}

export function setAppUpdate(release, canSelf) {
  state.appUpdate = release || null;
  // After a failed in-place update the bar offers the download for good.
  state.canSelf = canSelf && !state.selfFailed;
}

export function setAppLater() {
  state.appLater = true;
}

export function setUpdating(on) {
  state.updating = on;
  if (on) state.updatePct = null;
}

export function setUpdatePct(pct) {
  state.updatePct = pct;
}

export function selfUpdateFailed() {
  state.selfFailed = true;
  state.canSelf = false;
}
