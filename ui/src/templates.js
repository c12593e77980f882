// The page's markup as pure functions of a product and the page state: every outside
// value goes in through a template's binding, where it is escaped.
import { html, nothing, svg } from './html.js';
import { fmtDate, fmtSaved, fmtSize, number, transferText } from './format.js';
import { byVersion, forEveryone, installedVersion, mainAction, needsUpdate, releaseAction, shownVersion, usedBundles } from './rules.js';
import { lang, message, t, tr, sentence } from './texts.js';

export const PANEL_HINT = 'Versions and what is on this computer';
export const OFFLINE_WAIT = 'Offline: this needs the Vessik server';
export const FOR_EVERYONE = 'Installed for every user: only an administrator can change it';
export const PREFS_LINE = 'These items go to the Trash; the plug-in itself stays.';

const icon = (paths) => html`<svg class="icon" viewBox="0 0 24 24" width="20" height="20" fill="none"
  stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths}</svg>`;
const ICON_CHEVRON = icon(svg`<path d="M6 9l6 6 6-6"/>`);
const ICON_ZOOM = icon(svg`<circle cx="11" cy="11" r="7.5"/><path d="M21 21l-4.6-4.6M11 8v6M8 11h6"/>`);
const ICON_LEFT = icon(svg`<path d="M15 18l-6-6 6-6"/>`);
const ICON_RIGHT = icon(svg`<path d="M9 18l6-6-6-6"/>`);
const ICON_CROSS = icon(svg`<path d="M6 6l12 12M18 6L6 18"/>`);

const percentOf = (s, id) => Math.round((s.progress.get(id) || 0) * 100);
// Another run (another window, the command line) works on the product.
const elsewhere = (s, p) => Boolean(s.busyElsewhere && s.busyElsewhere.has(p.id));

// The bytes kept from a cut download of the release the card's button would fetch,
// or 0: the button then resumes, and the status line tells how much is there.
export function keptOf(p, s) {
  if (!s || !s.kept || !p.latest || s.busy.has(p.id) || s.queued.has(p.id)) return 0;
  const action = mainAction(p, false, false, elsewhere(s, p));
  if (action !== 'install' && action !== 'update') return 0;
  const bytes = s.kept.get(String(p.latest.sha256 || '').toLowerCase()) || 0;
  return bytes > 0 && !(bytes >= Number(p.latest.size)) ? bytes : 0;
}

const keptText = (p, bytes) => t('{kept} of {total} MB kept', {
  kept: number(Math.floor(bytes / 1000000), lang(), 0), total: number(Math.round(Number(p.latest.size) / 1000000), lang(), 0),
});

// The card's status line, or null for none: while a download runs it tells its amount
// and speed.
export function statusOf(p, s) {
  if (s && s.busy.get(p.id) === 'install') {
    const text = transferText(s.transfer.get(p.id), t, lang());
    if (text) return { text, cls: 'speed' };
  }
  if (s && !s.busy.has(p.id) && elsewhere(s, p)) return { text: t('Another run is working on it'), cls: '' };
  if (forEveryone(p)) return { text: t(FOR_EVERYONE), cls: '' };
  const kept = keptOf(p, s);
  if (kept) return { text: keptText(p, kept), cls: needsUpdate(p) ? 'gold' : '' };
  const v = installedVersion(p);
  if (v === 'dev') return { text: t('Development build'), cls: '' };
  if (needsUpdate(p)) return { text: t('Update available: {v}', { v: p.latest.version }), cls: 'gold' };
  if (v !== null) return null;
  return { text: t(p.latest ? 'Not installed' : 'Coming soon'), cls: '' };
}

export function statusTemplate(p, s) {
  const status = statusOf(p, s);
  if (!status) return nothing;
  return html`<div class="status${status.cls ? ' ' + status.cls : ''}">${status.text}</div>`;
}

