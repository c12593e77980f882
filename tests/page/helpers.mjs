// Shared launch code of the page tests: Debian's Chromium through playwright-core,
// the built page folder (scripts/build-page.mjs: VPM_PAGE_DIR, else dist/page) as
// file:// or served by a loopback HTTP server with the window's content policy, and a
// scripted stand-in for the shell's object.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

export const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const UI_DIR = path.resolve(process.env.VPM_PAGE_DIR || path.join(SOURCE_DIR, 'dist', 'page'));

// The application serves its page under this policy; serving it here too keeps inline
// scripts and foreign origins out of the tests as they are out of the window.
const CSP = (await fs.readFile(path.join(SOURCE_DIR, 'src/shell/content_security_policy.txt'), 'utf8')).trim();
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml' };

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic',
    ],
  });
}

// The Chromium and the server of ui/ that every test of a file shares, once
// shareBrowserAndServer() has registered the hooks that start and stop them.
export let browser;
export let server;
export function shareBrowserAndServer() {
  before(async () => {
    browser = await launch();
    server = await serveUi();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}

export function fileUrl(query = '') {
  return pathToFileURL(path.join(UI_DIR, 'index.html')).href + query;
}

// Serves the page folder on 127.0.0.1 with the content policy; resolves to { url, close }.
export async function serveUi() {
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(UI_DIR, rel);
    if (!file.startsWith(UI_DIR + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Runs in the page before its scripts: a shell object whose answers the test
// scripts. An answer is { value }, { error } (the rejection text), { hold: true }
// (the call waits in __shell.pending until the test settles it), or a function
// of the arguments giving one of those. Unscripted commands answer null.
function installShell(answers) {
  const s = { calls: [], answers: answers || {}, listeners: {}, pending: [] };
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  window.__shell = s;
  window.zqmShell = {
    invoke(name, args) {
      s.calls.push({ name, args: clone(args) });
      let a = s.answers[name];
      if (typeof a === 'function') a = a(args);
      if (a == null) return Promise.resolve(null);
      if (a.hold) return new Promise((resolve, reject) => s.pending.push({ name, args: clone(args), resolve, reject }));
      if ('error' in a) return Promise.reject(a.error);
      return Promise.resolve(clone(a.value));
    },
    listen(event, handler) {
      (s.listeners[event] = s.listeners[event] || []).push(handler);
    },
  };
}

// Page errors and console errors fail a test: collect them from the start.
function watch(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  return errors;
}

// Opens the stand-in page straight from its folder.
export async function openStandIn(browser, query = '') {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = watch(page);
  await page.goto(fileUrl(query));
  return { context, page, errors };
}

// Opens the served page with scripted answers in place of the shell's object.
// `clock` (a start time) installs Playwright's clock before the page loads and
// stops it there: page timers then fire only when the test moves the clock.
export async function openScripted(browser, url, answers, { clock = null } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = watch(page);
  if (clock) {
    await page.clock.install({ time: clock });
    await page.clock.pauseAt(new Date(clock.getTime() + 1000));
  }
  await page.addInitScript(installShell, answers);
  await page.goto(url);
  return { context, page, errors };
}

export const SIGNED_IN = {
  signed_in: true, email: 'ann@example.com', computer: 'Test Mac',
  server: 'https://api.vessik.example', version: '0.4.10', platform: 'macos',
};

export function release(version, extra = {}) {
  return {
    version, platform: 'macos', url: 'https://dl.example/' + version + '.zip', sha256: 'ab'.repeat(32),
    size: 3800000, notes: '', created: 1765843200, signature: '', ...extra,
  };
}

// A product record as the products command gives it; `versions` newest first.
export function product(id, { name = id, description = 'Limiter', category = 'Dynamics', free = false,
  vst3 = null, au = null, versions = ['1.0.0'], size } = {}) {
  const history = versions.map((v) => release(v, size === undefined ? {} : { size }));
  return { id, name, description, category, free, installed: { vst3, au }, latest: history[0] || null, history };
}

export function catalogue(products) {
  return { value: { email: 'ann@example.com', products } };
}

export const calls = (page, name) =>
  page.evaluate((n) => window.__shell.calls.filter((c) => c.name === n), name);

export const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => { window.__shell.answers[n] = a; }, [name, answer]);

export const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 20000 });

export const text = (page, selector) => page.locator(selector).innerText();

export const visible = (page, selector) => page.locator(selector).isVisible();
