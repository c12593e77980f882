// The manager updates itself from the bar: "Update now", the progress text, the
// application quits and the new version starts from the same bundle. The journey
// runs a copy of the automation bundle, so the build's own is never replaced.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {readFileSync, readdirSync, readlinkSync} from 'node:fs';
import {join} from 'node:path';
import {freePort} from '../window/harness.mjs';
import {
  App, EXECUTABLE, KEY_HEX, KEY_PEM, MakerServer, NEXT_DIR, APP_NAME, Person, SCREENSHOT_DIR, bundleCopy,
  bundleVersion, ensureDir, startXvfb, until, userFolders,
} from './support.mjs';

let xvfb;
let server;
let app;
const started = [];

before(async () => {
  xvfb = await startXvfb();
  server = await new MakerServer(['--app-bundle', NEXT_DIR, '--app-key', KEY_PEM]).start();
});

after(async () => {
  for (const stop of started) stop();
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

// Processes running `executable`, by their /proc entry.
function processesOf(executable) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === executable;
    } catch {
      return false;
    }
  });
}

// A WebDriver session on an application that is already running, reached at the
// automation address it inherited from the launch before it.
async function attach(address, display) {
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, `--target=${address}`], {
    detached: true, stdio: 'ignore', env: {...process.env, DISPLAY: display},
  });
  started.push(() => {
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  });
  const base = `http://127.0.0.1:${port}`;
  await until('the attaching driver to listen', async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  });
  const answer = await (await fetch(`${base}/session`, {
    method: 'POST', headers: {'content-type': 'application/json'},
    body: JSON.stringify({capabilities: {}}),
  })).json();
  if (!answer.value?.sessionId) throw new Error(`cannot attach: ${JSON.stringify(answer.value)}`);
  return {
    base,
    session: answer.value.sessionId,
    async command(method, path, body) {
      const response = await fetch(`${base}/session/${this.session}${path}`, {
        method, headers: {'content-type': 'application/json'},
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const json = await response.json();
      if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
      return json.value;
    },
    run(script, args = []) {
      return this.command('POST', '/execute/sync', {script, args});
    },
  };
}

test('"Update now" in the bar replaces the application and the new version 0.5.0 starts', async () => {
  const bundle = bundleCopy();
  const executable = join(bundle, 'Contents', 'MacOS', EXECUTABLE);
  const {env} = userFolders();
  app = await new App({
    display: xvfb.display,
    executable,
    env: {...env, ZQM_SERVER: server.url, ZQM_UPDATE_KEY: readFileSync(KEY_HEX, 'utf8').trim()},
  }).start();
  const me = new Person(app);
  await me.waitText('#version', 'Version 0.4.10 · local test server');
  await me.type('#email', 'update@example.com');
  await me.clickButton('Send code', '#email-form');
  await me.type('#code', await server.codeFor('update@example.com'));
  await me.clickButton('Sign in', '#code-form');

  await me.waitText('#app-update-text', /^Vessik Plugins Manager 0\.5\.0 is out/);
  await me.waitText('#app-download', 'Update now');
  await me.screenshot('self-update-bar');
  await app.run(`
    window.barTexts = [];
    const button = document.getElementById('app-download');
    new MutationObserver(() => window.barTexts.push(button.textContent))
      .observe(button, {subtree: true, childList: true, characterData: true});`);
  const oldPid = app.pid();
  await me.click('#app-download');
  let barTexts = [];
  try {
    await until('the progress text', async () => {
      barTexts = await app.run('return window.barTexts');
      return barTexts.some((text) => /^Updating…( \d+%)?$/.test(text)) || undefined;
    }, 10000);
  } catch (error) {
    // The window may already be gone when the update is quick: then the exit below tells.
    if (!/timed out/.test(error.message) && !/WebDriver/.test(error.message)) throw error;
  }
  assert.equal(await app.exitStatus(60000), 0, `the application quits cleanly: ${app.stderr()}`);
  assert.ok(barTexts.length === 0 || barTexts.every((text) => /^Updating…( \d+%)?$/.test(text)),
    `the button shows only the progress text: ${barTexts}`);

  // The relaunch starts the bundle's executable after a second.
  const [newPid] = await until('the new version to start', () => {
    const pids = processesOf(executable).filter((pid) => pid !== oldPid);
    return pids.length ? pids : undefined;
  }, 20000);
  started.push(() => {
    try {
      process.kill(newPid, 'SIGKILL');
    } catch {
      // already gone
    }
  });
  assert.equal(bundleVersion(join(bundle, '..'), APP_NAME), '0.5.0');
  assert.ok(readFileSync(executable).equals(readFileSync(join(NEXT_DIR, APP_NAME, 'Contents', 'MacOS', EXECUTABLE))),
    'the bundle now holds the new executable');

  // The new process inherited the automation address: a driver attached to it reads
  // its footer as the person sees it.
  const address = app.inspectorAddress();
  assert.ok(address, 'the launch named an automation address');
  const relaunched = await until('a session on the new process', async () => {
    try {
      return await attach(address, xvfb.display);
    } catch {
      return undefined;
    }
  }, 20000);
  const them = new Person(relaunched);
  await them.waitText('#version', 'Version 0.5.0 · local test server');
  // The new window says once what it was updated to (a message that goes by itself:
  // its words stay in the page after it has gone).
  await until('the window to say it was updated', async () =>
    (await relaunched.run('return document.querySelector("#toast .words")?.textContent ?? null')) ===
      'Updated to 0.5.0' || undefined, 20000);
  await them.screenshot('self-update-relaunched');
  const shot = spawnSync('import', ['-display', xvfb.display, '-window', 'root',
    ensureDir(join(SCREENSHOT_DIR, 'e2e-self-update-screen.png'))]);
  assert.equal(shot.status, 0, String(shot.stderr));
});