// Install or Update, which fetch the newest release: off while offline, saying why;
// "Resume" when the bytes of a cut download of it are kept.
function fetchButton(p, s, verb, named) {
  const kept = keptOf(p, s);
  const label = kept ? t('Resume the download of {name}', { name: p.name }) : t(named, { name: p.name });
  const title = s.offline ? t(OFFLINE_WAIT) : kept ? t('Resume ({kept})', { kept: keptText(p, kept) }) : nothing;
  return html`<button type="button" class="pill" data-action="install" aria-label=${label} title=${title} ?disabled=${Boolean(s.offline)}>${t(kept ? 'Resume' : verb)}</button>`;
}

// The card's main button, or its progress while the product is busy.
export function pillTemplate(p, s) {
  switch (mainAction(p, s.busy.has(p.id), s.queued.has(p.id), elsewhere(s, p))) {
    case 'busy': {
      if (s.busy.get(p.id) !== 'install') {
        return html`<div class="pill working"><span class="label">${t('One moment…')}</span></div>`;
      }
      const pct = percentOf(s, p.id);
      const doing = t((s.doing && s.doing.get(p.id)) || 'Installing');
      // A progress bar with its value; a screen reader is told politely at each quarter.
      const quarter = Math.floor(pct / 25) * 25;
      return html`<div class="pill working" role="progressbar" aria-label=${t('{doing} {name}', { doing, name: p.name })} aria-valuemin="0" aria-valuemax="100" aria-valuenow=${pct} aria-valuetext=${`${pct}%`}><span class="fill" style="width:${pct}%"></span><span class="label">${doing} <b class="pct">${pct}%</b></span></div><span class="sr-only" aria-live="polite">${t('{name}: {pct}%', { name: p.name, pct: quarter })}</span><button type="button" class="cancel" data-action="cancel" title="${t('Cancel download')}" aria-label="${t('Cancel the download of {name}', { name: p.name })}">${ICON_CROSS}</button>`;
    }
    case 'queued':
      return html`<span class="pill queued" role="status">${t('Queued')}</span><button type="button" class="unqueue" data-action="unqueue" title=${t('Take out of the queue')} aria-label=${t('Take {name} out of the queue', { name: p.name })}>${ICON_CROSS}</button>`;
    case 'elsewhere':
      return html`<button type="button" class="pill" disabled>${t('Busy')}</button>`;
    case 'install':
      return fetchButton(p, s, 'Install', 'Install {name}');
    case 'soon':
      return html`<button type="button" class="pill" disabled>${t('Coming soon')}</button>`;
    case 'everyone':
      return html`<span class="done">${t('INSTALLED')}</span>`;
    case 'dev':
      return html`<span class="done dev">${t('DEV BUILD')}</span>`;
    case 'update':
      return fetchButton(p, s, 'Update', 'Update {name}');
    default:
      return html`<span class="done">${t('INSTALLED')}</span>`;
  }
}

// What a release's button does, said with the product and the version.
const RELEASE_NAMES = {
  Install: 'Install {name} {v}', Update: 'Update {name} to {v}', 'Roll back': 'Roll back {name} to {v}',
  Reinstall: 'Reinstall {name} {v}',
};

// One line per published release, newest first, each with its own button.
function versionsPane(p, s) {
  const history = byVersion(p.history);
  if (!history.length) {
    return html`<div class="pane versions"><h4>${t('Versions')}</h4><p class="quiet">${t('Nothing published yet.')}</p></div>`;
  }
  const v = installedVersion(p);
  const real = v !== null && v !== 'dev';
  const linked = v === 'dev';
  const admin = forEveryone(p);
  const off = s.busy.has(p.id) || elsewhere(s, p) || linked || admin || Boolean(s.offline);
  const why = linked ? t('A development build is linked here') : admin ? t(FOR_EVERYONE) : s.offline ? t(OFFLINE_WAIT) : nothing;
  const lines = history.map((r, i) => {
    const version = r.version == null ? '' : String(r.version);
    const here = real && version === v;
    const cls = here ? 'here' : i === 0 ? 'newest' : '';
    const when = fmtDate(r.created, lang());
    const action = releaseAction(version, v);
    return html`<li class=${cls || nothing}><div class="rel"><b>${version}</b>${when ? html`<span class="when">${when}</span>` : nothing}${i === 0 ? html`<span class="tag newest">${t('newest')}</span>` : nothing}${here ? html`<span class="tag here">${t('installed')}</span>` : nothing}<button type="button" class="mini" data-action="release" data-v=${version} title=${why} aria-label=${t(RELEASE_NAMES[action], { name: p.name, v: version })} ?disabled=${off}>${t(action)}</button></div>${r.notes ? html`<div class="notes">${r.notes}</div>` : nothing}</li>`;
  });
  return html`<div class="pane versions"><h4>${t('Versions')}</h4><ol class="releases">${lines}</ol></div>`;
}

