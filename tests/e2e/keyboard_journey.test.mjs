// A person who never touches the mouse: signing in, searching, installing, cancelling
// a download, deleting presets into the Trash and signing out, all with the keys, in
// the real window. The keys go through WebDriver's key actions to whatever has the
// focus, so each step also shows where the page put the focus. axe-core looks at the
// window at the main stops on the way.

import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {randomBytes} from 'node:crypto';
import {existsSync, readFileSync, readdirSync, realpathSync} from 'node:fs';
import {join} from 'node:path';
import {setTimeout as sleep} from 'node:timers/promises';
import {
  App, MakerServer, Person, SCREENSHOT_DIR, SOURCE, accessibilityProblems, bundleVersion, infoPlist, presetFiles,
  startAccessibilityBus, startXvfb, until, userFolders, writePresets,
} from './support.mjs';

const EMAIL = 'keys@example.com';
const KEY = Person.KEY;
const card = Person.card;
const AXE = readFileSync(join(SOURCE ?? '', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

let xvfb;
let server;
let app;
let me;
let folders;
let ceilingSize;
let a11y;

// Presets Contour left under the home folder: two files and a preset folder.
// The newest "macos" release of each product named becomes an archive of about
// `kib` KiB sent with the download modifiers `query`; answers each archive's size.
async function pacedReleases(modifiers) {
  const {token} = await server.call('POST', '/test/token', {email: 'catalogue@example.com'});
  const catalogue = await server.call('GET', '/v1/products', undefined, token);
  const sizes = {};
  for (const product of catalogue.products) {
    if (!modifiers[product.id]) continue;
    const {kib, query} = modifiers[product.id];
    const release = product.releases.find((r) => r.platform === 'macos');
    const entries = ['vst3', 'component'].map((suffix) =>
      ({path: `${product.id}.${suffix}/Contents/Info.plist`, data: infoPlist(release.version)}));
    entries.push({path: `${product.id}.vst3/Contents/Resources/Impulses.bin`,
      data_base64: randomBytes(kib << 10).toString('base64')});
    const archive = await server.call('POST', '/test/archive', {name: `${product.id}-paced.zip`, entries});
    Object.assign(release, {url: `${archive.url}${query}`, sha256: archive.sha256, size: archive.size});
    sizes[product.id] = archive.size;
  }
  await server.call('POST', '/test/catalogue', catalogue);
  return sizes;
}

// What has the keyboard's focus, as far as the journey needs to tell.
function focused() {
  return app.run(`const e = document.activeElement;
    if (!e || e === document.body) return null;
    const style = getComputedStyle(e);
    return {
      id: e.id, action: e.dataset.action ?? null, product: e.closest('.card')?.dataset.id ?? null,
      inPanel: Boolean(e.closest('.panel')),
      text: e.innerText?.trim() ?? '', className: String(e.className), label: e.getAttribute('aria-label'), expanded: e.getAttribute('aria-expanded'),
      ring: style.outlineStyle + ' ' + style.outlineColor,
    };`);
}

async function waitFocus(what, want) {
  let last;
  try {
    return await until(`the focus on ${what}`, async () => {
      last = await focused();
      return last && want(last) ? last : undefined;
    }, 10000);
  } catch (error) {
    error.message += ` (focus: ${JSON.stringify(last)})`;
    throw error;
  }
}

// Tab (Shift+Tab with `back`) until the focus is where `want` says, at most `most`
// presses; answers every stop on the way.
async function tabTo(what, want, {back = false, most = 12} = {}) {
  const stops = [];
  for (let i = 0; i < most; i++) {
    await me.press(KEY.Tab, back ? [KEY.Shift] : []);
    const at = await focused();
    stops.push(at);
    if (at && want(at)) return stops;
  }
  assert.fail(`${back ? 'Shift+Tab' : 'Tab'} never reached ${what}: ${JSON.stringify(stops.map((s) => s && (s.id || s.text || s.action)))}`);
}

// The gold ring the page draws where the keyboard is.
const GOLD_RING = 'solid rgb(217, 164, 65)';

async function noSeriousFindings(where) {
  if (!(await app.run('return Boolean(window.axe)'))) await app.run(AXE);
  const answer = await app.runAsync(`
    const result = await window.axe.run(document, {preload: false});
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '));`);
  assert.equal(answer.thrown, undefined, `axe at ${where}`);
  assert.deepEqual(answer.value, [], `axe at ${where}`);
  // And what a screen reader hears there, through the accessibility bus.
  if (a11y) {
    const problems = accessibilityProblems(a11y, 'vessik-plugins-manager',
      {placeholders: ['you@example.com', '123456', 'Search'], progress: where === 'a download running'});
    assert.deepEqual(problems, [], `the accessibility tree at ${where}`);
  }
}

async function shot(name) {
  if (SCREENSHOT_DIR) await me.screenshot(`keys-${name}`);
}

const cardCount = async () => (await app.run('return document.querySelectorAll("#list .card").length'));

before(async () => {
  xvfb = await startXvfb();
  server = await new MakerServer().start();
  const sizes = await pacedReleases({
    // Paced so that the pill shows more than the first and the last report (about 1.3 s).
    Undertow: {kib: 512, query: '?chunk=8192&pause_ms=20'},
    // Slow enough to be looked at and cancelled by key: 128 pieces 100 ms apart.
    Ceiling: {kib: 1024, query: '?chunk=8192&pause_ms=100'},
  });
  ceilingSize = sizes.Ceiling;
  folders = userFolders();
  writePresets(folders.env.HOME);
  a11y = await startAccessibilityBus();
  app = await new App({display: xvfb.display, env: {...folders.env, ZQM_SERVER: server.url, ...(a11y?.env ?? {})}}).start();
  me = new Person(app);
});

after(async () => {
  await app?.stop();
  a11y?.stop();
  await server?.stop();
  xvfb?.stop();
});

describe('a person at the keyboard', () => {
  test('signs in with Enter in the e-mail field and Enter in the code field', async () => {
    await me.waitText('#signin h2', 'Sign in');
    if ((await focused())?.id !== 'email') await tabTo('the e-mail field', (f) => f.id === 'email');
    await noSeriousFindings('the e-mail step');
    await me.press(EMAIL + KEY.Enter);
    await waitFocus('the code field', (f) => f.id === 'code');
    await me.waitText('#signin-hint', `We sent a code to ${EMAIL}. It is valid for 10 minutes.`);
    await noSeriousFindings('the code step');
    await me.press(await server.codeFor(EMAIL) + KEY.Enter);
    await me.waitText('#account-email', EMAIL);
    await until('the catalogue', async () => (await cardCount()) === 15 || undefined);
    assert.equal(await me.shown('#signin'), false);
    await shot('catalogue');
    await noSeriousFindings('the catalogue');
  });

  test('finds a product with Ctrl+F, installs it with Tab and Enter, and watches its pill', async () => {
    await me.press('f', [KEY.Control]);
    await waitFocus('the search box', (f) => f.id === 'search');
    await me.press('undert');
    await until('one card left', async () => (await cardCount()) === 1 || undefined);
    assert.equal(await app.run(`return document.querySelector('#list .card').dataset.id`), 'Undertow');
    assert.equal(await me.shown('#empty'), false);

    await tabTo('Install on the card', (f) => f.product === 'Undertow' && f.action === 'install');
    await me.watchPercentages('Undertow');
    await me.press(KEY.Enter);
    await me.waitText('#toast', /^Undertow: .*1\.0\.4.*\. Restart your DAW or rescan the plug-ins\.$/, 30000);
    await me.waitText(`${card('Undertow')} .action`, 'INSTALLED');
    const seen = await me.seenPercentages();
    assert.ok(seen.some((n) => n > 0 && n < 100), `the pill moved through a percentage between 0 and 100: ${seen}`);
    assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'the percentage never goes back');
    assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Undertow.vst3'), '1.0.4');
    assert.equal(bundleVersion(folders.env.ZQM_AU_DIR, 'Undertow.component'), '1.0.4');
    // The install button is gone: the focus stays on the card, on its toggle.
    await waitFocus('the card\'s toggle', (f) => f.product === 'Undertow' && f.action === 'toggle');
  });

  test('cancels a running download with Enter on the cancel button the focus went to', async () => {
    await me.press('/');
    await waitFocus('the search box', (f) => f.id === 'search');
    // The search text is selected: typing replaces it.
    await me.press('limiter');
    await until('only Ceiling left', async () =>
      (await app.run(`return [...document.querySelectorAll('#list .card')].map((c) => c.dataset.id).join()`)) === 'Ceiling'
      || undefined);
    await tabTo('Install on the card', (f) => f.product === 'Ceiling' && f.action === 'install');
    await me.press(KEY.Enter);

    const cancel = await waitFocus('the download\'s cancel', (f) => f.product === 'Ceiling' && f.action === 'cancel');
    assert.equal(cancel.label, 'Cancel the download of Ceiling');
    assert.equal(cancel.ring, GOLD_RING, 'the gold ring on the cancel button');
    const total = (ceilingSize / 1e6).toFixed(1);
    await me.waitText(`${card('Ceiling')} .status`, new RegExp(`^\\d+\\.\\d of ${total.replace('.', '\\.')} MB · \\d+\\.\\d MB/s$`), 10000);
    await shot('download-running');
    await noSeriousFindings('a download running');

    const pct = parseInt(await me.text(`${card('Ceiling')} .pct`), 10);
    assert.ok(pct < 100, `still downloading when cancelled (${pct}%)`);
    assert.deepEqual(await focused().then((f) => [f.product, f.action]), ['Ceiling', 'cancel']);
    await me.press(KEY.Enter);
    await me.waitText('#toast', 'Ceiling: cancelled');
    assert.equal(await app.run('return document.getElementById("toast").className'), 'toast');
    // What was received is kept: the card offers to resume, and the focus is on it.
    await me.waitText(`${card('Ceiling')} .action`, 'Resume', 20000);
    const resume = await waitFocus('Resume', (f) => f.product === 'Ceiling' && f.action === 'install');
    assert.equal(resume.label, 'Resume the download of Ceiling');
    assert.equal(existsSync(join(folders.env.ZQM_VST3_DIR, 'Ceiling.vst3')), false);
    assert.equal(existsSync(join(folders.env.ZQM_AU_DIR, 'Ceiling.component')), false);
  });

  test('clears the search with Escape', async () => {
    await me.press('f', [KEY.Control]);
    await waitFocus('the search box', (f) => f.id === 'search');
    await me.press(KEY.Escape);
    await until('the whole catalogue', async () => (await cardCount()) === 15 || undefined);
    assert.equal(await app.run('return document.getElementById("search").value'), '');
    assert.equal((await focused())?.id, 'search');
  });

  test('F5 checks for updates and never reloads the window', async () => {
    await app.run('window.stillHere = true');
    const before = (await server.call('GET', '/test/requests?path=/v1/products')).count;
    await me.press(KEY.F5);
    await me.waitText('#toast', 'Everything is up to date');
    assert.equal(await app.run('return window.stillHere === true'), true);
    assert.equal((await server.call('GET', '/test/requests?path=/v1/products')).count, before + 1);
    assert.equal((await focused())?.id, 'search');
  });

  test('opens a panel with Enter and Tabs into it to "Delete presets…": the dialog starts on Cancel', async () => {
    await tabTo('the first card\'s toggle', (f) => f.product === 'Contour' && f.action === 'toggle');
    await me.press(KEY.Enter);
    await me.waitText(`${card('Contour')} .formats`, /Presets & settings\s*3 items/);
    const toggle = await focused();
    assert.deepEqual([toggle.product, toggle.action, toggle.label, toggle.expanded], ['Contour', 'toggle', 'Details', 'true']);
    await sleep(400); // the smooth scroll to the card
    await shot('panel');
    await noSeriousFindings('an open panel');

    const stops = await tabTo('"Delete presets…"', (f) => f.text === 'Delete presets…');
    assert.ok(stops.every((f) => f?.product === 'Contour' && f.inPanel), `Tab stays in the panel: ${JSON.stringify(stops)}`);
    await me.press(KEY.Enter);
    await me.waitText('#modal-title', 'Delete Contour\'s presets and preferences?');
    assert.deepEqual(await me.texts('#modal-body li'), presetFiles(folders.env.HOME));
    const first = await focused();
    assert.deepEqual([first.id, first.ring], ['modal-no', GOLD_RING], 'the dialog starts on Cancel');
    await shot('presets-dialog');
    await noSeriousFindings('the presets dialog');

    await me.press(KEY.Tab);
    const yes = await focused();
    assert.deepEqual([yes.id, yes.text, yes.className, yes.ring], ['modal-yes', 'Delete', 'primary danger', GOLD_RING]);
    await me.press(KEY.Tab);
    assert.equal((await focused()).id, 'modal-no', 'Tab from the last button goes round to the first');
  });

  // WebKitGTK reports Shift+Tab as key "Unidentified" (code "Tab"): the dialog's trap
  // must know it by its code too.
  test('Shift+Tab on Cancel goes round to the last button of the dialog', async () => {
    assert.equal((await focused()).id, 'modal-no');
    await me.press(KEY.Tab, [KEY.Shift]);
    assert.equal((await focused()).id, 'modal-yes');
  });

  test('Delete with Tab and Enter moves the presets into the Trash of the home folder', async () => {
    const files = presetFiles(folders.env.HOME);
    // The Trash keeps each entry's path as the system names its folder.
    const resolved = files.map((path) => realpathSync(path));
    await tabTo('"Delete"', (f) => f.id === 'modal-yes', {most: 3});
    await me.press(KEY.Enter);

    await me.waitText('#toast', 'Contour: 3 items moved to the Trash');
    assert.equal(await me.shown('#modal'), false);
    await me.waitText(`${card('Contour')} .formats`, /Presets & settings\s*none/);
    const trash = join(folders.env.XDG_DATA_HOME, 'Trash');
    assert.deepEqual(readdirSync(join(trash, 'files')).sort(), ['Contour', 'Contour-ui-scale.txt', 'Contour.prefs']);
    assert.equal(readFileSync(join(trash, 'files', 'Contour', 'Bright.preset'), 'utf8'), 'saved by the plug-in\n');
    const origins = readdirSync(join(trash, 'info')).map((name) => {
      assert.match(name, /\.trashinfo$/);
      const text = readFileSync(join(trash, 'info', name), 'utf8');
      assert.match(text, /^\[Trash Info\]\nPath=\S+\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
      return decodeURIComponent(/^Path=(.*)$/m.exec(text)[1]);
    });
    assert.deepEqual(origins.sort(), [...resolved].sort());
    for (const path of files) assert.equal(existsSync(path), false, path);
  });

  // "Delete presets…" is disabled once the presets are gone: the focus goes to the
  // panel's toggle, never to the card's main button, where one more Enter would install.
  test('after the presets are gone the focus stays with the open panel', async () => {
    const at = await focused();
    assert.equal(at?.product, 'Contour');
    assert.ok(at.inPanel || at.action === 'toggle', JSON.stringify(at));
  });

  test('closes the panel with Escape', async () => {
    await me.press(KEY.Escape);
    await until('the panel to close', async () => (await app.run('return document.querySelectorAll(".panel").length')) === 0 || undefined);
    const toggle = await waitFocus('the card\'s toggle', (f) => f.product === 'Contour' && f.action === 'toggle');
    assert.deepEqual([toggle.label, toggle.expanded], ['Details', 'false']);
  });

  test('signs out through the dialog with Shift+Tab, Tab and Enter', async () => {
    await tabTo('"Sign out"', (f) => f.id === 'sign-out', {back: true});
    await me.press(KEY.Enter);
    await me.waitText('#modal-body', 'Sign out? The plug-ins installed on this computer stay where they are.');
    assert.equal((await focused()).id, 'modal-no');
    await noSeriousFindings('the sign-out question, a dialog without a title');
    await me.press(KEY.Tab);
    const yes = await focused();
    assert.deepEqual([yes.id, yes.text, yes.className], ['modal-yes', 'Sign out', 'primary danger']);
    await shot('sign-out-dialog');
    await me.press(KEY.Enter);

    await me.waitText('#signin h2', 'Sign in');
    assert.equal(await me.shown('#products'), false);
    assert.equal(existsSync(folders.env.ZQM_SESSION_FILE), false);
    await waitFocus('the e-mail field', (f) => f.id === 'email');
    // What was installed stays.
    assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Undertow.vst3'), '1.0.4');
  });
});
