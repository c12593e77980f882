// The real application window under Xvfb: the embedded page, its content policy,
// the zqmShell bridge and events, the window's size limits, local storage across
// launches, and every way the process ends.

import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {connect} from 'node:net';
import {mkdirSync, readdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join, relative} from 'node:path';
import {
  APP, Launch, PRODUCT_APP, SCREENSHOT_DIR, UI_DIR, freePort, startDriver, startXvfb, tempDir, until,
} from './harness.mjs';

assert.ok(APP && PRODUCT_APP && UI_DIR && SCREENSHOT_DIR, 'run through ctest, which sets VPM_WINDOW_APP and the rest');

// The policy the shell is built with, from the one file that defines it.
const CSP = readFileSync(new URL('../../src/shell/content_security_policy.txt', import.meta.url), 'utf8').trim();

function uiFiles(dir = UI_DIR) {
  return readdirSync(dir, {withFileTypes: true}).flatMap((entry) => {
    if (entry.name.startsWith('.')) return [];
    const path = join(dir, entry.name);
    return entry.isDirectory() ? uiFiles(path) : [relative(UI_DIR, path)];
  });
}

// Everything the application writes goes to a fresh home and XDG folders.
function userFolders() {
  const root = tempDir('user');
  for (const folder of ['home', 'data', 'cache', 'config']) mkdirSync(join(root, folder));
  return {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
    ZQM_SESSION_FILE: join(root, 'no-session.json'),
    ZQM_PLATFORM: 'macos',
  };
}

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(() => xvfb?.stop());

