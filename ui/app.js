// The window's main script: start-up, sign-in, the catalogue and its cards.
//
// Three blocks, in this order:
//   Templates: pure functions of a product and the page state that return markup.
//     All markup is written with the html`` tag, which escapes every value it is
//     given, so a value from the server, the native side or the user cannot become
//     markup on the way in.
//   View: the only code that reads or writes the document.
//   Actions: the native calls and every change of the page state.
(function () {
  'use strict';

  const i18n = window.zqmI18n;
  const t = i18n.t;
  const message = i18n.message;

  // Inside the application the shell offers the commands; in a plain browser the stand-in does.
  const bridge = window.zqmShell || window.zqmMock;
  const invoke = (name, args) => bridge.invoke(name, args || {});
  const listen = (event, handler) => bridge.listen(event, handler);

  const HINT = 'No password needed: we send a 6-digit code to your e-mail.';
  const SIGN_OUT_QUESTION = 'Sign out? The plug-ins installed on this computer stay where they are.';
  const PANEL_HINT = 'Versions and what is on this computer';
  const PREFS_LINE = 'These items go to the Trash; the plug-in itself stays.';
  const SECTIONS = ['Equalizers', 'Dynamics', 'Saturation & Bass', 'Stereo', 'Delay', 'Drums', 'Vocal'];
  const FILTERS = [
    ['all', 'All', () => true],
    ['installed', 'Installed#filter', (p) => installedVersion(p) !== null],
    ['updates', 'Updates', (p) => needsUpdate(p)],
    ['missing', 'Not installed#filter', (p) => installedVersion(p) === null],
    ['free', 'Free#filter', (p) => p.free === true],
  ];
  const REFRESH_EVERY_MS = 300000;
  const FRONT_AFTER_MS = 60000;
  const RESEND_AFTER_S = 30;
  const SPEED_WINDOW_MS = 3000; // the speed shown is the average over this last stretch
  const CANCELLED = 'cancelled'; // the native failure of a download stopped on request

  // Page state, held for the life of the page.
  const state = {
    list: [],
    busy: new Map(), // product id → "install" | "uninstall"
    progress: new Map(), // product id → 0..1
    transfer: new Map(), // product id → { done, total, samples: [[ms, bytes], …] } of the running download
    queued: new Set(), // product ids waiting for their turn in "Update all"
    places: new Map(), // product id → { vst3, au }: each { folder, size } or null
    search: '',
    prefsCount: new Map(), // product id → number of preference files
    codeEmail: '',
    resendLeft: 0, // seconds until "Send code again" may be used
    resending: false,
    lastCheck: 0,
    signedIn: false,
    openId: null,
    about: null,
    filter: 'all',
    appUpdate: null,
    appLater: false,
    canSelf: false,
    updating: false,
    updatePct: null, // the in-place update's download, in percent, once known
    selfFailed: false,
    offline: null, // the answer's "offline" member while the list is the one kept from before
  };

  // ======== Templates ========

  // Markup that may go into the document as it is: what html`` returns, or what
  // raw() vouches for.
  class Safe {
    constructor(text) {
      this.text = text;
    }
  }

  const raw = (text) => new Safe(text == null ? '' : String(text));

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function escaped(value) {
    if (value instanceof Safe) return value.text;
    if (Array.isArray(value)) return value.map(escaped).join('');
    return value == null ? '' : String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  // A line break and the indentation after it are dropped from a template's own
  // text, so that a template laid out over several lines puts no blank text
  // between the elements. A space the markup needs stays inside a line.
  const layouts = new WeakMap();
  function html(strings, ...values) {
    let parts = layouts.get(strings);
    if (!parts) {
      parts = strings.map((s) => s.replace(/\n\s*/g, ''));
      layouts.set(strings, parts);
    }
    let out = parts[0];
    for (let i = 0; i < values.length; i++) out += escaped(values[i]) + parts[i + 1];
    return new Safe(out);
  }

  const ICON_ATTRS = raw('viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" ' +
    'stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"');
  const ICON_CHEVRON = html`<svg class="icon" ${ICON_ATTRS}><path d="M6 9l6 6 6-6"/></svg>`;
  const ICON_ZOOM = html`<svg class="icon" ${ICON_ATTRS}><circle cx="11" cy="11" r="7.5"/>
    <path d="M21 21l-4.6-4.6M11 8v6M8 11h6"/></svg>`;
  const ICON_LEFT = html`<svg class="icon" ${ICON_ATTRS}><path d="M15 18l-6-6 6-6"/></svg>`;
  const ICON_RIGHT = html`<svg class="icon" ${ICON_ATTRS}><path d="M9 18l6-6-6-6"/></svg>`;
  const ICON_CROSS = html`<svg class="icon" ${ICON_ATTRS}><path d="M6 6l12 12M18 6L6 18"/></svg>`;

  // Texts from outside (descriptions, categories) are translated only when the
  // table knows them whole: placeholder and "#" rules never apply to them.
  const knownKeys = new Set(i18n.keys());
  function tr(text) {
    const s = text == null ? '' : String(text);
    return knownKeys.has(s) ? t(s) : s;
  }

  // ---- Versions, sizes and dates ----

  function versionPieces(v) {
    return String(v == null ? '' : v).split(/[.-]/).map((piece) => {
      const n = parseInt(piece, 10);
      return Number.isNaN(n) ? 0 : n;
    });
  }

  function newer(a, b) {
    const pa = versionPieces(a);
    const pb = versionPieces(b);
    for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
      const x = pa[i] || 0;
      const y = pb[i] || 0;
      if (x !== y) return x > y;
    }
    return false;
  }

  // The oldest real installed version (VST3 on a tie), else "dev", else null.
  function installedVersion(p) {
    const inst = (p && p.installed) || {};
    const isSet = (v) => typeof v === 'string' && v !== '';
    const real = [inst.vst3, inst.au].filter((v) => isSet(v) && v !== 'dev');
    if (real.length === 2) return newer(real[0], real[1]) ? real[1] : real[0];
    if (real.length === 1) return real[0];
    return inst.vst3 === 'dev' || inst.au === 'dev' ? 'dev' : null;
  }

  function needsUpdate(p) {
    const v = installedVersion(p);
    return Boolean(p && p.latest) && v !== null && v !== 'dev' && newer(p.latest.version, v);
  }

  function byVersion(releases) {
    return (releases || []).slice().sort((a, b) => (newer(a.version, b.version) ? -1 : newer(b.version, a.version) ? 1 : 0));
  }

  function fmtSize(bytes) {
    const n = Number(bytes);
    if (!(n > 0)) return '';
    if (n >= 100000000) return Math.round(n / 1000000) + ' MB';
    if (n >= 1000000) return (n / 1000000).toFixed(1) + ' MB';
    return Math.max(1, Math.round(n / 1000)) + ' KB';
  }

  // Publication date in the window's language; nothing for an unknown date.
  function fmtDate(created) {
    const seconds = Number(created);
    if (!seconds) return '';
    return new Date(seconds * 1000).toLocaleDateString(i18n.lang === 'ru' ? 'ru-RU' : 'en-GB',
      { day: 'numeric', month: 'short', year: 'numeric' });
  }

  // When the kept list was saved (RFC 3339), in the window's language; the text as
  // given when it is no such time (Date would guess at almost any text).
  const RFC3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/;
  function fmtSaved(saved) {
    const text = saved == null ? '' : String(saved);
    const when = new Date(text);
    if (!RFC3339.test(text) || Number.isNaN(when.getTime())) return text;
    return when.toLocaleString(i18n.lang === 'ru' ? 'ru-RU' : 'en-GB',
      { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
  }

  function notesText(notes) {
    return (Array.isArray(notes) ? notes : []).map(message).join(', ');
  }

  // ---- The list ----

  function productOf(s, id) {
    return s.list.find((p) => p.id === id) || null;
  }

  // Case and accents do not count: "cafe" finds "Café", "ёлка" finds "Елка".
  function folded(text) {
    return String(text == null ? '' : text).normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase();
  }

  // The name, description and category as the window shows them.
  function matchesSearch(p, s) {
    const words = folded(s.search).split(/\s+/).filter(Boolean);
    if (!words.length) return true;
    const hay = folded([p.name, tr(p.description), tr(p.category || 'Other')].join(' '));
    return words.every((w) => hay.includes(w));
  }

  // The products the search leaves, before the filter.
  function searched(s) {
    return s.search.trim() ? s.list.filter((p) => matchesSearch(p, s)) : s.list;
  }

  function shownProducts(s) {
    const test = (FILTERS.find((f) => f[0] === s.filter) || FILTERS[0])[2];
    return searched(s).filter(test);
  }

  // Fixed sections first, then unlisted categories in the order they are met.
  function sectionsOf(products) {
    const groups = new Map(SECTIONS.map((name) => [name, []]));
    for (const p of products) {
      const name = p.category ? String(p.category) : 'Other';
      if (!groups.has(name)) groups.set(name, []);
      groups.get(name).push(p);
    }
    return [...groups].filter(([, items]) => items.length > 0);
  }

  // One decimal in the window's language: "12.4", "12,4".
  function megabytes(bytes) {
    const text = (Math.max(0, Number(bytes) || 0) / 1000000).toFixed(1);
    return i18n.lang === 'ru' ? text.replace('.', ',') : text;
  }

  // "12.4 of 80.0 MB · 5.2 MB/s" while a download runs; the speed once it is known.
  function transferText(s, id) {
    const run = s.transfer.get(id);
    if (!run || !(run.total > 0)) return '';
    const first = run.samples[0];
    const last = run.samples[run.samples.length - 1];
    const values = { done: megabytes(run.done), total: megabytes(run.total) };
    if (!first || last[0] - first[0] < 250) return t('{done} of {total} MB', values);
    values.speed = megabytes(((last[1] - first[1]) * 1000) / (last[0] - first[0]));
    return t('{done} of {total} MB · {speed} MB/s', values);
  }

  function statusOf(p, s) {
    if (s && s.busy.get(p.id) === 'install') {
      const text = transferText(s, p.id);
      if (text) return { text, cls: 'speed' };
    }
    const v = installedVersion(p);
    if (v === 'dev') return { text: t('Development build'), cls: '' };
    if (needsUpdate(p)) return { text: t('Update available: {v}', { v: p.latest.version }), cls: 'gold' };
    if (v !== null) return null;
    return { text: t(p.latest ? 'Not installed' : 'Coming soon'), cls: '' };
  }

  function percentOf(s, id) {
    return Math.round((s.progress.get(id) || 0) * 100);
  }

  // The card's main button, or its progress while the product is busy.
  function pillHtml(p, s) {
    if (s.busy.has(p.id)) {
      if (s.busy.get(p.id) !== 'install') {
        return html`<div class="pill working"><span class="label">${t('One moment…')}</span></div>`;
      }
      const pct = percentOf(s, p.id);
      return html`<div class="pill working"><span class="fill" style="width:${pct}%"></span>
        <span class="label">${t('Installing')} <b class="pct">${pct}%</b></span></div>
        <button type="button" class="cancel" data-action="cancel" title="${t('Cancel download')}"
          aria-label="${t('Cancel download')}">${ICON_CROSS}</button>`;
    }
    if (s.queued.has(p.id)) return html`<button type="button" class="pill queued" disabled>${t('Queued')}</button>`;
    const v = installedVersion(p);
    if (v === null && p.latest) return html`<button type="button" class="pill" data-action="install">${t('Install')}</button>`;
    if (v === null) return html`<button type="button" class="pill" disabled>${t('Coming soon')}</button>`;
    if (v === 'dev') return html`<span class="done dev">${t('DEV BUILD')}</span>`;
    if (needsUpdate(p)) return html`<button type="button" class="pill" data-action="install">${t('Update')}</button>`;
    return html`<span class="done">${t('INSTALLED')}</span>`;
  }

  // One line per published release, newest first, each with its own button.
  function versionsPane(p, s) {
    const history = byVersion(p.history);
    if (!history.length) {
      return html`<div class="pane versions"><h4>${t('Versions')}</h4>
        <p class="quiet">${t('Nothing published yet.')}</p></div>`;
    }
    const v = installedVersion(p);
    const real = v !== null && v !== 'dev';
    const linked = v === 'dev';
    const off = s.busy.has(p.id) || linked ? html` disabled` : '';
    const tip = linked ? html` title="${t('A development build is linked here')}"` : '';
    const lines = history.map((r, i) => {
      const version = r.version == null ? '' : String(r.version);
      // Equal by the version order is not enough: 1.2 is not the release 1.2.0.
      const here = real && version === v;
      const label = here ? 'Reinstall' : !real ? 'Install' : newer(version, v) ? 'Update' : 'Roll back';
      const cls = here ? 'here' : i === 0 ? 'newest' : '';
      const when = fmtDate(r.created);
      return html`<li${cls ? html` class="${cls}"` : ''}><div class="rel"><b>${version}</b>
        ${when ? html`<span class="when">${when}</span>` : ''}
        ${i === 0 ? html`<span class="tag newest">${t('newest')}</span>` : ''}
        ${here ? html`<span class="tag here">${t('installed')}</span>` : ''}
        <button type="button" class="mini" data-action="release" data-v="${version}"${tip}${off}>${t(label)}</button></div>
        ${r.notes ? html`<div class="notes">${r.notes}</div>` : ''}</li>`;
    });
    return html`<div class="pane versions"><h4>${t('Versions')}</h4><ol class="releases">${lines}</ol></div>`;
  }

  // Where the bundle lies and what it takes on disk, with a button that shows it in
  // the file manager; nothing until the native side has told.
  function placeHtml(place, format) {
    if (!place || typeof place !== 'object') return '';
    const folder = place.folder == null ? '' : String(place.folder);
    const size = fmtSize(place.size);
    return html`<span class="place"><span class="folder" title="${folder}"><bdi>${folder}</bdi></span>
      ${size ? html`<span class="bytes">${size}</span>` : ''}
      <button type="button" class="mini show" data-action="reveal" data-format="${format}"
        title="${t('Show in the file manager')}">${t('Show')}</button></span>`;
  }

  function formatEntry(version, place, format) {
    const where = placeHtml(place, format);
    if (version === 'dev') return html`<dd class="dim"><span class="v">${t('development build')}</span>${where}</dd>`;
    if (typeof version === 'string' && version !== '') return html`<dd><span class="v">v${version}</span>${where}</dd>`;
    return html`<dd class="dim"><span class="v">—</span></dd>`;
  }

  function prefsEntry(p, s) {
    if (!s.prefsCount.has(p.id)) return html`<dd>…</dd>`;
    const n = s.prefsCount.get(p.id);
    return html`<dd>${n === 0 ? t('none') : t('{n} {n|item|items}', { n })}</dd>`;
  }

  // The installed formats, the presets count and the buttons that remove things.
  function herePane(p, s) {
    const inst = p.installed || {};
    const v = installedVersion(p);
    const isBusy = s.busy.has(p.id);
    const showAU = !(s.about && s.about.platform === 'windows') && formatsOf(s).includes('au');
    const noUninstall = isBusy || v === null || v === 'dev';
    const noPrefs = isBusy || s.prefsCount.get(p.id) === 0;
    const places = s.places.get(p.id) || {};
    return html`<div class="pane here"><h4>${t('On this computer')}</h4>
      <dl class="formats"><dt>VST3</dt>${formatEntry(inst.vst3, places.vst3, 'vst3')}
        ${showAU ? html`<dt>AU</dt>${formatEntry(inst.au, places.au, 'au')}` : ''}
        <dt>${t('Presets & settings')}</dt>${prefsEntry(p, s)}</dl>
      <div class="buttons">
        <button type="button" class="text danger" data-action="uninstall"${noUninstall ? html` disabled` : ''}>
          ${t('Uninstall')}</button>
        <button type="button" class="text" data-action="prefs"${noPrefs ? html` disabled` : ''}>
          ${t('Delete presets…')}</button>
      </div></div>`;
  }

  // The plug-in formats this system has: the state answer lists them, and an answer
  // without the list means both.
  function formatsOf(s) {
    const listed = s.about && s.about.formats;
    return Array.isArray(listed) ? listed : ['vst3', 'au'];
  }

  // The card's drawer: the versions and what is on this computer.
  function panelHtml(p, s) {
    return html`<div class="panel">${versionsPane(p, s)}${herePane(p, s)}</div>`;
  }

  // The action slot stays empty here and the picture's button on: the view fills the
  // one and turns the other off while the product is busy (drawList, drawPill).
  function cardHtml(p, s) {
    const open = s.openId === p.id;
    const v = installedVersion(p);
    const real = v !== null && v !== 'dev';
    const shown = real ? v : p.latest ? p.latest.version : '';
    const status = statusOf(p, s);
    const hint = t(open ? 'Close' : PANEL_HINT);
    return html`<div class="card${open ? ' open' : ''}" role="listitem" data-id="${p.id}">
      <div class="frame"><img src="thumbs/${encodeURIComponent(p.id)}.jpg" alt="">
        <button type="button" class="zoom" data-action="zoom" title="${t('Enlarge')}" aria-label="${t('Enlarge')}">
          ${ICON_ZOOM}</button></div>
      <div class="text">
        <div class="line">${p.free === true ? html`<span class="chip free">${t('FREE')}</span>` : ''}
          <span class="desc">${tr(p.description)}</span></div>
        <div class="name">${p.name}</div>
        ${status ? html`<div class="status${status.cls ? ' ' + status.cls : ''}">${status.text}</div>` : ''}
      </div>
      <div class="col ver${needsUpdate(p) ? ' new' : ''}"${shown ? html` title="${t(real ? 'Installed' : 'Newest')}"` : ''}>
        ${shown ? html`v${shown}` : ''}</div>
      <div class="col size">${p.latest ? fmtSize(p.latest.size) : ''}</div>
      <div class="action"></div>
      <button type="button" class="expand" data-action="toggle" aria-label="${hint}" aria-expanded="${open}" title="${hint}">
        ${ICON_CHEVRON}</button>
      ${open ? panelHtml(p, s) : ''}</div>`;
  }

  function segmentHtml(key, count) {
    return html`<span data-i18n="${key}">${t(key)}</span><span class="count">${count}</span>`;
  }

  function prefsFilesHtml(files) {
    return html`<p>${t(PREFS_LINE)}</p><ul class="files">${files.map((f) => html`<li>${f}</li>`)}</ul>`;
  }

  function shotHtml(p) {
    return html`<button type="button" class="nav prev" aria-label="${t('Previous')}" title="${t('Previous')}" hidden>
        ${ICON_LEFT}</button>
      <figure><img alt="${p.name}"><figcaption></figcaption></figure>
      <button type="button" class="nav next" aria-label="${t('Next')}" title="${t('Next')}" hidden>
        ${ICON_RIGHT}</button>`;
  }

  // ---- The offline line ----

  function offlineHtml(offline) {
    const line = t('Offline — list from {time}', { time: fmtSaved(offline.saved) });
    return html`<span class="dot" aria-hidden="true"></span><span>${line}</span>`;
  }

  // ---- Manager update bar ----

  const inPlace = (s) => s.canSelf && Boolean(s.appUpdate && s.appUpdate.signature);

  function appButtonText(s) {
    if (!s.updating) return t(inPlace(s) ? 'Update now' : 'Download');
    return s.updatePct === null ? t('Updating…') : t('Updating… {pct}%', { pct: s.updatePct });
  }

  // A copy installed by the system's package manager is updated there.
  const packaged = (s) => Boolean(s.about && s.about.packaged === true);

  function packagedText() {
    const text = message("installed by the system's package manager: update it there");
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  function appUpdateHtml(release, s) {
    const notes = release.notes == null ? '' : String(release.notes);
    if (packaged(s)) {
      return html`<b>${t('Vessik Plugins Manager {v} is out', { v: release.version })}</b>
      <span class="notes packaged">${packagedText()}</span>`;
    }
    return html`<b>${t('Vessik Plugins Manager {v} is out', { v: release.version })}</b>
      ${notes ? html`<span class="notes">${notes.split('\n')[0]}</span>` : ''}`;
  }

  // ======== View ========

  const $ = (id) => document.getElementById(id);

  // Only markup made by the templates reaches innerHTML.
  function setHtml(el, markup) {
    if (!(markup instanceof Safe)) throw new TypeError('markup must come from html``');
    el.innerHTML = markup.text;
  }

  function nodesOf(markup) {
    const holder = document.createElement('template');
    setHtml(holder, markup);
    return holder.content;
  }

  // Writes only what differs, so that a background fetch with no news leaves the
  // document as it is.
  function show(el, on) {
    if (el.hidden === on) el.hidden = !on;
  }

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function setDisabled(el, off) {
    if (el.disabled !== off) el.disabled = off;
  }

  // A message goes by itself after a while; an error stays until it is closed, so
  // that it can be read, selected and copied. The close button has no text of its
  // own: the toast's text is the message alone.
  let toastTimer = null;
  function toast(text, bad) {
    const el = $('toast');
    let words = el.querySelector('.words');
    let close = el.querySelector('.close');
    if (!words) {
      words = document.createElement('span');
      words.className = 'words';
      close = document.createElement('button');
      close.type = 'button';
      close.className = 'close';
      close.addEventListener('click', () => {
        el.hidden = true;
      });
      el.replaceChildren(words, close);
    }
    words.textContent = text;
    close.setAttribute('aria-label', t('Close the message'));
    close.title = t('Close the message');
    show(close, Boolean(bad));
    el.className = bad ? 'toast bad' : 'toast';
    el.setAttribute('role', bad ? 'alert' : 'status');
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = null;
    if (bad) return;
    toastTimer = setTimeout(() => {
      el.hidden = true;
      toastTimer = null;
    }, 3500);
  }

  // The controls Tab moves through inside an element, in order.
  function tabStops(root) {
    return [...root.querySelectorAll('button, input, [href], [tabindex]')]
      .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
  }

  // `body` is a text (shown as one paragraph) or nodes; never markup. A dialog that
  // destroys something (`danger`) draws its button red and starts on Cancel, so that
  // Enter right after it opens keeps everything. Tab stays inside the dialog, and
  // the focus goes back where it was when the dialog closes.
  let closeDialog = null;
  function dialog(options) {
    const o = options || {};
    // A question still on screen is answered "no" rather than left hanging.
    if (closeDialog) closeDialog(false);
    const opener = document.activeElement;
    const openerKey = focusKey(opener);
    const modal = $('modal');
    const title = $('modal-title');
    const body = $('modal-body');
    const yes = $('modal-yes');
    const no = $('modal-no');
    title.textContent = o.title || '';
    show(title, Boolean(o.title));
    // A question without a title is named by its own text.
    modal.querySelector('.box').setAttribute('aria-labelledby', o.title ? 'modal-title' : 'modal-body');
    if (typeof o.body === 'string') {
      const para = document.createElement('p');
      para.textContent = o.body;
      body.replaceChildren(para);
    } else {
      body.replaceChildren(...(o.body ? [o.body] : []));
    }
    yes.textContent = o.yes == null ? t('OK') : o.yes;
    if (o.no !== null) no.textContent = o.no === undefined ? t('Cancel') : o.no;
    show(no, o.no !== null);
    yes.className = o.danger ? 'primary danger' : 'primary';
    show(modal, true);
    (body.querySelector('input') || (o.danger && o.no !== null ? no : yes)).focus();

    return new Promise((resolve) => {
      const onYes = () => done(true);
      const onNo = () => done(false);
      const onKey = (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          done(false);
        } else if (e.key === 'Enter' && e.target instanceof HTMLInputElement && modal.contains(e.target)) {
          e.preventDefault();
          done(true);
        } else if (e.key === 'Tab' || e.code === 'Tab') { // WebKitGTK names Shift+Tab "Unidentified"
          const stops = tabStops(modal);
          if (!stops.length) return;
          const at = stops.indexOf(document.activeElement);
          const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
          e.preventDefault();
          stops[next].focus();
        }
      };
      function done(answer) {
        show(modal, false);
        yes.removeEventListener('click', onYes);
        no.removeEventListener('click', onNo);
        document.removeEventListener('keydown', onKey, true);
        closeDialog = null;
        if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body) {
          opener.focus({ preventScroll: true });
        } else if (openerKey) {
          refocus(openerKey);
        }
        resolve(answer);
      }
      yes.addEventListener('click', onYes);
      no.addEventListener('click', onNo);
      document.addEventListener('keydown', onKey, true);
      closeDialog = done;
    });
  }

  function ask(text, yes, danger) {
    return dialog({ body: text, yes, no: t('Cancel'), danger: Boolean(danger) });
  }

  function askToDelete(title, files) {
    return dialog({ title, body: nodesOf(prefsFilesHtml(files)), yes: t('Delete'), danger: true });
  }

  const dialogOpen = () => !$('modal').hidden;
  const pageHidden = () => document.visibilityState === 'hidden';

  // ---- Language ----

  function writeFooter() {
    const about = state.about;
    if (!about) return;
    $('computer').textContent = t('This computer: {name}', { name: about.computer });
    const server = String(about.server == null ? '' : about.server);
    const local = server.includes('127.0.0.1') || server.includes('localhost');
    $('version').textContent = t('Version {v}', { v: about.version }) + (local ? t(' · local test server') : '');
  }

  function writeChecked() {
    const time = new Date(state.lastCheck).toLocaleTimeString(i18n.lang === 'ru' ? 'ru-RU' : undefined,
      { hour: '2-digit', minute: '2-digit' });
    $('checked').textContent = t('Checked {time}', { time });
  }

  function applyLanguage() {
    document.documentElement.lang = i18n.lang;
    for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
    for (const el of document.querySelectorAll('[data-i18n-title]')) {
      el.title = t(el.dataset.i18nTitle);
      if (el.hasAttribute('aria-label')) el.setAttribute('aria-label', el.title);
    }
    for (const el of document.querySelectorAll('[data-i18n-label]')) el.setAttribute('aria-label', t(el.dataset.i18nLabel));
    for (const el of document.querySelectorAll('[data-i18n-placeholder]')) el.placeholder = t(el.dataset.i18nPlaceholder);
    drawResend();
    $('lang').textContent = i18n.lang === 'ru' ? 'English' : 'Русский';
    writeFooter();
    if (state.lastCheck) writeChecked();
    drawOffline();
    showAppUpdate();
    if (state.list.length) render();
  }

  // ---- Sign-in ----

  function drawSignIn() {
    show($('account'), false);
    show($('filters'), false);
    show($('products'), false);
    show($('signin'), true);
    show($('email-form'), true);
    show($('code-form'), false);
    $('signin-error').textContent = '';
    $('email').focus();
  }

  function resetSignInHint() {
    $('signin-hint').textContent = t(HINT);
  }

  function drawCodeForm(email) {
    show($('email-form'), false);
    show($('code-form'), true);
    $('signin-hint').textContent = t('We sent a code to {email}. It is valid for 10 minutes.', { email });
    $('code').value = '';
    $('code').focus();
  }

  // "Send code again" waits its countdown, shown on it.
  function drawResend() {
    const button = $('resend');
    const left = state.resendLeft;
    setText(button, left > 0 ? t('Send code again ({s})', { s: left }) : t('Send code again'));
    setDisabled(button, left > 0 || state.resending);
  }

  // A wrong code is typed again from an empty field.
  function codeAgain() {
    $('code').value = '';
    $('code').focus();
  }

  function signInError(text) {
    $('signin-error').textContent = text;
  }

  const fieldValue = (id) => $(id).value.trim();

  // A form waits for the server with its button off, so that a second Enter
  // while the mail is on its way cannot send a second code.
  async function whileBusy(form, label, work) {
    const button = form.querySelector('button[type="submit"]');
    if (button.disabled) return;
    if (!form.checkValidity()) {
      explainInvalid(form);
      return;
    }
    const text = button.textContent;
    button.disabled = true;
    button.textContent = t(label);
    try {
      await work();
    } finally {
      button.disabled = false;
      button.textContent = text;
    }
  }

  // The browser's own bubble does not speak the window's language: the forms say it
  // on the page's error line instead.
  function explainInvalid(form) {
    const field = form.querySelector('input:invalid');
    if (!field) return;
    signInError(t(field.id === 'email' ? 'Enter your e-mail address, like you@example.com'
      : 'Enter the 6-digit code from the e-mail'));
    field.focus();
  }

  // ---- Products view ----

  function drawProducts(email) {
    show($('signin'), false);
    show($('products'), true);
    show($('filters'), true);
    show($('account'), true);
    $('account-email').textContent = email == null ? '' : String(email);
  }

  // Over the list while it is the kept one; made the first time it is needed. The
  // reason the server was not reached shows as its tooltip.
  let offlineDrawn = '';
  function drawOffline() {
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
    const markup = offlineHtml(offline);
    if (markup.text !== offlineDrawn) {
      setHtml(el, markup);
      offlineDrawn = markup.text;
    }
    const reason = message(offline.reason);
    if (el.title !== reason) el.title = reason;
  }

  function spinCheck(on) {
    $('check-now').classList.toggle('turning', on);
  }

  // The counts and "Update all" follow the search. The row is one Tab stop: the
  // chosen filter; the arrow keys move between them.
  function drawFilters() {
    const found = searched(state);
    for (const button of $('segments').querySelectorAll('button[data-filter]')) {
      const entry = FILTERS.find((f) => f[0] === button.dataset.filter);
      if (!entry) continue;
      const count = found.filter(entry[2]).length;
      const on = entry[0] === state.filter;
      button.classList.toggle('on', on);
      button.setAttribute('aria-selected', String(on));
      button.tabIndex = on ? 0 : -1;
      const markup = segmentHtml(entry[1], count);
      if (button.innerHTML !== markup.text) setHtml(button, markup);
    }
    const waiting = found.filter(needsUpdate).length;
    const all = $('update-all');
    show(all, waiting > 0);
    setText(all, t('Update all ({n})', { n: waiting }));
    setDisabled(all, state.busy.size > 0 || state.queued.size > 0);
  }

  function listToTop() {
    document.querySelector('main').scrollTop = 0;
  }

  // A control of a card as it can be found again after a redraw: the card's product
  // id and the control's action (with its version or format).
  function focusKey(el) {
    if (!(el instanceof HTMLElement)) return null;
    const card = el.closest('#list .card');
    if (!card || !el.dataset.action) return null;
    let selector = `[data-action="${CSS.escape(el.dataset.action)}"]`;
    if (el.dataset.v !== undefined) selector += `[data-v="${CSS.escape(el.dataset.v)}"]`;
    if (el.dataset.format !== undefined) selector += `[data-format="${CSS.escape(el.dataset.format)}"]`;
    return { id: card.dataset.id, selector, inPanel: Boolean(el.closest('.panel')) };
  }

  // The same control if it is there again; else what took its place on the card: the
  // download's cancel, the main button, the panel's toggle. From inside the panel the
  // main button is never the next place: one more Enter would install.
  const FALLBACKS = ['[data-action="cancel"]', '[data-action="install"]', '[data-action="toggle"]'];
  const PANEL_FALLBACKS = ['[data-action="cancel"]', '[data-action="toggle"]'];
  function refocus(key) {
    const card = (cardsById.get(key.id) || [])[0];
    if (!card) return;
    for (const selector of [key.selector, ...(key.inPanel ? PANEL_FALLBACKS : FALLBACKS)]) {
      const el = card.querySelector(selector);
      if (el && !el.disabled) {
        el.focus({ preventScroll: true });
        return;
      }
    }
  }

  // Runs `draw` and gives the focus back to the control of the list that had it.
  function keepingFocus(within, draw) {
    const active = document.activeElement;
    const key = within.contains(active) ? focusKey(active) : null;
    draw();
    if (key && !within.contains(document.activeElement)) refocus(key);
  }

  // A list seen from its top makes at most FIRST_CARDS new cards at once, which fill
  // the first screens, and the rest MORE_CARDS in each frame after: a long new
  // catalogue shows in the first frame. Cards already made are never held back, and
  // a scrolled list is drawn whole: cutting it short would move what is on screen.
  const FIRST_CARDS = 40;
  const MORE_CARDS = 60;
  let moreCards = 0; // the frame that draws the next cards, while some wait
  let cardsById = new Map(); // product id → its cards, as last drawn
  function render(budget) {
    const top = document.querySelector('main').scrollTop === 0;
    cancelAnimationFrame(moreCards);
    moreCards = 0;
    drawFilters();
    const shown = shownProducts(state);
    const listEl = $('list');
    let cut = false;
    keepingFocus(listEl, () => {
      cut = drawList(listEl, shown, budget || (top ? FIRST_CARDS : Infinity));
      const first = new Map();
      for (const p of state.list) if (!first.has(String(p.id))) first.set(String(p.id), p);
      for (const id of cardsById.keys()) drawPill(id, first.get(id) || null);
    });
    // The next cards are made at the start of the frame after the one that shows these.
    if (cut) moreCards = requestAnimationFrame(() => (moreCards = requestAnimationFrame(() => render(MORE_CARDS))));
    show($('empty'), shown.length === 0);
    // Once, when the first frame that shows products has been drawn (bench/window_bench.mjs times start-up by it).
    if (shown.length > 0 && !performance.getEntriesByName('list-drawn').length) {
      requestAnimationFrame(() => setTimeout(() => performance.getEntriesByName('list-drawn').length || performance.mark('list-drawn')));
    }
  }

  // The list: each section a list of its own, named by its heading (a heading may
  // not stand among the items of a list), then the tail. Made with as few changes to
  // the document as it takes: a card whose markup is the same as when it was made
  // stays the node it is (drawPill brings its pill and status up to date), the new
  // ones are parsed together, and the sections keep their headings and lists. A new
  // catalogue draws every card anew: cards are kept only while the list they were
  // made from is the one shown. At most `budget` new cards are made: the list then
  // ends before the first card that would be one more, and the answer is true.
  let cardsByMarkup = new Map(); // a card's markup, without its pill → its nodes
  let cardsFrom = null; // the state.list they were made from
  const EMPTY_SLOT = '<div class="action"></div>';
  const EAGER_PICTURES = 24;
  function drawList(listEl, shown, budget) {
    const spare = cardsFrom === state.list ? cardsByMarkup : new Map();
    cardsByMarkup = new Map();
    cardsFrom = state.list;
    const made = [];
    const laid = [];
    let cut = false;
    for (const [name, items] of sectionsOf(shown)) {
      const entries = [];
      for (const p of items) {
        const key = cardHtml(p, state).text;
        const nodes = spare.get(key);
        const entry = { p, key, node: nodes && nodes.length ? nodes.shift() : null };
        if (!entry.node) {
          if (made.length >= budget) {
            cut = true;
            break;
          }
          entry.fresh = true;
          made.push(entry);
        }
        entries.push(entry);
      }
      if (entries.length) laid.push([name, entries]);
      if (cut) break;
    }
    if (made.length) {
      const pills = made.map((e) => pillHtml(e.p, state).text);
      // Each new card's pill goes inside its empty action slot, before the slot's end tag.
      const at = (e) => e.key.indexOf(EMPTY_SLOT) + EMPTY_SLOT.length - '</div>'.length;
      const markup = made.map((e, i) => e.key.slice(0, at(e)) + pills[i] + e.key.slice(at(e))).join('');
      const nodes = [...nodesOf(raw(markup)).children];
      made.forEach((e, i) => {
        e.node = nodes[i];
        pillsDrawn.set(e.node.querySelector('.action'), pills[i]);
      });
      // A long list fetches the pictures far below the first screens only as they come near.
      let place = 0;
      for (const [, entries] of laid) {
        for (const e of entries) {
          if (place++ >= EAGER_PICTURES && e.fresh) e.node.querySelector('.frame img').loading = 'lazy';
        }
      }
    }

    cardsById = new Map();
    let kids = listEl.children;
    laid.forEach(([name, entries], i) => {
      let heading = kids[2 * i];
      let box = kids[2 * i + 1];
      if (!heading || heading.id !== 'group-' + i || !box || !box.classList.contains('cards')) {
        const pair = nodesOf(html`<h2 class="group" id="group-${i}"></h2>
          <div class="cards" role="list" aria-labelledby="group-${i}"></div>`);
        [heading, box] = pair.children;
        listEl.insertBefore(pair, kids[2 * i] || null);
      }
      setText(heading, tr(name));
      const cards = box.children;
      // Mostly new cards: one replacement costs less than a move for each.
      const moved = entries.filter((e) => e.node.parentNode !== box).length;
      if (moved * 4 > entries.length) box.replaceChildren(...entries.map((e) => e.node));
      entries.forEach((e, j) => {
        if (cards[j] !== e.node) box.insertBefore(e.node, cards[j] || null);
        if (cardsByMarkup.has(e.key)) cardsByMarkup.get(e.key).push(e.node);
        else cardsByMarkup.set(e.key, [e.node]);
        const id = String(e.p.id);
        if (cardsById.has(id)) cardsById.get(id).push(e.node);
        else cardsById.set(id, [e.node]);
      });
      while (cards.length > entries.length) cards[cards.length - 1].remove();
    });
    kids = listEl.children;
    const rest = 2 * laid.length;
    const tail = kids[kids.length - 1];
    if (kids.length === rest + 1 && tail.className === 'tail') return cut;
    while (kids.length > rest) kids[rest].remove();
    listEl.appendChild(nodesOf(html`<div class="tail"></div>`));
    return cut;
  }

  // A card's main button or progress pill. While a download runs only its width
  // and figure change, in place.
  const pillsDrawn = new WeakMap(); // action slot → the markup it shows
  function drawPill(id, known) {
    const cards = cardsById.get(String(id)) || [];
    const key = String(id);
    const p = known !== undefined ? known : cards.length ? state.list.find((q) => String(q.id) === key) : null;
    if (!p) return;
    const markup = pillHtml(p, state);
    for (const card of cards) {
      drawStatus(card, p);
      const slot = card.querySelector('.action');
      if (pillsDrawn.get(slot) !== markup.text) {
        const fill = slot.querySelector('.fill');
        const figure = slot.querySelector('.pct');
        if (fill && figure && state.busy.get(p.id) === 'install') {
          const pct = percentOf(state, p.id) + '%';
          fill.style.width = pct;
          figure.textContent = pct;
        } else {
          keepingFocus(slot, () => setHtml(slot, markup));
        }
        pillsDrawn.set(slot, markup.text);
      }
      // After the pill: a focus leaving the picture's button may go to its Cancel.
      drawZoom(card, state.busy.has(p.id));
    }
  }

  // The picture's button is off while the product is busy, in place: the card stays
  // the node it is. The focus it had goes where a new card would have given it.
  function drawZoom(card, busy) {
    const zoom = card.querySelector('.zoom');
    if (zoom.disabled === busy) return;
    const had = document.activeElement === zoom;
    zoom.disabled = busy;
    if (had) refocus({ id: card.dataset.id, selector: '[data-action="zoom"]', inPanel: false });
  }

  // The card's status line, in place: while a download runs it tells its amount and speed.
  function drawStatus(card, p) {
    const status = statusOf(p, state);
    let el = card.querySelector('.text > .status');
    if (!status) {
      if (el) el.remove();
      return;
    }
    if (!el) {
      el = document.createElement('div');
      card.querySelector('.text').appendChild(el);
    }
    const cls = 'status' + (status.cls ? ' ' + status.cls : '');
    if (el.className !== cls) el.className = cls;
    setText(el, status.text);
  }

  function scrollToCard(id) {
    const card = (cardsById.get(String(id)) || [])[0];
    if (card) card.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }

  // ---- Manager update bar ----

  function drawAppButton() {
    setText($('app-download'), appButtonText(state));
  }

  let barHtml = '';
  function showAppUpdate() {
    const bar = $('app-update');
    const release = state.appUpdate;
    show(bar, Boolean(release) && !state.appLater);
    if (!release) return;
    const markup = appUpdateHtml(release, state);
    if (markup.text !== barHtml) {
      setHtml($('app-update-text'), markup);
      barHtml = markup.text;
    }
    const notes = release.notes == null ? '' : String(release.notes);
    if (bar.title !== notes) bar.title = notes;
    setDisabled($('app-later'), state.updating);
    setDisabled($('app-download'), state.updating);
    show($('app-download'), !packaged(state));
    show($('app-cancel'), state.updating);
    drawAppButton();
  }

  // ---- The picture viewer ----

  // Over the whole window (action "zoom"). Picture 1 ships with the page;
  // pictures 2 to 8 are used when present, so they are probed in the background
  // and join the order as they arrive.
  function showShot(p) {
    const id = encodeURIComponent(p.id);
    const sources = new Map([[1, 'shots/' + id + '.jpg']]);
    let known = [1];
    let current = 1;
    let replaced = false;
    let open = true;

    const overlay = document.createElement('div');
    overlay.className = 'shot';
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.setAttribute('aria-label', String(p.name == null ? '' : p.name));
    setHtml(overlay, shotHtml(p));
    const img = overlay.querySelector('img');
    const caption = overlay.querySelector('figcaption');
    const prev = overlay.querySelector('.prev');
    const next = overlay.querySelector('.next');

    function draw(load) {
      const pos = known.indexOf(current);
      if (load) img.setAttribute('src', sources.get(current));
      caption.textContent = String(p.name == null ? '' : p.name) +
        (known.length > 1 ? ' · ' + (pos + 1) + ' / ' + known.length : '');
      prev.hidden = known.length < 2;
      next.hidden = known.length < 2;
    }

    function step(by) {
      if (known.length < 2) return;
      const pos = known.indexOf(current);
      current = known[(pos + by + known.length) % known.length];
      draw(true);
    }

    function close() {
      if (!open) return;
      open = false;
      overlay.remove();
      window.removeEventListener('keydown', onKey, true);
      if (opener && opener.isConnected) opener.focus();
    }

    // Registered on the window ahead of the dialog's handler: the viewer lies on top.
    function onKey(e) {
      if (e.key === 'Escape') close();
      else if (e.key === 'ArrowRight') step(1);
      else if (e.key === 'ArrowLeft') step(-1);
      else return;
      e.preventDefault();
      e.stopPropagation();
    }

    // Only picture 1 is ever shown unprobed; when it is missing the card's
    // thumbnail stands in, once.
    img.addEventListener('error', () => {
      if (current !== 1 || replaced || img.getAttribute('src') !== sources.get(1)) return;
      replaced = true;
      sources.set(1, 'thumbs/' + id + '.jpg');
      img.setAttribute('src', sources.get(1));
    });

    overlay.addEventListener('click', (e) => {
      const nav = e.target.closest('.nav');
      if (nav) step(nav === prev ? -1 : 1);
      else if (e.target === img && known.length > 1) step(1);
      else close();
    });

    const opener = document.activeElement;
    document.body.appendChild(overlay);
    window.addEventListener('keydown', onKey, true);
    draw(true);
    overlay.tabIndex = -1;
    overlay.focus();

    for (let k = 2; k <= 8; k++) {
      const src = 'shots/' + id + '-' + k + '.jpg';
      const probe = new Image();
      probe.onload = () => {
        if (!open) return;
        sources.set(k, src);
        known = [...known, k].sort((a, b) => a - b);
        draw(false);
      };
      probe.src = src;
    }
  }

  // ---- Wiring ----

  function bind() {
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
    $('app-cancel').addEventListener('click', () => invoke('cancel_app_update').catch(() => {}));
    $('check-now').addEventListener('click', () => refresh(true));
    $('update-all').addEventListener('click', updateAll);
    $('app-later').addEventListener('click', appLaterClicked);
    $('app-download').addEventListener('click', appDownloadClicked);
    $('lang').addEventListener('click', switchLanguage);
    $('segments').addEventListener('click', (e) => {
      const button = e.target.closest('button[data-filter]');
      if (button) chooseFilter(button.dataset.filter);
    });
    $('segments').addEventListener('keydown', segmentKey);
    $('search').addEventListener('input', (e) => searchFor(e.currentTarget.value));
    $('search').addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !e.currentTarget.value) return;
      e.preventDefault();
      e.stopPropagation();
      e.currentTarget.value = '';
      searchFor('');
    });
    document.addEventListener('keydown', pageKey);

    const listEl = $('list');
    listEl.addEventListener('click', (e) => {
      const card = e.target.closest('.card');
      if (!card || !listEl.contains(card)) return;
      const p = productOf(state, card.dataset.id);
      if (!p) return;
      const button = e.target.closest('button');
      if (button && card.contains(button)) {
        if (!button.disabled && button.dataset.action) onCardAction(p, button.dataset.action, button.dataset);
        return;
      }
      if (e.target.closest('.panel')) return;
      toggle(p);
    });
    // A missing picture keeps its frame; error events do not bubble, so catch them on the way down.
    listEl.addEventListener('error', (e) => {
      if (e.target instanceof HTMLImageElement) e.target.style.visibility = 'hidden';
    }, true);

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

  // ======== Actions ========

  function switchLanguage() {
    i18n.lang = i18n.lang === 'ru' ? 'en' : 'ru';
    applyLanguage();
  }

  function chooseFilter(name) {
    const moved = state.filter !== name;
    state.filter = name;
    render();
    if (moved) listToTop();
  }

  function searchFor(text) {
    if (state.search === text) return;
    state.search = text;
    render();
    listToTop();
  }

  // The filter row as one group: the arrows, Home and End choose the next filter.
  function segmentKey(e) {
    const order = FILTERS.map((f) => f[0]);
    const at = order.indexOf(state.filter);
    const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: order.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const name = order[(to + order.length) % order.length];
    chooseFilter(name);
    $('segments').querySelector(`button[data-filter="${name}"]`).focus();
  }

  // Keys of the whole page. A dialog or the picture viewer takes its keys first.
  function pageKey(e) {
    if (e.defaultPrevented || dialogOpen() || document.querySelector('.shot')) return;
    const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement;
    const ctrl = (e.ctrlKey || e.metaKey) && !e.altKey;
    const products = state.signedIn && !$('filters').hidden;
    if (e.key === 'F5' || (ctrl && (e.key === 'r' || e.key === 'R'))) {
      e.preventDefault(); // never a reload of the page itself
      if (products) refresh(true);
    } else if (products && ((ctrl && (e.key === 'f' || e.key === 'F')) || (e.key === '/' && !typing && !ctrl))) {
      e.preventDefault();
      $('search').focus();
      $('search').select();
    } else if (e.key === 'Escape' && state.openId !== null) {
      const p = productOf(state, state.openId);
      e.preventDefault();
      if (p) toggle(p);
      else closePanel();
      const toggleButton = p && (cardsById.get(p.id) || [])[0]?.querySelector('[data-action="toggle"]');
      if (toggleButton) toggleButton.focus({ preventScroll: true });
    }
  }

  function closePanel() {
    state.openId = null;
    render();
  }

  async function openSite(page) {
    try {
      await invoke('open_site', { page, lang: i18n.lang });
    } catch (err) {
      toast(message(err), true);
    }
  }

  // ---- Sign-in ----

  function showSignIn() {
    state.signedIn = false;
    drawSignIn();
  }

  function anotherEmail() {
    resetSignInHint();
    showSignIn();
  }

  async function sendCode() {
    const email = fieldValue('email');
    signInError('');
    try {
      await invoke('send_code', { email });
    } catch (err) {
      signInError(message(err));
      return;
    }
    state.codeEmail = email;
    drawCodeForm(email);
    startResendCountdown();
  }

  let resendTimer = null;
  function startResendCountdown() {
    clearInterval(resendTimer);
    state.resendLeft = RESEND_AFTER_S;
    drawResend();
    resendTimer = setInterval(() => {
      state.resendLeft = Math.max(0, state.resendLeft - 1);
      if (state.resendLeft === 0) {
        clearInterval(resendTimer);
        resendTimer = null;
      }
      drawResend();
    }, 1000);
  }

  async function resendCode() {
    if (state.resendLeft > 0 || state.resending || !state.codeEmail) return;
    state.resending = true;
    drawResend();
    signInError('');
    try {
      await invoke('send_code', { email: state.codeEmail });
      $('signin-hint').textContent = t('We sent a new code to {email}.', { email: state.codeEmail });
      startResendCountdown();
      codeAgain();
    } catch (err) {
      signInError(message(err));
    } finally {
      state.resending = false;
      drawResend();
    }
  }

  async function signIn() {
    signInError('');
    let email;
    try {
      email = await invoke('sign_in', { email: state.codeEmail, code: fieldValue('code') });
    } catch (err) {
      signInError(message(err));
      codeAgain();
      return;
    }
    clearInterval(resendTimer);
    resendTimer = null;
    showProducts(email);
  }

  async function signOut() {
    if (!(await ask(t(SIGN_OUT_QUESTION), t('Sign out'), true))) return;
    try {
      await invoke('sign_out');
    } catch (err) {
      return;
    }
    showSignIn();
  }

  // ---- Products and fetching ----

  function showProducts(email) {
    state.signedIn = true;
    drawProducts(email);
    refresh();
  }

  // One function serves every fetch: loud by default, quiet in the background. An
  // answer marked "offline" is the list the server sent last: it is drawn, but it is
  // no check, and a loud fetch says why the server was not reached, as for a failure.
  async function refresh(byHand, quiet) {
    if (!quiet) spinCheck(true);
    try {
      const answer = await invoke('products');
      const fresh = answer && Array.isArray(answer.products) ? answer.products : [];
      const offline = answer && answer.offline && typeof answer.offline === 'object' ? answer.offline : null;
      const changed = JSON.stringify(fresh) !== JSON.stringify(state.list);
      // The same catalogue keeps its records, and with them the cards drawn from them.
      if (changed) state.list = fresh;
      state.offline = offline;
      if (!offline) {
        state.lastCheck = Date.now();
        writeChecked();
      }
      drawOffline();
      if (changed || !quiet) render();
      if (offline) {
        if (!quiet) toast(message(offline.reason), true);
      } else if (byHand) {
        toast(t(state.list.some(needsUpdate) ? 'Updates are waiting' : 'Everything is up to date'));
      }
      checkApp();
    } catch (err) {
      const text = err == null ? '' : String(err);
      if (/sign in/i.test(text)) {
        toast(message(text), true);
        if (state.signedIn) showSignIn();
      } else if (!quiet) {
        toast(message(text), true);
      }
    } finally {
      if (!quiet) setTimeout(() => spinCheck(false), 400);
    }
  }

  function idle() {
    return state.signedIn && !pageHidden() && state.busy.size === 0 && !state.updating && !dialogOpen();
  }

  function backAtFront() {
    if (idle() && Date.now() - state.lastCheck > FRONT_AFTER_MS) refresh(false, true);
  }

  function installProgress(event) {
    const d = (event && event.payload) || {};
    const id = String(d.product);
    state.progress.set(id, d.total > 0 ? Math.min(1, Math.max(0, d.done / d.total)) : 0);
    const run = state.transfer.get(id);
    if (run && Number.isFinite(Number(d.done)) && Number.isFinite(Number(d.total))) {
      const now = performance.now();
      run.done = Number(d.done);
      run.total = Number(d.total);
      run.samples.push([now, run.done]);
      while (run.samples.length > 2 && now - run.samples[1][0] >= SPEED_WINDOW_MS) run.samples.shift();
    }
    drawPill(id);
  }

  // ---- A product's actions ----

  // Runs one action of a product and answers how it went: "done", "cancelled" or
  // the failure's text. `quiet` leaves the telling to the caller ("Update all").
  async function run(p, what, release, quiet) {
    state.busy.set(p.id, what);
    state.progress.set(p.id, 0);
    state.transfer.set(p.id, { done: 0, total: 0, samples: [] });
    render();
    try {
      if (what === 'install') {
        const notes = await invoke('install', { product: p.id, release });
        if (!quiet) toast(t('{name}: {notes}. Restart your DAW or rescan the plug-ins.', { name: p.name, notes: notesText(notes) }));
      } else {
        const notes = await invoke('uninstall', { product: p.id });
        toast(p.name + ': ' + (Array.isArray(notes) && notes.length ? notesText(notes) : t('nothing to remove')));
      }
      return 'done';
    } catch (err) {
      if (String(err) === CANCELLED) {
        if (!quiet) toast(t('Cancelled'));
        return CANCELLED;
      }
      const text = p.name + ': ' + message(err);
      if (!quiet) toast(text, true);
      return text;
    } finally {
      state.busy.delete(p.id);
      state.progress.delete(p.id);
      state.transfer.delete(p.id);
    }
  }

  async function cancelDownload(p) {
    try {
      await invoke('cancel_install', { product: p.id });
    } catch (err) {
      toast(message(err), true);
    }
  }

  async function act(p, what, release) {
    if (state.busy.has(p.id)) return;
    if (what === 'uninstall') {
      const question = t('Uninstall {name} from this computer? Your projects keep their settings.', { name: p.name });
      if (!(await ask(question, t('Uninstall'), true))) return;
      if (state.busy.has(p.id)) return;
    }
    await run(p, what, release);
    await refresh();
  }

  // The updates the search leaves, one after another: the waiting ones say so, and
  // one message at the end tells how it went, with every failure's reason.
  async function updateAll() {
    if (state.busy.size > 0 || state.queued.size > 0) return;
    const todo = searched(state).filter(needsUpdate);
    for (const p of todo) state.queued.add(p.id);
    let updated = 0;
    let cancelled = 0;
    const failures = [];
    for (const p of todo) {
      state.queued.delete(p.id);
      if (state.busy.has(p.id)) continue;
      const outcome = await run(p, 'install', p.latest, true);
      if (outcome === 'done') updated += 1;
      else if (outcome === CANCELLED) cancelled += 1;
      else failures.push(outcome);
    }
    state.queued.clear();
    const parts = [t('{n} updated', { n: updated })];
    if (failures.length) parts.push(t('{n} failed', { n: failures.length }));
    if (cancelled) parts.push(t('{n} cancelled', { n: cancelled }));
    toast([parts.join(', '), ...failures].join('\n'), failures.length > 0);
    await refresh();
  }

  // An opened panel takes the focus to its toggle, so that Tab goes on into it.
  function toggle(p) {
    const opening = state.openId !== p.id;
    state.openId = opening ? p.id : null;
    render();
    if (!opening) return;
    const card = (cardsById.get(p.id) || [])[0];
    if (card && !card.contains(document.activeElement)) card.querySelector('[data-action="toggle"]')?.focus({ preventScroll: true });
    countPrefs(p);
    findPlaces(p);
    scrollToCard(p.id);
  }

  // Where the installed bundles are and what they take; nothing shown when the
  // native side cannot tell.
  async function findPlaces(p) {
    let places = null;
    try {
      places = await invoke('bundle_places', { product: p.id });
    } catch (err) {
      places = null;
    }
    if (places && typeof places === 'object') state.places.set(p.id, places);
    else state.places.delete(p.id);
    if (state.openId === p.id) render();
  }

  async function reveal(p, format) {
    try {
      await invoke('reveal', { product: p.id, format });
    } catch (err) {
      toast(p.name + ': ' + message(err), true);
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
    state.prefsCount.set(p.id, count);
    if (state.openId === p.id) render();
  }

  // Deleting a product's presets and preference files (action "prefs"). The
  // product is not marked busy: nothing here touches the plug-in itself.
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
      toast(p.name + ': ' + message(err), true);
    }
    countPrefs(p);
  }

  function onCardAction(p, action, data) {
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
    state.appUpdate = release || null;
    let answer = false;
    try {
      answer = (await invoke('can_self_update')) === true;
    } catch (err) {
      answer = false;
    }
    // After a failed in-place update the bar offers the download for good.
    state.canSelf = answer && !state.selfFailed;
    showAppUpdate();
  }

  function appLaterClicked() {
    state.appLater = true;
    showAppUpdate();
  }

  async function appDownloadClicked() {
    if (state.updating || !state.appUpdate || packaged(state)) return;
    if (inPlace(state)) {
      state.updating = true;
      state.updatePct = null;
      showAppUpdate();
      try {
        await invoke('self_update');
        return; // the application quits and its new copy opens
      } catch (err) {
        state.updating = false;
        if (String(err) === CANCELLED) {
          showAppUpdate();
          toast(t('Cancelled'));
          return;
        }
        state.selfFailed = true;
        state.canSelf = false;
        showAppUpdate();
        toast(message(err), true);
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
      toast(message(err), true);
    }
  }

  function appUpdateProgress(event) {
    const d = (event && event.payload) || {};
    if (!state.updating || !(d.total > 0)) return;
    state.updatePct = Math.round(Math.min(1, Math.max(0, d.done / d.total)) * 100);
    drawAppButton();
  }

  // ======== Start ========

  async function start() {
    try {
      state.about = await invoke('state');
      applyLanguage();
      checkApp();
      if (state.about && state.about.signed_in) showProducts(state.about.email);
      else showSignIn();
    } catch (err) {
      applyLanguage();
      toast(message(err), true);
    }
  }

  bind();
  start();
})();