// Where the bundle lies and what it takes on disk, with a button that shows it in the
// file manager; nothing until the native side has told.
function placeTemplate(place, format, name) {
  if (!place || typeof place !== 'object') return nothing;
  const folder = place.folder == null ? '' : String(place.folder);
  const size = fmtSize(place.size, lang());
  return html`<span class="place"><span class="folder" title=${folder}><bdi>${folder}</bdi></span>${size ? html`<span class="bytes">${size}</span>` : nothing}<button type="button" class="mini show" data-action="reveal" data-format=${format} title=${t('Show in the file manager')} aria-label=${t('Show the {format} bundle of {name}', { format: format === 'au' ? 'AU' : 'VST3', name })}>${t('Show')}</button></span>`;
}

function formatEntry(version, place, format, name) {
  const where = placeTemplate(place, format, name);
  if (version === 'dev') return html`<dd class="dim"><span class="v">${t('development build')}</span>${where}</dd>`;
  if (typeof version === 'string' && version !== '') return html`<dd><span class="v">v${version}</span>${where}</dd>`;
  return html`<dd class="dim"><span class="v">—</span></dd>`;
}

function prefsEntry(p, s) {
  if (!s.prefsCount.has(p.id)) return html`<dd>…</dd>`;
  const n = s.prefsCount.get(p.id);
  return html`<dd>${n === 0 ? t('none') : t('{n} {n|item|items}', { n })}</dd>`;
}

// The plug-in formats this system has: the state answer lists them, and an answer
// without the list means both.
export function formatsOf(s) {
  const listed = s.about && s.about.formats;
  return Array.isArray(listed) ? listed : ['vst3', 'au'];
}

// The installed formats, the presets count and the buttons that remove things.
function herePane(p, s) {
  const inst = usedBundles(p);
  const v = installedVersion(p);
  const isBusy = s.busy.has(p.id) || elsewhere(s, p);
  const showAU = !(s.about && s.about.platform === 'windows') && formatsOf(s).includes('au');
  const noUninstall = isBusy || v === null || v === 'dev' || forEveryone(p);
  const noPrefs = isBusy || s.prefsCount.get(p.id) === 0;
  const places = s.places.get(p.id) || {};
  return html`<div class="pane here"><h4>${t('On this computer')}</h4><dl class="formats"><dt>VST3</dt>${formatEntry(inst.vst3, places.vst3, 'vst3', p.name)}${showAU ? html`<dt>AU</dt>${formatEntry(inst.au, places.au, 'au', p.name)}` : nothing}<dt>${t('Presets & settings')}</dt>${prefsEntry(p, s)}</dl><div class="buttons"><button type="button" class="text danger" data-action="uninstall" aria-label=${t('Uninstall {name}', { name: p.name })} ?disabled=${noUninstall}>${t('Uninstall')}</button><button type="button" class="text" data-action="prefs" aria-label=${t('Delete presets… ({name})', { name: p.name })} ?disabled=${noPrefs}>${t('Delete presets…')}</button></div></div>`;
}

// The card's drawer: the versions and what is on this computer.
export function panelTemplate(p, s) {
  return html`<div class="panel">${versionsPane(p, s)}${herePane(p, s)}</div>`;
}