describe('one launch of the window', () => {
  let app;
  before(async () => {
    app = new Launch({display: xvfb.display, env: userFolders()});
    await app.start();
  });
  after(() => app?.stop());

  test('opens the embedded index.html at 900×820 and saves a screenshot', async () => {
    assert.equal(await app.command('GET', '/url'), 'zqm://app/index.html');
    assert.equal(await app.run('return document.title'), 'Vessik Plugins Manager');
    assert.deepEqual(await app.command('GET', '/window/rect'), {x: 0, y: 0, width: 900, height: 820});

    const png = Buffer.from(await app.command('GET', '/screenshot'), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    mkdirSync(SCREENSHOT_DIR, {recursive: true});
    writeFileSync(join(SCREENSHOT_DIR, 'window.png'), png);
  });

  test('serves every file of ui/ with its type and the content policy, and 404 for others', async () => {
    const files = uiFiles();
    const answers = (await app.runAsync(`
      const [paths] = args;
      const out = [];
      for (const path of paths) {
        const response = await fetch(path);
        out.push({path, status: response.status, type: response.headers.get('content-type'),
                  csp: response.headers.get('content-security-policy'),
                  size: (await response.arrayBuffer()).byteLength});
      }
      return out;`, [[...files, 'missing.js', 'thumbs/missing.jpg', '../index.html']])).value;
    const types = {html: 'text/html', css: 'text/css', js: 'text/javascript', jpg: 'image/jpeg',
                   png: 'image/png', svg: 'image/svg+xml', json: 'application/json'};
    for (const answer of answers) {
      assert.equal(answer.csp, CSP, answer.path);
      if (files.includes(answer.path)) {
        assert.equal(answer.status, 200, answer.path);
        assert.equal(answer.size, readFileSync(join(UI_DIR, answer.path)).length, answer.path);
        const expected = types[answer.path.split('.').pop()];
        if (expected) assert.equal(answer.type.split(';')[0], expected, answer.path);
      } else if (answer.path !== '../index.html') {
        // "../index.html" is resolved by the page to its own index.html: only status counts.
        assert.equal(answer.status, 404, answer.path);
      }
    }
  });

  test('the content policy refuses inline and foreign scripts and allows its own, inline styles and data: pictures', async () => {
    const result = (await app.runAsync(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
      // The source is set only once the handlers are there: a picture starts loading at once.
      const load = (tag, src) => new Promise((resolve) => {
        const element = document.createElement(tag);
        element.onload = () => resolve('loaded');
        element.onerror = () => resolve('refused');
        element.src = src;
        document.body.appendChild(element);
      });
      window.inlineRan = false;
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true;';
      document.body.appendChild(inline);
      const styled = document.createElement('div');
      styled.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.appendChild(styled);
      const outcome = {
        own: await load('script', 'mock.js'),
        foreign: await load('script', 'http://127.0.0.1:9/foreign.js'),
        picture: await load('img', 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'),
      };
      await new Promise((resolve) => setTimeout(resolve, 100));
      return {...outcome, inlineRan: window.inlineRan, color: getComputedStyle(styled).color, violations};`)).value;
    assert.deepEqual(result, {
      own: 'loaded', foreign: 'refused', picture: 'loaded', inlineRan: false, color: 'rgb(1, 2, 3)',
      violations: ['inline', 'http://127.0.0.1:9/foreign.js'],
    });
  });

  test('invoke answers with the JSON result or rejects with the error text as a plain string', async () => {
    const cases = [
      [['test_echo', {value: {a: 1, list: [1, 'two', null], text: 'é ✓'}}],
       {resolved: {a: 1, list: [1, 'two', null], text: 'é ✓'}}],
      [['test_fail'], {rejected: 'test_fail always fails', type: '[object String]'}],
      [['nope', {}], {rejected: 'command nope not found', type: '[object String]'}],
      [['sign_in', {email: 'a@b.c'}],
       {rejected: 'invalid arguments for command sign_in: missing argument "code"', type: '[object String]'}],
      [['test_echo', {value: 'not an object'}],
       {rejected: 'invalid arguments for command test_echo: argument "value" must be an object',
        type: '[object String]'}],
    ];
    for (const [call, expected] of cases) {
      assert.deepEqual(await app.invoke(...call), expected, call[0]);
    }
    // A body that only fails answers with its own text, whatever it is.
    const products = await app.invoke('products');
    assert.equal(products.type, '[object String]');
    assert.ok(products.rejected.length > 0);
  });

  test('calls run at the same time, each answered with its own result', async () => {
    const answers = (await app.runAsync(`
      return Promise.all(Array.from({length: 20}, (_, i) =>
        window.zqmShell.invoke('test_echo', {value: {i}}).then((v) => v.i)));`)).value;
    assert.deepEqual(answers, Array.from({length: 20}, (_, i) => i));
  });

  test('events from a worker thread reach every listener in order, batched without loss', async () => {
    const count = 20000;
    const result = (await app.runAsync(`
      const [count] = args;
      const first = [];
      const second = [];
      const remove = await window.zqmShell.listen('test-event', (e) => first.push(e.payload.i));
      await window.zqmShell.listen('test-event', (e) => second.push(e.payload.i));
      await window.zqmShell.listen('other-event', () => first.push('wrong'));
      const answer = await window.zqmShell.invoke('test_emit', {count: String(count)});
      const end = Date.now() + 20000;
      while (second.length < count && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      remove();
      await window.zqmShell.invoke('test_emit', {count: '3'});
      await new Promise((r) => setTimeout(r, 200));
      const inOrder = (list) => list.every((v, i) => v === i);
      return {answer, first: first.length, second: second.length,
              firstInOrder: inOrder(first), secondInOrder: inOrder(second.slice(0, count))};`, [count])).value;
    assert.deepEqual(result, {answer: null, first: count, second: count + 3, firstInOrder: true, secondInOrder: true});
  });

  test('cannot be made smaller than 560×480 and grows without a maximum', async () => {
    const cases = [
      [{width: 300, height: 200}, {width: 560, height: 480}],
      [{width: 700, height: 300}, {width: 700, height: 480}],
      [{width: 1200, height: 1000}, {width: 1200, height: 1000}],
    ];
    for (const [asked, expected] of cases) {
      const rect = await app.command('POST', '/window/rect', asked);
      assert.deepEqual({width: rect.width, height: rect.height}, expected, JSON.stringify(asked));
    }
    const inner = await app.run('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(inner, [1200, 1000]);
  });

  test('ending the session closes the window and the process ends with status 0, even with a command running', async () => {
    // A command still sending events when the window closes must not keep or crash the process.
    await app.run(`window.seen = 0;
      window.zqmShell.listen('test-event', () => { window.seen++; });
      window.zqmShell.invoke('test_emit', {count: '100000000'});
      return true;`);
    await until('events to arrive', async () => (await app.run('return window.seen')) > 0);
    await app.endSession();
    assert.equal(await app.exitStatus(), 0);
    assert.equal(app.stderr().includes('could not start'), false);
  });
});

describe('across launches', () => {
  const folders = userFolders();

  test('local storage persists, and a quit from a command thread ends with its code', async () => {
    const first = new Launch({display: xvfb.display, env: folders});
    try {
      await first.start();
      await first.run("localStorage.setItem('zqm-lang', 'ru'); return true;");
      // The call never answers: the application quits first. It starts after this
      // script has returned, so the driver still gets its answer.
      await first.run("setTimeout(() => window.zqmShell.invoke('test_quit', {code: '7'}), 100); return true;");
      assert.equal(await first.exitStatus(), 7);
    } finally {
      await first.stop();
    }

    const second = new Launch({display: xvfb.display, env: folders});
    try {
      await second.start();
      assert.equal(await second.run("return localStorage.getItem('zqm-lang')"), 'ru');
      process.kill(second.pid(), 'SIGTERM');
      assert.equal(await second.exitStatus(), 0);
    } finally {
      await second.stop();
    }
  });
});

test('without a display the application reports that it could not start', () => {
  const env = {...process.env, ...userFolders()};
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const result = spawnSync(PRODUCT_APP, [], {env, encoding: 'utf8', timeout: 20000});
  assert.notEqual(result.status, 0);
  assert.match(result.stderr, /^Vessik Plugins Manager could not start: \S/m);
});

test('the product build offers no WebDriver session and no test commands', async () => {
  assert.equal(readFileSync(PRODUCT_APP).includes('test_echo'), false);
  assert.equal(readFileSync(APP).includes('test_echo'), true);

  // The product, started with the inspector server the driver connects to, must never
  // hand the driver a session.
  const port = await freePort();
  const env = {...process.env, ...userFolders(), DISPLAY: xvfb.display, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`};
  const product = spawn(PRODUCT_APP, [], {env, stdio: 'ignore'});
  const driver = await startDriver(xvfb.display);
  try {
    await until('the product to listen', () => new Promise((resolve) => {
      const socket = connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    }));
    const session = await fetch(`${driver.base}/session`, {
      method: 'POST',
      body: JSON.stringify({capabilities: {alwaysMatch: {'webkitgtk:browserOptions': {targetAddress: `127.0.0.1:${port}`}}}}),
      signal: AbortSignal.timeout(10000),
    }).then((response) => response.ok, () => false);
    assert.equal(session, false);
  } finally {
    driver.stop();
    product.kill('SIGKILL');
  }
});
