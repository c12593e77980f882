// The language a person chose survives closing and reopening the application; a
// server that has gone away stays quiet in the background and speaks up when the
// person asks.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {setTimeout as sleep} from 'node:timers/promises';
import {App, MakerServer, Person, startXvfb, until, userFolders} from './support.mjs';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(() => xvfb?.stop());

test('Russian chosen, the application closed and reopened: still Russian', async () => {
  const {env} = userFolders();
  const first = await new App({display: xvfb.display, env}).start();
  try {
    const me = new Person(first);
    await me.waitText('#signin h2', 'Sign in');
    await me.click('#lang');
    await me.waitText('#signin h2', 'Вход');
    // Closing the only window ends the application.
    await first.endSession();
    assert.equal(await first.exitStatus(), 0);
  } finally {
    await first.stop();
  }

  const second = await new App({display: xvfb.display, env}).start();
  try {
    const me = new Person(second);
    await me.waitText('#signin h2', 'Вход');
    assert.equal(await me.text('#lang'), 'English');
    assert.equal(await me.text('#email-form button'), 'Получить код');
    await me.screenshot('russian-after-reopen');
  } finally {
    await second.stop();
  }
});

test('the server unreachable: the quiet fetch says nothing, "Check for updates" shows the error', async () => {
  const server = await new MakerServer().start();
  const {env} = userFolders();
  const app = await new App({display: xvfb.display, env: {...env, ZQM_SERVER: server.url}}).start();
  try {
    const me = new Person(app);
    await me.type('#email', 'offline@example.com');
    await me.clickButton('Send code', '#email-form');
    await me.type('#code', await server.codeFor('offline@example.com'));
    await me.clickButton('Sign in', '#code-form');
    await until('the catalogue', async () => (await me.findAll('.card')).length === 15 || undefined);
    await until('the first fetch\'s toast to go', async () => !(await me.shown('#toast')) || undefined);
    await server.stop();

    // The window comes back to the front more than a minute after the last check:
    // the page's clock is moved on instead of waiting that minute.
    await app.run(`
      const now = Date.now.bind(Date);
      Date.now = () => now() + 120000;
      window.dispatchEvent(new Event('focus'));`);
    await sleep(1500);
    assert.equal(await me.shown('#toast'), false, 'the quiet fetch shows nothing');
    assert.equal((await me.findAll('.card')).length, 15, 'the catalogue stays');
    assert.equal(await me.shown('#products'), true);

    await me.click('#check-now');
    await me.waitText('#toast .words', 'cannot reach the Vessik server');
    // The libraries' words are the message's details, opened by a button.
    assert.match(await app.run(`return document.querySelector('#toast .details').textContent`), /\S/);
    assert.equal(await me.shown('#products'), true, 'still signed in');
    await me.screenshot('server-unreachable');
  } finally {
    await app.stop();
    await server.stop();
  }
});
