// The rules of products, pure: version order, installed version, the update offer,
// filters, search and sections. The command line applies the same rules
// (src/model/status.cpp); tests/data/version_pairs.json is checked against both.

// A piece counts as its leading decimal digits (after white space and one sign), 0
// when it does not start that way.
function versionPieces(v) {
  return String(v == null ? '' : v).split(/[.-]/).map((piece) => {
    const n = parseInt(piece, 10);
    return Number.isNaN(n) ? 0 : n;
  });
}

// True when version a is later than version b.
export function newer(a, b) {
  const pa = versionPieces(a);
  const pb = versionPieces(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] || 0;
    const y = pb[i] || 0;
    if (x !== y) return x > y;
  }
  return false;
}

const isSet = (v) => typeof v === 'string' && v !== '';

// Only the folder for every user holds the product (`system`), none of the user's: a
// host uses that copy, and only an administrator changes it.
export function forEveryone(p) {
  const inst = (p && p.installed) || {};
  const sys = (p && p.system) || {};
  return !isSet(inst.vst3) && !isSet(inst.au) && (isSet(sys.vst3) || isSet(sys.au));
}

// The versions a host uses: the user's bundles, else those for every user.
export const usedBundles = (p) => (forEveryone(p) ? p.system : (p && p.installed) || {});

// The oldest real installed version (VST3 on a tie), else "dev", else null.
export function installedVersion(p) {
  const inst = usedBundles(p);
  const real = [inst.vst3, inst.au].filter((v) => isSet(v) && v !== 'dev');
  if (real.length === 2) return newer(real[0], real[1]) ? real[1] : real[0];
  if (real.length === 1) return real[0];
  return inst.vst3 === 'dev' || inst.au === 'dev' ? 'dev' : null;
}

// Never for a copy for every user: the user cannot update it.
export function needsUpdate(p) {
  const v = installedVersion(p);
  return !forEveryone(p) && Boolean(p && p.latest) && v !== null && v !== 'dev' && newer(p.latest.version, v);
}

// Newest first; equal versions keep their order.
export function byVersion(releases) {
  return (releases || []).slice().sort((a, b) => (newer(a.version, b.version) ? -1 : newer(b.version, a.version) ? 1 : 0));
}

// What a release line of the panel offers for an installed version: "Reinstall",
// "Install", "Update" or "Roll back". Equal by the version order is not enough for
// "Reinstall": 1.2 is not the release 1.2.0.
export function releaseAction(version, installed) {
  const real = installed !== null && installed !== 'dev';
  if (real && version === installed) return 'Reinstall';
  if (!real) return 'Install';
  return newer(version, installed) ? 'Update' : 'Roll back';
}

// The filter row: key, text key, and which products it shows.
export const FILTERS = [
  ['all', 'All', () => true],
  ['installed', 'Installed#filter', (p) => installedVersion(p) !== null],
  ['updates', 'Updates', (p) => needsUpdate(p)],
  ['missing', 'Not installed#filter', (p) => installedVersion(p) === null],
  ['free', 'Free#filter', (p) => p.free === true],
];

export const filterTest = (key) => (FILTERS.find((f) => f[0] === key) || FILTERS[0])[2];

// Case and accents do not count: "cafe" finds "Café", "ёлка" finds "Елка".
export function folded(text) {
  return String(text == null ? '' : text).normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase();
}

// Every word of the search is in the product's name, description or category as the
// window shows them (`shown` translates a description or category).
export function matchesSearch(p, search, shown = (s) => s) {
  const words = folded(search).split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const hay = folded([p.name, shown(p.description), shown(p.category || 'Other')].join(' '));
  return words.every((w) => hay.includes(w));
}

// The products the search leaves, before the filter.
export function searched(list, search, shown) {
  return String(search).trim() ? list.filter((p) => matchesSearch(p, search, shown)) : list;
}

export const SECTIONS = ['Equalizers', 'Dynamics', 'Saturation & Bass', 'Stereo', 'Delay', 'Drums', 'Vocal'];

// Fixed sections first, then unlisted categories in the order they are met; a
// product without a category is in "Other".
export function sectionsOf(products) {
  const groups = new Map(SECTIONS.map((name) => [name, []]));
  for (const p of products) {
    const name = p.category ? String(p.category) : 'Other';
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(p);
  }
  return [...groups].filter(([, items]) => items.length > 0);
}

// What a card's main control is: "busy" (a running action), "queued", "elsewhere"
// (another run works on the product), "everyone" (installed for every user),
// "install", "soon" (nothing published), "dev", "update" or "installed".
export function mainAction(p, busy, queued, elsewhere = false) {
  if (busy) return 'busy';
  if (queued) return 'queued';
  if (elsewhere) return 'elsewhere';
  if (forEveryone(p)) return 'everyone';
  const v = installedVersion(p);
  if (v === null) return p.latest ? 'install' : 'soon';
  if (v === 'dev') return 'dev';
  return needsUpdate(p) ? 'update' : 'installed';
}

// The version a card shows: the installed one when it is real, else the newest
// published, else none; and whether it is the installed one.
export function shownVersion(p) {
  const v = installedVersion(p);
  const real = v !== null && v !== 'dev';
  if (real) return { version: v, installed: true };
  return { version: p.latest ? p.latest.version : '', installed: false };
}
