// One person's afternoon with the application: signing in with the code from the
// mail (after a wrong one), the catalogue, installing, updating, rolling back,
// "Update all", uninstalling, deleting presets, and the server ending the session.
// The journeys follow each other in one window, as they would for a person.

import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {randomBytes} from 'node:crypto';
import {existsSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import {
  App, MakerServer, Person, bundleVersion, infoPlist, placeBundle, presetFiles, startXvfb, until, userFolders, writePresets,
} from './support.mjs';

const EMAIL = 'Ada@Example.com';
const card = Person.card;

let xvfb;
let server;
let app;
let me;
let folders;

// Installed earlier, one release behind: Contour, Vise and Ember wait for an update.
const EARLIER = {Contour: '1.4.1', Vise: '1.9.2', Ember: '1.1.5'};

// Presets and preference files Contour left under the home folder: two files and
// a preset folder, which counts as one item.
// Span's 0.8.0 becomes a 4 MB archive sent in 64 KiB pieces 20 ms apart, so that its
// install reports progress many times over and the page draws more than the first and
// the last report (unpaced on loopback, the whole download can fit in one delivery).
async function slowSpanRelease() {
  const {token} = await server.call('POST', '/test/token', {email: 'catalogue@example.com'});
  const catalogue = await server.call('GET', '/v1/products', undefined, token);
  const big = randomBytes(4 << 20).toString('base64');
  const entries = [];
  for (const suffix of ['vst3', 'component']) {
    entries.push({path: `Span.${suffix}/Contents/Info.plist`, data: infoPlist('0.8.0')});
  }
  entries.push({path: 'Span.vst3/Contents/Resources/Impulses.bin', data_base64: big});
  const archive = await server.call('POST', '/test/archive', {name: 'span-big.zip', entries});
  let changed = 0;
  for (const product of catalogue.products) {
    if (product.id !== 'Span') continue;
    for (const release of product.releases ?? product.history ?? []) {
      if (release.version === '0.8.0' && release.platform === 'macos') {
        Object.assign(release, {url: `${archive.url}?chunk=65536&pause_ms=20`, sha256: archive.sha256, size: archive.size});
        changed++;
      }
    }
  }
  assert.equal(changed, 1, 'the sample catalogue has Span 0.8.0 for "macos"');
  await server.call('POST', '/test/catalogue', catalogue);
}

before(async () => {
  xvfb = await startXvfb();
  server = await new MakerServer().start();
  await slowSpanRelease();
  folders = userFolders();
  for (const [id, version] of Object.entries(EARLIER)) {
    placeBundle(folders.env.ZQM_VST3_DIR, `${id}.vst3`, version);
    placeBundle(folders.env.ZQM_AU_DIR, `${id}.component`, version);
  }
  writePresets(folders.env.HOME);
  app = await new App({display: xvfb.display, env: {...folders.env, ZQM_SERVER: server.url}}).start();
  me = new Person(app);
});

after(async () => {
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

describe('a person at the window', () => {
  test('signs in with the mailed code after a wrong one, with the error line in English and then in Russian', async () => {
    await me.waitText('#signin h2', 'Sign in');
    await me.type('#email', EMAIL);
    await me.clickButton('Send code', '#email-form');
    await me.waitText('#signin-hint', `We sent a code to ${EMAIL}. It is valid for 10 minutes.`);
    const code = await server.codeFor(EMAIL);
    const wrong = code === '000000' ? '111111' : '000000';

    await me.type('#code', wrong);
    await me.clickButton('Sign in', '#code-form');
    await me.waitText('#signin-error', 'Wrong code');
    await me.screenshot('signin-wrong-code');

    await me.click('#lang');
    await me.waitText('#lang', 'English');
    await me.type('#code', wrong);
    await me.clickButton('Войти', '#code-form');
    await me.waitText('#signin-error', 'Неверный код');
    await me.screenshot('signin-wrong-code-ru');

    await me.click('#lang');
    await me.waitText('#lang', 'Русский');
    await me.type('#code', code);
    await me.clickButton('Sign in', '#code-form');
    await me.waitText('#account-email', EMAIL.toLowerCase());
    assert.equal(await me.shown('#signin'), false);
    const session = JSON.parse(readFileSync(folders.env.ZQM_SESSION_FILE, 'utf8'));
    assert.equal(session.email, EMAIL.toLowerCase());
  });

  test('sees the catalogue in its sections, with what waits for an update', async () => {
    await until('the catalogue', async () => (await me.findAll('.card')).length === 15 || undefined);
    assert.deepEqual(await me.texts('h2.group'),
      ['EQUALIZERS', 'DYNAMICS', 'SATURATION & BASS', 'STEREO', 'DELAY', 'DRUMS', 'VOCAL', 'GUITAR']);
    assert.deepEqual(await me.texts(`${card('Contour')} .status`), ['Update available: 1.4.2']);
    assert.equal(await me.text(`${card('Tuner')} .action`), 'Coming soon');
    assert.equal(await me.text('#update-all'), 'Update all (3)');
    assert.match(await me.text('#version'), /^Version 0\.4\.10 · local test server$/);
    await me.screenshot('catalogue');
  });

  test('installs a product and watches the percentage on its pill move', async () => {
    // Every text the pill shows is kept, however quickly the download runs.
    await me.watchPercentages('Span');
    await me.clickButton('Install', card('Span'));
    await me.waitText('#toast', /^Span Wide: .*0\.8\.0.*\. Restart your DAW or rescan the plug-ins\.$/, 60000);
    await me.waitText(`${card('Span')} .action`, 'INSTALLED');

    const seen = await me.seenPercentages();
    const between = new Set(seen.filter((n) => n > 0 && n < 100));
    assert.ok(between.size >= 1, `the pill moved through a percentage between 0 and 100: ${seen}`);
    assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'the percentage never goes back');
    assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Span.vst3'), '0.8.0');
    assert.equal(bundleVersion(folders.env.ZQM_AU_DIR, 'Span.component'), '0.8.0');
    assert.ok(existsSync(join(folders.env.ZQM_VST3_DIR, 'Span.vst3', 'Contents', 'Resources', 'Impulses.bin')));
  });

  test('updates one product from its card', async () => {
    await me.clickButton('Update', card('Contour'));
    await me.waitText(`${card('Contour')} .action`, 'INSTALLED', 30000);
    await me.waitText(`${card('Contour')} .ver`, 'v1.4.2');
    await me.waitText('#update-all', 'Update all (2)');
    assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Contour.vst3'), '1.4.2');
    assert.equal(bundleVersion(folders.env.ZQM_AU_DIR, 'Contour.component'), '1.4.2');
  });

  test('rolls back from the panel to an earlier release', async () => {
    await me.click(`${card('Contour')} .expand`);
    await until('the versions in the panel', async () =>
      (await me.texts(`${card('Contour')} .releases li b`)).join() === '1.4.2,1.4.1,1.3.0' || undefined);
    await me.screenshot('panel');
    const older = `${card('Contour')} .releases li:nth-child(2)`;
    assert.equal(await me.text(`${older} button`), 'Roll back');
    await me.click(`${older} button`);
    await me.waitText(`${card('Contour')} .ver`, 'v1.4.1', 30000);
    await me.waitText(`${card('Contour')} .action`, 'Update');
    await me.waitText('#update-all', 'Update all (3)');
    assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Contour.vst3'), '1.4.1');
  });

  test('"Update all" brings every product up to date', async () => {
    await me.click('#update-all');
    await until('nothing left to update', async () => !(await me.shown('#update-all')) || undefined, 60000);
    for (const [id, version] of [['Contour', '1.4.2'], ['Vise', '1.10.0'], ['Ember', '1.2.0']]) {
      assert.equal(await me.text(`${card(id)} .action`), 'INSTALLED', id);
      assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, `${id}.vst3`), version, id);
      assert.equal(bundleVersion(folders.env.ZQM_AU_DIR, `${id}.component`), version, id);
    }
    await me.screenshot('all-up-to-date');
  });

  test('uninstalls a product after the question, and keeps it when the question is declined', async () => {
    await me.click(`${card('Span')} .expand`);
    const question = 'Uninstall Span Wide from this computer? Your projects keep their settings.';
    await me.clickButton('Uninstall', card('Span'));
    await me.waitText('#modal-body', question);
    await me.screenshot('uninstall-question');
    await me.clickButton('Cancel', '#modal');
    assert.equal(await me.shown('#modal'), false);
    assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Span.vst3'), '0.8.0');

    await me.clickButton('Uninstall', card('Span'));
    await me.waitText('#modal-body', question);
    await me.click('#modal-yes');
    await me.waitText(`${card('Span')} .action`, 'Install', 30000);
    assert.equal(existsSync(join(folders.env.ZQM_VST3_DIR, 'Span.vst3')), false);
    assert.equal(existsSync(join(folders.env.ZQM_AU_DIR, 'Span.component')), false);
  });

  test('deletes a product\'s presets after seeing them in the dialog', async () => {
    const files = presetFiles(folders.env.HOME);
    await me.click(`${card('Contour')} .expand`);
    await me.waitText(`${card('Contour')} .formats`, /Presets & settings\s*3 items/);
    await me.clickButton('Delete presets…', card('Contour'));
    await me.waitText('#modal-title', 'Delete Contour\'s presets and preferences?');
    assert.deepEqual(await me.texts('#modal-body li'), files);
    await me.screenshot('presets-dialog');
    await me.click('#modal-yes');
    await me.waitText('#toast', 'Contour: 3 items moved to the Trash');
    await me.waitText(`${card('Contour')} .formats`, /Presets & settings\s*none/);
    for (const path of files) assert.equal(existsSync(path), false, path);
    assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Contour.vst3'), '1.4.2', 'the plug-in itself stays');
  });

  test('the server ends the session: the sign-in screen comes back', async () => {
    const {token} = JSON.parse(readFileSync(folders.env.ZQM_SESSION_FILE, 'utf8'));
    await server.call('POST', '/v1/auth/logout', {}, token);
    await me.click('#check-now');
    await me.waitText('#signin h2', 'Sign in');
    await me.waitText('#toast', 'the session has ended: sign in again');
    assert.equal(await me.shown('#products'), false);
    assert.equal(existsSync(folders.env.ZQM_SESSION_FILE), false);
    await me.screenshot('session-ended');
  });
});
