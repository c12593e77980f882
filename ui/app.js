// The window's main script: start-up, sign-in, the catalogue and its cards.
// Every value from the server, the native side or the user reaches the document
// through esc() or textContent.
(function () {
  'use strict';

  const i18n = window.zqmI18n;
  const t = i18n.t;
  const message = i18n.message;

  // Inside the application the shell offers the commands; in a plain browser the stand-in does.
  const bridge = window.zqmShell || window.zqmMock;
  const invoke = (name, args) => bridge.invoke(name, args || {});
  const listen = (event, handler) => bridge.listen(event, handler);

  const $ = (id) => document.getElementById(id);

  const HINT = 'No password needed: we send a 6-digit code to your e-mail.';
  const SIGN_OUT_QUESTION = 'Sign out? The plug-ins installed on this computer stay where they are.';
  const PANEL_HINT = 'Versions and what is on this computer';
  const PREFS_LINE = 'These items are deleted for good; the plug-in itself stays.';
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

  const ICON_ATTRS = 'viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" ' +
    'stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"';
  const ICON_CHEVRON = '<svg class="icon" ' + ICON_ATTRS + '><path d="M6 9l6 6 6-6"/></svg>';
  const ICON_ZOOM = '<svg class="icon" ' + ICON_ATTRS + '><circle cx="11" cy="11" r="7.5"/>' +
    '<path d="M21 21l-4.6-4.6M11 8v6M8 11h6"/></svg>';
  const ICON_LEFT = '<svg class="icon" ' + ICON_ATTRS + '><path d="M15 18l-6-6 6-6"/></svg>';
  const ICON_RIGHT = '<svg class="icon" ' + ICON_ATTRS + '><path d="M9 18l6-6-6-6"/></svg>';

  // Page state, held for the life of the page.
  const busy = new Map(); // product id → "install" | "uninstall"
  const progress = new Map(); // product id → 0..1
  const prefsCount = new Map(); // product id → number of preference files
  let list = [];
  let codeEmail = '';
  let lastCheck = 0;
  let signedIn = false;
  let openId = null;
  let about = null;
  let filter = 'all';
  let appUpdate = null;
  let appLater = false;
  let canSelf = false;
  let updating = false;
  let updatePct = null; // the in-place update's download, in percent, once known
  let selfFailed = false;

  // ---- Helpers ----

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function esc(value) {
    return value == null ? '' : String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  // Texts from outside (descriptions, categories) are translated only when the
  // table knows them whole: placeholder and "#" rules never apply to them.
  const knownKeys = new Set(i18n.keys());
  function tr(text) {
    const s = text == null ? '' : String(text);
    return knownKeys.has(s) ? t(s) : s;
  }

  // Writes only what differs, so that a background fetch with no news leaves the
  // document as it is.
  function show(el, on) {
    if (el.hidden === on) el.hidden = !on;
  }

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  let toastTimer = null;
  function toast(text, bad) {
    const el = $('toast');
    el.textContent = text;
    el.className = bad ? 'toast bad' : 'toast';
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.hidden = true;
      toastTimer = null;
    }, bad ? 6000 : 3500);
  }

  let closeDialog = null;
  function dialog(options) {
    const o = options || {};
    // A question still on screen is answered "no" rather than left hanging.
    if (closeDialog) closeDialog(false);
    const modal = $('modal');
    const title = $('modal-title');
    const body = $('modal-body');
    const yes = $('modal-yes');
    const no = $('modal-no');
    title.textContent = o.title || '';
    show(title, Boolean(o.title));
    body.innerHTML = o.html || '';
    yes.textContent = o.yes == null ? t('OK') : o.yes;
    if (o.no !== null) no.textContent = o.no === undefined ? t('Cancel') : o.no;
    show(no, o.no !== null);
    show(modal, true);
    (body.querySelector('input') || yes).focus();

    return new Promise((resolve) => {
      const onYes = () => done(true);
      const onNo = () => done(false);
      const onKey = (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          done(false);
        } else if (e.key === 'Enter' && e.target instanceof HTMLInputElement && modal.contains(e.target)) {
          e.preventDefault();
          done(true);
        }
      };
      function done(answer) {
        show(modal, false);
        yes.removeEventListener('click', onYes);
        no.removeEventListener('click', onNo);
        document.removeEventListener('keydown', onKey, true);
        closeDialog = null;
        resolve(answer);
      }
      yes.addEventListener('click', onYes);
      no.addEventListener('click', onNo);
      document.addEventListener('keydown', onKey, true);
      closeDialog = done;
    });
  }

  function ask(text, yes) {
    return dialog({ html: '<p>' + esc(text) + '</p>', yes, no: t('Cancel') });
  }

  // ---- Versions and sizes ----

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

  // ---- Language ----

  function writeFooter() {
    if (!about) return;
    $('computer').textContent = t('This computer: {name}', { name: about.computer });
    const server = String(about.server == null ? '' : about.server);
    const local = server.includes('127.0.0.1') || server.includes('localhost');
    $('version').textContent = t('Version {v}', { v: about.version }) + (local ? t(' · local test server') : '');
  }

  function writeChecked() {
    const time = new Date(lastCheck).toLocaleTimeString(i18n.lang === 'ru' ? 'ru-RU' : undefined,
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
    $('lang').textContent = i18n.lang === 'ru' ? 'English' : 'Русский';
    writeFooter();
    if (lastCheck) writeChecked();
    showAppUpdate();
    if (list.length) render();
  }

  // ---- Sign-in ----

  function showSignIn() {
    signedIn = false;
    show($('account'), false);
    show($('filters'), false);
    show($('products'), false);
    show($('signin'), true);
    show($('email-form'), true);
    show($('code-form'), false);
    $('signin-error').textContent = '';
    $('email').focus();
  }

  // A form waits for the server with its button off, so that a second Enter
  // while the mail is on its way cannot send a second code.
  async function whileBusy(form, label, work) {
    const button = form.querySelector('button[type="submit"]');
    if (button.disabled) return;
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

  async function sendCode() {
    const email = $('email').value.trim();
    $('signin-error').textContent = '';
    try {
      await invoke('send_code', { email });
    } catch (err) {
      $('signin-error').textContent = message(err);
      return;
    }
    codeEmail = email;
    show($('email-form'), false);
    show($('code-form'), true);
    $('signin-hint').textContent = t('We sent a code to {email}. It is valid for 10 minutes.', { email });
    $('code').value = '';
    $('code').focus();
  }

  async function signIn() {
    $('signin-error').textContent = '';
    let email;
    try {
      email = await invoke('sign_in', { email: codeEmail, code: $('code').value.trim() });
    } catch (err) {
      $('signin-error').textContent = message(err);
      return;
    }
    showProducts(email);
  }

  async function signOut() {
    if (!(await ask(t(SIGN_OUT_QUESTION), t('Sign out')))) return;
    try {
      await invoke('sign_out');
    } catch (err) {
      return;
    }
    showSignIn();
  }

  // ---- Products view and fetching ----

  function showProducts(email) {
    signedIn = true;
    show($('signin'), false);
    show($('products'), true);
    show($('filters'), true);
    show($('account'), true);
    $('account-email').textContent = email == null ? '' : String(email);
    refresh();
  }

  // One function serves every fetch: loud by default, quiet in the background.
  async function refresh(byHand, quiet) {
    const button = $('check-now');
    if (!quiet) button.classList.add('turning');
    try {
      const answer = await invoke('products');
      const fresh = answer && Array.isArray(answer.products) ? answer.products : [];
      const changed = JSON.stringify(fresh) !== JSON.stringify(list);
      list = fresh;
      lastCheck = Date.now();
      writeChecked();
      if (changed || !quiet) render();
      if (byHand) toast(t(list.some(needsUpdate) ? 'Updates are waiting' : 'Everything is up to date'));
      checkApp();
    } catch (err) {
      const text = err == null ? '' : String(err);
      if (/sign in/i.test(text)) {
        toast(message(text), true);
        if (signedIn) showSignIn();
      } else if (!quiet) {
        toast(message(text), true);
      }
    } finally {
      if (!quiet) setTimeout(() => button.classList.remove('turning'), 400);
    }
  }

  function idle() {
    return signedIn && document.visibilityState !== 'hidden' && busy.size === 0 && !updating && $('modal').hidden;
  }

  function backAtFront() {
    if (idle() && Date.now() - lastCheck > FRONT_AFTER_MS) refresh(false, true);
  }

  // ---- The list ----

  function statusOf(p) {
    const v = installedVersion(p);
    if (v === 'dev') return { text: t('Development build'), cls: '' };
    if (needsUpdate(p)) return { text: t('Update available: {v}', { v: p.latest.version }), cls: 'gold' };
    if (v !== null) return null;
    return { text: t(p.latest ? 'Not installed' : 'Coming soon'), cls: '' };
  }

  function mainAction(p) {
    if (busy.has(p.id)) {
      if (busy.get(p.id) !== 'install') return '<div class="pill working"><span class="label">' + esc(t('One moment…')) + '</span></div>';
      const pct = Math.round((progress.get(p.id) || 0) * 100);
      return '<div class="pill working"><span class="fill" style="width:' + pct + '%"></span>' +
        '<span class="label">' + esc(t('Installing')) + ' <b class="pct">' + pct + '%</b></span></div>';
    }
    const v = installedVersion(p);
    if (v === null && p.latest) return '<button type="button" class="pill" data-action="install">' + esc(t('Install')) + '</button>';
    if (v === null) return '<button type="button" class="pill" disabled>' + esc(t('Coming soon')) + '</button>';
    if (v === 'dev') return '<span class="done dev">' + esc(t('DEV BUILD')) + '</span>';
    if (needsUpdate(p)) return '<button type="button" class="pill" data-action="install">' + esc(t('Update')) + '</button>';
    return '<span class="done">' + esc(t('INSTALLED')) + '</span>';
  }

  // Publication date in the window's language; nothing for an unknown date.
  function fmtDate(created) {
    const seconds = Number(created);
    if (!seconds) return '';
    return new Date(seconds * 1000).toLocaleDateString(i18n.lang === 'ru' ? 'ru-RU' : 'en-GB',
      { day: 'numeric', month: 'short', year: 'numeric' });
  }

  // One line per published release, newest first, each with its own button.
  function versionsPane(p) {
    const history = byVersion(p.history);
    let html = '<div class="pane versions"><h4>' + esc(t('Versions')) + '</h4>';
    if (!history.length) return html + '<p class="quiet">' + esc(t('Nothing published yet.')) + '</p></div>';
    const v = installedVersion(p);
    const real = v !== null && v !== 'dev';
    const linked = v === 'dev';
    const off = busy.has(p.id) || linked ? ' disabled' : '';
    const tip = linked ? ' title="' + esc(t('A development build is linked here')) + '"' : '';
    html += '<ol class="releases">';
    history.forEach((r, i) => {
      const version = r.version == null ? '' : String(r.version);
      // Equal by the version order is not enough: 1.2 is not the release 1.2.0.
      const here = real && version === v;
      const label = here ? 'Reinstall' : !real ? 'Install' : newer(version, v) ? 'Update' : 'Roll back';
      const cls = here ? 'here' : i === 0 ? 'newest' : '';
      const when = fmtDate(r.created);
      html += '<li' + (cls ? ' class="' + cls + '"' : '') + '><div class="rel"><b>' + esc(version) + '</b>' +
        (when ? '<span class="when">' + esc(when) + '</span>' : '') +
        (i === 0 ? '<span class="tag newest">' + esc(t('newest')) + '</span>' : '') +
        (here ? '<span class="tag here">' + esc(t('installed')) + '</span>' : '') +
        '<button type="button" class="mini" data-action="release" data-v="' + esc(version) + '"' + tip + off + '>' +
        esc(t(label)) + '</button></div>' +
        (r.notes ? '<div class="notes">' + esc(r.notes) + '</div>' : '') + '</li>';
    });
    return html + '</ol></div>';
  }

  function formatEntry(version) {
    if (version === 'dev') return '<dd class="dim">' + esc(t('development build')) + '</dd>';
    if (typeof version === 'string' && version !== '') return '<dd>v' + esc(version) + '</dd>';
    return '<dd class="dim">—</dd>';
  }

  function prefsEntry(p) {
    if (!prefsCount.has(p.id)) return '<dd>…</dd>';
    const n = prefsCount.get(p.id);
    return n === 0 ? '<dd>' + esc(t('none')) + '</dd>' : '<dd>' + esc(t('{n} {n|item|items}', { n })) + '</dd>';
  }

  // The installed formats, the presets count and the buttons that remove things.
  function herePane(p) {
    const inst = p.installed || {};
    const v = installedVersion(p);
    const isBusy = busy.has(p.id);
    const windows = Boolean(about && about.platform === 'windows');
    const noUninstall = isBusy || v === null || v === 'dev';
    const noPrefs = isBusy || prefsCount.get(p.id) === 0;
    return '<div class="pane here"><h4>' + esc(t('On this computer')) + '</h4>' +
      '<dl class="formats"><dt>VST3</dt>' + formatEntry(inst.vst3) +
      (windows ? '' : '<dt>AU</dt>' + formatEntry(inst.au)) +
      '<dt>' + esc(t('Presets & settings')) + '</dt>' + prefsEntry(p) + '</dl>' +
      '<div class="buttons">' +
      '<button type="button" class="text danger" data-action="uninstall"' + (noUninstall ? ' disabled' : '') + '>' +
      esc(t('Uninstall')) + '</button>' +
      '<button type="button" class="text" data-action="prefs"' + (noPrefs ? ' disabled' : '') + '>' +
      esc(t('Delete presets…')) + '</button>' +
      '</div></div>';
  }

  // The card's drawer: the versions and what is on this computer.
  function panelHtml(p) {
    return '<div class="panel">' + versionsPane(p) + herePane(p) + '</div>';
  }

  function cardHtml(p) {
    const open = openId === p.id;
    const isBusy = busy.has(p.id);
    const off = isBusy ? ' disabled' : '';
    const v = installedVersion(p);
    const real = v !== null && v !== 'dev';
    const shown = real ? v : p.latest ? p.latest.version : '';
    const status = statusOf(p);
    let html = '<div class="card' + (open ? ' open' : '') + '" role="listitem" data-id="' + esc(p.id) + '">';
    html += '<div class="frame"><img src="thumbs/' + esc(encodeURIComponent(p.id)) + '.jpg" alt="">' +
      '<button type="button" class="zoom" data-action="zoom" title="' + esc(t('Enlarge')) + '" aria-label="' +
      esc(t('Enlarge')) + '"' + off + '>' + ICON_ZOOM + '</button></div>';
    html += '<div class="text"><div class="line">' +
      (p.free === true ? '<span class="chip free">' + esc(t('FREE')) + '</span>' : '') +
      '<span class="desc">' + esc(tr(p.description)) + '</span></div>' +
      '<div class="name">' + esc(p.name) + '</div>' +
      (status ? '<div class="status' + (status.cls ? ' ' + status.cls : '') + '">' + esc(status.text) + '</div>' : '') +
      '</div>';
    html += '<div class="col ver' + (needsUpdate(p) ? ' new' : '') + '"' +
      (shown ? ' title="' + esc(t(real ? 'Installed' : 'Newest')) + '">v' + esc(shown) : '>') + '</div>';
    html += '<div class="col size">' + esc(p.latest ? fmtSize(p.latest.size) : '') + '</div>';
    html += '<div class="action">' + mainAction(p) + '</div>';
    html += '<button type="button" class="expand" data-action="toggle" aria-label="' + esc(t('Details')) +
      '" aria-expanded="' + open + '" title="' + esc(t(open ? 'Close' : PANEL_HINT)) + '">' + ICON_CHEVRON + '</button>';
    if (open) html += panelHtml(p);
    return html + '</div>';
  }

  function drawFilters() {
    for (const button of $('segments').querySelectorAll('button[data-filter]')) {
      const entry = FILTERS.find((f) => f[0] === button.dataset.filter);
      if (!entry) continue;
      const count = list.filter(entry[2]).length;
      button.classList.toggle('on', entry[0] === filter);
      button.setAttribute('aria-selected', String(entry[0] === filter));
      button.innerHTML = '<span data-i18n="' + esc(entry[1]) + '">' + esc(t(entry[1])) + '</span>' +
        '<span class="count">' + count + '</span>';
    }
    const waiting = list.filter(needsUpdate).length;
    const all = $('update-all');
    show(all, waiting > 0);
    all.textContent = t('Update all ({n})', { n: waiting });
    all.disabled = busy.size > 0;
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

  function render() {
    drawFilters();
    const test = (FILTERS.find((f) => f[0] === filter) || FILTERS[0])[2];
    const shown = list.filter(test);
    // Each section is a list of its own, named by its heading: a heading may not
    // stand among the items of a list.
    let html = '';
    for (const [i, [name, items]] of sectionsOf(shown).entries()) {
      html += '<h2 class="group" id="group-' + i + '">' + esc(tr(name)) + '</h2>' +
        '<div class="cards" role="list" aria-labelledby="group-' + i + '">' + items.map(cardHtml).join('') + '</div>';
    }
    $('list').innerHTML = html + '<div class="tail"></div>';
    show($('empty'), shown.length === 0);
    // Once, when the first frame that shows products has been drawn (bench/window_bench.mjs times start-up by it).
    if (shown.length > 0 && !performance.getEntriesByName('list-drawn').length) {
      requestAnimationFrame(() => setTimeout(() => performance.getEntriesByName('list-drawn').length || performance.mark('list-drawn')));
    }
  }

  function productOf(id) {
    return list.find((p) => p.id === id) || null;
  }

  function cardOf(id) {
    for (const card of $('list').querySelectorAll('.card')) if (card.dataset.id === id) return card;
    return null;
  }

  // ---- Actions ----

  function notesText(notes) {
    return (Array.isArray(notes) ? notes : []).map(message).join(', ');
  }

  async function run(p, what, release) {
    busy.set(p.id, what);
    progress.set(p.id, 0);
    render();
    try {
      if (what === 'install') {
        const notes = await invoke('install', { product: p.id, release });
        toast(t('{name}: {notes}. Restart your DAW or rescan the plug-ins.', { name: p.name, notes: notesText(notes) }));
      } else {
        const notes = await invoke('uninstall', { product: p.id });
        toast(p.name + ': ' + (Array.isArray(notes) && notes.length ? notesText(notes) : t('nothing to remove')));
      }
    } catch (err) {
      toast(p.name + ': ' + message(err), true);
    } finally {
      busy.delete(p.id);
      progress.delete(p.id);
    }
  }

  async function act(p, what, release) {
    if (busy.has(p.id)) return;
    if (what === 'uninstall') {
      const question = t('Uninstall {name} from this computer? Your projects keep their settings.', { name: p.name });
      if (!(await ask(question, t('Uninstall')))) return;
      if (busy.has(p.id)) return;
    }
    await run(p, what, release);
    await refresh();
  }

  async function updateAll() {
    if (busy.size > 0) return;
    for (const p of list.filter(needsUpdate)) {
      if (!busy.has(p.id)) await run(p, 'install', p.latest);
    }
    await refresh();
  }

  function toggle(p) {
    const opening = openId !== p.id;
    openId = opening ? p.id : null;
    render();
    if (!opening) return;
    countPrefs(p);
    const card = cardOf(p.id);
    if (card) card.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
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
    prefsCount.set(p.id, count);
    if (openId === p.id) render();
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
    const html = '<p>' + esc(t(PREFS_LINE)) + '</p><ul class="files">' +
      files.map((f) => '<li>' + esc(f) + '</li>').join('') + '</ul>';
    const title = t("Delete {name}'s presets and preferences?", { name: p.name });
    if (!(await dialog({ title, html, yes: t('Delete') }))) return;
    try {
      const gone = await invoke('delete_prefs', { product: p.id, name: p.name });
      const n = Array.isArray(gone) ? gone.length : 0;
      toast(t('{name}: {n} {n|item|items} deleted', { name: p.name, n }));
    } catch (err) {
      toast(p.name + ': ' + message(err), true);
    }
    countPrefs(p);
  }

  // The picture viewer over the whole window (action "zoom"). Picture 1 ships
  // with the page; pictures 2 to 8 are used when present, so they are probed in
  // the background and join the order as they arrive.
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
    overlay.innerHTML =
      '<button type="button" class="nav prev" aria-label="' + esc(t('Previous')) + '" title="' + esc(t('Previous')) +
      '" hidden>' + ICON_LEFT + '</button>' +
      '<figure><img alt="' + esc(p.name) + '"><figcaption></figcaption></figure>' +
      '<button type="button" class="nav next" aria-label="' + esc(t('Next')) + '" title="' + esc(t('Next')) +
      '" hidden>' + ICON_RIGHT + '</button>';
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

  function onCardAction(p, action, button) {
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
        const release = (p.history || []).find((r) => r.version === button.dataset.v);
        if (release) act(p, 'install', release);
        break;
      }
      case 'prefs':
        cleanPrefs(p);
        break;
      case 'uninstall':
        act(p, 'uninstall');
        break;
      default:
        break;
    }
  }

  // ---- Manager update bar ----

  async function checkApp() {
    let release;
    try {
      release = await invoke('app_update');
    } catch (err) {
      return; // offline: the next check tries again
    }
    appUpdate = release || null;
    let answer = false;
    try {
      answer = (await invoke('can_self_update')) === true;
    } catch (err) {
      answer = false;
    }
    // After a failed in-place update the bar offers the download for good.
    canSelf = answer && !selfFailed;
    showAppUpdate();
  }

  const inPlace = () => canSelf && Boolean(appUpdate && appUpdate.signature);

  function updatingText() {
    return updatePct === null ? t('Updating…') : t('Updating… {pct}%', { pct: updatePct });
  }

  let barHtml = '';
  function showAppUpdate() {
    const bar = $('app-update');
    show(bar, Boolean(appUpdate) && !appLater);
    if (!appUpdate) return;
    const notes = appUpdate.notes == null ? '' : String(appUpdate.notes);
    const html = '<b>' + esc(t('Vessik Plugins Manager {v} is out', { v: appUpdate.version })) + '</b>' +
      (notes ? '<span class="notes">' + esc(notes.split('\n')[0]) + '</span>' : '');
    if (html !== barHtml) {
      $('app-update-text').innerHTML = html;
      barHtml = html;
    }
    if (bar.title !== notes) bar.title = notes;
    setText($('app-download'), updating ? updatingText() : t(inPlace() ? 'Update now' : 'Download'));
  }

  function appLaterClicked() {
    appLater = true;
    showAppUpdate();
  }

  async function appDownloadClicked() {
    if (updating || !appUpdate) return;
    const later = $('app-later');
    const button = $('app-download');
    if (inPlace()) {
      updating = true;
      updatePct = null;
      later.disabled = true;
      button.disabled = true;
      setText(button, updatingText());
      try {
        await invoke('self_update');
        return; // the application quits and its new copy opens
      } catch (err) {
        updating = false;
        selfFailed = true;
        canSelf = false;
        later.disabled = false;
        button.disabled = false;
        showAppUpdate();
        toast(message(err), true);
      }
      return;
    }
    try {
      await invoke('download_app');
      toast(t(about && about.platform === 'windows'
        ? 'The new version downloads in your browser: open it and follow the installer.'
        : 'The new version downloads in your browser: open it and drag the app into Applications.'));
    } catch (err) {
      toast(message(err), true);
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
    $('other-email').addEventListener('click', () => {
      $('signin-hint').textContent = t(HINT);
      showSignIn();
    });
    $('sign-out').addEventListener('click', signOut);
    $('check-now').addEventListener('click', () => refresh(true));
    $('update-all').addEventListener('click', updateAll);
    $('app-later').addEventListener('click', appLaterClicked);
    $('app-download').addEventListener('click', appDownloadClicked);
    $('lang').addEventListener('click', () => {
      i18n.lang = i18n.lang === 'ru' ? 'en' : 'ru';
      applyLanguage();
    });
    $('segments').addEventListener('click', (e) => {
      const button = e.target.closest('button[data-filter]');
      if (!button) return;
      filter = button.dataset.filter;
      render();
    });

    const listEl = $('list');
    listEl.addEventListener('click', (e) => {
      const card = e.target.closest('.card');
      if (!card || !listEl.contains(card)) return;
      const p = productOf(card.dataset.id);
      if (!p) return;
      const button = e.target.closest('button');
      if (button && card.contains(button)) {
        if (!button.disabled && button.dataset.action) onCardAction(p, button.dataset.action, button);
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
      el.addEventListener('click', async () => {
        try {
          await invoke('open_site', { page: el.dataset.site, lang: i18n.lang });
        } catch (err) {
          toast(message(err), true);
        }
      });
    }

    listen('install-progress', (event) => {
      const d = (event && event.payload) || {};
      const id = String(d.product);
      const share = d.total > 0 ? Math.min(1, Math.max(0, d.done / d.total)) : 0;
      progress.set(id, share);
      const card = cardOf(id);
      if (!card) return;
      const pct = Math.round(share * 100) + '%';
      const fill = card.querySelector('.fill');
      const label = card.querySelector('.pct');
      if (fill) fill.style.width = pct;
      if (label) label.textContent = pct;
    });

    listen('app-update-progress', (event) => {
      const d = (event && event.payload) || {};
      if (!updating || !(d.total > 0)) return;
      updatePct = Math.round(Math.min(1, Math.max(0, d.done / d.total)) * 100);
      setText($('app-download'), updatingText());
    });

    setInterval(() => {
      if (idle()) refresh(false, true);
    }, REFRESH_EVERY_MS);
    window.addEventListener('focus', backAtFront);
    document.addEventListener('visibilitychange', backAtFront);
  }

  async function start() {
    try {
      about = await invoke('state');
      applyLanguage();
      checkApp();
      if (about && about.signed_in) showProducts(about.email);
      else showSignIn();
    } catch (err) {
      applyLanguage();
      toast(message(err), true);
    }
  }

  bind();
  start();
})();