// A product's card. The action slot and the status slot stay empty here: the list
// draws the main control and the status line into them itself (list_view.js), so that
// a download's progress redraws them alone.
export function cardTemplate(p, s, { lazy = false } = {}) {
  const open = s.openId === p.id;
  const { version, installed } = shownVersion(p);
  // The toggle is named "Details" whether open or not (aria-expanded tells which);
  // its tooltip says what a click does.
  const hint = t(open ? 'Close' : PANEL_HINT);
  return html`<div class="card${open ? ' open' : ''}" role="listitem" aria-label=${p.name == null ? '' : String(p.name)} data-id=${p.id}><div class="frame"><img src="thumbs/${encodeURIComponent(p.id)}.jpg" alt="" loading=${lazy ? 'lazy' : nothing}><button type="button" class="zoom" data-action="zoom" title=${t('Enlarge')} aria-label=${t('Enlarge the picture of {name}', { name: p.name })} ?disabled=${s.busy.has(p.id)}>${ICON_ZOOM}</button></div><div class="text"><div class="line">${p.free === true ? html`<span class="chip free">${t('FREE')}</span>` : nothing}<span class="desc">${tr(p.description)}</span></div><div class="name">${p.name}</div><div class="status-slot"></div></div><div class="col ver${needsUpdate(p) ? ' new' : ''}" title=${version ? t(installed ? 'Installed' : 'Newest') : nothing}>${version ? `v${version}` : ''}</div><div class="col size">${p.latest ? fmtSize(p.latest.size, lang()) : ''}</div><div class="action"></div><button type="button" class="expand" data-action="toggle" aria-label=${t('Details')} aria-expanded=${String(open)} title=${hint}>${ICON_CHEVRON}</button>${open ? panelTemplate(p, s) : nothing}</div>`;
}

// A section of the list: its heading and its cards, the list named by the heading.
export function sectionTemplate(name, index, cards) {
  return html`<h2 class="group" id="group-${index}">${tr(name)}</h2><div class="cards" role="list" aria-labelledby="group-${index}">${cards}</div>`;
}

// "Installed, 1" to a screen reader: the comma is read, not drawn.
export function segmentTemplate(key, count) {
  return html`<span>${t(key)}</span><span class="sr-only">, </span><span class="count">${count}</span>`;
}

export function prefsFilesTemplate(files) {
  return html`<p>${t(PREFS_LINE)}</p><ul class="files">${files.map((f) => html`<li>${f}</li>`)}</ul>`;
}

export function shotTemplate(p) {
  return html`<button type="button" class="close" data-action="close" aria-label=${t('Close the picture')} title=${t('Close')}>${ICON_CROSS}</button><button type="button" class="nav prev" aria-label=${t('Previous')} title=${t('Previous')} hidden>${ICON_LEFT}</button><figure><img alt=${p.name == null ? '' : String(p.name)}><figcaption></figcaption></figure><button type="button" class="nav next" aria-label=${t('Next')} title=${t('Next')} hidden>${ICON_RIGHT}</button>`;
}

export function offlineTemplate(offline) {
  const line = t('Offline — list from {time}', { time: fmtSaved(offline.saved, lang()) });
  return html`<span class="dot" aria-hidden="true"></span><span>${line}</span>`;
}

// ---- The manager's update bar ----

// A copy installed by the system's package manager is updated there.
export const packaged = (s) => Boolean(s.about && s.about.packaged === true);
export const inPlace = (s) => s.canSelf && Boolean(s.appUpdate && s.appUpdate.signature);

export function appButtonText(s) {
  if (!s.updating) return t(inPlace(s) ? 'Update now' : 'Download');
  return s.updatePct === null ? t('Updating…') : t('Updating… {pct}%', { pct: s.updatePct });
}

export function appUpdateTemplate(release, s) {
  const title = html`<b>${t('Vessik Plugins Manager {v} is out', { v: release.version })}</b>`;
  if (packaged(s)) {
    return html`${title}<span class="notes packaged">${sentence(message("installed by the system's package manager: update it there"))}</span>`;
  }
  const notes = release.notes == null ? '' : String(release.notes);
  return html`${title}${notes ? html`<span class="notes">${notes.split('\n')[0]}</span>` : nothing}`;
}
