// Runs the automation build of the application under its own Xvfb and drives it
// through WebKitWebDriver. Each launch goes through a small wrapper script that
// records the application's process id, standard error and exit status, so the
// tests can see how the process ended.

import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {mkdtempSync, readFileSync, readdirSync, writeFileSync, existsSync, chmodSync, rmSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {setTimeout as sleep} from 'node:timers/promises';

export const APP = process.env.VPM_WINDOW_APP;
export const PRODUCT_APP = process.env.VPM_PRODUCT_APP;
export const UI_DIR = process.env.VPM_UI_DIR;
export const SCREENSHOT_DIR = process.env.VPM_SCREENSHOT_DIR;
const DRIVER = '/usr/bin/WebKitWebDriver';

// Whatever a failed test leaves running (the X server, a driver and its application)
// ends with the test process.
const leftovers = new Set();
process.on('exit', () => {
  for (const stop of leftovers) stop();
});

export function tempDir(tag) {
  return mkdtempSync(join(tmpdir(), `vpm-window-${tag}-`));
}

// Waits until check() gives something other than undefined/false, or fails after `ms`.
export async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value !== undefined && value !== false) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const {port} = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// An X server on a display number it picks itself (-displayfd), so parallel runs never meet.
// A program on the display that finds no session bus named starts one of its own
// (GLib's autolaunch), which outlives the display and keeps an inotify instance
// until the machine runs out of them: those buses go with their display.
function stopBusesOf(display) {
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'dbus-daemon') continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`DISPLAY=${display}`)) {
        process.kill(Number(pid), 'SIGTERM');
      }
    } catch {
      // Gone already, or not ours to read.
    }
  }
}

export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  child.stdio[3].on('data', (chunk) => { text += chunk; });
  await until('Xvfb to report its display', () => text.includes('\n') || child.exitCode !== null);
  if (child.exitCode !== null) throw new Error('Xvfb did not start');
  const display = `:${text.trim()}`;
  const stop = () => {
    stopBusesOf(display);
    child.kill();
    leftovers.delete(stop);
  };
  leftovers.add(stop);
  return {display, stop};
}

// WebKitWebDriver on a free port, in its own process group so that stopping it also
// reaches the browser it started.
export async function startDriver(display, env = {}) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const child = spawn(DRIVER, [`--port=${port}`], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {...process.env, DISPLAY: display, NO_AT_BRIDGE: '1', ZQM_PLATFORM: 'macos', ...env},
  });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const stop = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    leftovers.delete(stop);
  };
  leftovers.add(stop);
  try {
    await until('the driver to listen', async () => {
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false;
      }
    });
  } catch (error) {
    stop();
    throw error;
  }
  return {base, log: () => log, stop};
}

function shellQuote(text) {
  return `'${String(text).replaceAll("'", `'\\''`)}'`;
}

// One WebKitWebDriver with one session on a fresh launch of the application. Pair
// start() with stop() in a finally or an after hook: stop() also cleans up a failed start.
// The wrapper the driver starts keeps the application's pid, exit status, error output
// and the environment the driver gave it (which names its automation endpoint).
export class Launch {
  constructor({display, env = {}, executable = APP}) {
    this.dir = tempDir('launch');
    this.display = display;
    this.env = env;
    this.executable = executable;
  }

  async start() {
    const wrapper = join(this.dir, 'app.sh');
    writeFileSync(wrapper, [
      '#!/bin/sh',
      `env > ${shellQuote(join(this.dir, 'env'))}`,
      `${shellQuote(this.executable)} "$@" 2>>${shellQuote(join(this.dir, 'stderr'))} &`,
      `echo $! > ${shellQuote(join(this.dir, 'pid'))}`,
      'wait $!',
      `echo $? > ${shellQuote(join(this.dir, 'status.new'))}`,
      `mv ${shellQuote(join(this.dir, 'status.new'))} ${shellQuote(join(this.dir, 'status'))}`,
      '',
    ].join('\n'));
    chmodSync(wrapper, 0o755);

    this.driver = await startDriver(this.display, this.env);
    this.base = this.driver.base;
    // With `args` given, the driver does not add its own --automation argument.
    const answer = await this.request('POST', '/session', {
      capabilities: {alwaysMatch: {'webkitgtk:browserOptions': {binary: wrapper, args: []}}},
    });
    this.session = answer.sessionId;
    await this.waitForPage();
    return this;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: {'content-type': 'application/json; charset=utf-8'},
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) {
      throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}\n${this.driver.log()}`);
    }
    return json.value;
  }

  command(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  // Runs a function body in the page; `args` are its arguments.
  run(script, args = []) {
    return this.command('POST', '/execute/sync', {script, args});
  }

  // Runs an async function body in the page and answers with what it returns.
  runAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({value}), (error) => done({thrown: error instanceof Error ? 'Error: ' + error.message : error}));`;
    return this.command('POST', '/execute/async', {script, args});
  }

  // Settles a zqmShell.invoke in the page: {resolved: value} or {rejected: reason, type}.
  invoke(name, args) {
    return this.runAsync(`
      try {
        return {resolved: await window.zqmShell.invoke(...args)};
      } catch (reason) {
        return {rejected: reason, type: Object.prototype.toString.call(reason)};
      }`, args === undefined ? [name] : [name, args]).then((answer) => answer.value);
  }

  async waitForPage() {
    await until('the page to load', async () =>
      (await this.run('return document.readyState')) === 'complete');
  }

  pid() {
    return Number(readFileSync(join(this.dir, 'pid'), 'utf8'));
  }

  stderr() {
    const path = join(this.dir, 'stderr');
    return existsSync(path) ? readFileSync(path, 'utf8') : '';
  }

  // The application's exit status once it has ended.
  async exitStatus(ms = 20000) {
    const path = join(this.dir, 'status');
    return until('the application to end', () =>
      existsSync(path) ? Number(readFileSync(path, 'utf8')) : undefined, ms);
  }

  async endSession() {
    await this.command('DELETE', '');
    this.session = undefined;
  }

  async stop() {
    this.driver?.stop();
    const pidPath = join(this.dir, 'pid');
    if (existsSync(pidPath) && !existsSync(join(this.dir, 'status'))) {
      try {
        process.kill(this.pid(), 'SIGKILL');
      } catch {
        // already gone
      }
    }
    rmSync(this.dir, {recursive: true, force: true});
  }
}
