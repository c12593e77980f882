// A start without the server: the window shows the list the server sent last, with
// what is installed today and a line saying from when; signing out forgets that list.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {existsSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import {App, MakerServer, Person, placeBundle, startXvfb, until, userFolders} from './support.mjs';

const EMAIL = 'offline-start@example.com';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(() => xvfb?.stop());

test('signed in once, then started with the server gone: the kept list with the offline line', async () => {
  const server = await new MakerServer().start();
  const {env} = userFolders();
  // Short pauses between the tries of a failed fetch: the journey waits on them.
  const appEnv = {...env, ZQM_SERVER: server.url, ZQM_RETRY_PAUSE_MS: '50'};
  const kept = join(env.XDG_CACHE_HOME, 'vessik-plugins-manager', 'catalogue.json');

  const first = await new App({display: xvfb.display, env: appEnv}).start();
  try {
    const me = new Person(first);
    await me.type('#email', EMAIL);
    await me.clickButton('Send code', '#email-form');
    await me.type('#code', await server.codeFor(EMAIL));
    await me.clickButton('Sign in', '#code-form');
    await until('the catalogue', async () => (await me.findAll('.card')).length === 15 || undefined);
    assert.equal(await me.shown('#offline'), false);
    await first.endSession();
    assert.equal(await first.exitStatus(), 0);
  } finally {
    await first.stop();
  }
  const record = JSON.parse(readFileSync(kept, 'utf8'));
  assert.equal(record.email, EMAIL);
  await server.stop();
  // Installed while the application was closed.
  placeBundle(env.ZQM_VST3_DIR, 'Vise.vst3', '1.9.2');
  placeBundle(env.ZQM_AU_DIR, 'Vise.component', '1.9.2');

  const second = await new App({display: xvfb.display, env: appEnv}).start();
  try {
    const me = new Person(second);
    // The first fetch of a window speaks up, as it would for a failure; the line stays.
    await me.waitText('#toast .words', 'cannot reach the Vessik server');
    // The libraries' words are the message's details, opened by a button.
    assert.match(await second.run(`return document.querySelector('#toast .details').textContent`), /\S/);
    await me.waitText('#offline', /^Offline — list from \d{1,2} [A-Z][a-z]{2}, \d\d:\d\d$/);
    assert.equal((await me.findAll('.card')).length, 15);
    assert.equal(await me.text(`${Person.card('Vise')} .status`), 'Update available: 1.10.0');
    await second.runAsync(`document.querySelector('main').scrollTop = 0;
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));`);
    await me.screenshot('offline-start');

    await me.click('#lang');
    await me.waitText('#offline', /^Нет связи — список от \d{1,2} [а-я]{3}\.?, \d\d:\d\d$/);
    await me.click('#lang');

    // Signing out forgets the list along with the session.
    await me.click('#sign-out');
    await me.click('#modal-yes');
    await me.waitText('#signin h2', 'Sign in');
    assert.equal(existsSync(kept), false);
    assert.equal(existsSync(env.ZQM_SESSION_FILE), false);
  } finally {
    await second.stop();
  }
});
