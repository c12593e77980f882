// What the end-to-end journeys share: the local maker's server as a child process,
// launches of the automation build from any bundle (a copy, for the self-update),
// and WebDriver steps as a person takes them: find, click, type, read.

import {spawn, spawnSync} from 'node:child_process';
import {once} from 'node:events';
import {cpSync, existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {Launch, tempDir, until} from '../window/harness.mjs';

export {startXvfb, until} from '../window/harness.mjs';

export const BUILD = process.env.VPM_E2E_BUILD_DIR;
export const SOURCE = process.env.VPM_E2E_SOURCE_DIR;
export const SCREENSHOT_DIR = process.env.VPM_SCREENSHOT_DIR;
export const APP_NAME = 'Vessik Plugins Manager.app';
export const EXECUTABLE = 'vessik-plugins-manager';
export const BUNDLE = join(BUILD ?? '', 'automation', APP_NAME);
export const NEXT_DIR = join(BUILD ?? '', 'automation-next');
export const SERVER = join(BUILD ?? '', 'tools', 'maker-server', 'vessik-maker-server');
export const KEY_PEM = join(SOURCE ?? '', 'tests', 'keys', 'update-test-key.TEST-ONLY.pem');
export const KEY_HEX = join(SOURCE ?? '', 'tests', 'keys', 'update-test-key.pub.hex');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The local maker's server on a free loopback port. Its output is what the maker
// would send by mail: the codes are read from there.
export class MakerServer {
  constructor(args = []) {
    this.args = ['--port', '0', '--test-controls', ...args];
    this.output = '';
  }

  async start() {
    this.child = spawn(SERVER, this.args, {stdio: ['ignore', 'pipe', 'pipe']});
    this.child.stdout.on('data', (chunk) => { this.output += chunk; });
    this.child.stderr.on('data', (chunk) => { this.output += chunk; });
    this.url = await until('the maker\'s server to listen', () =>
      /^listening on (\S+)$/m.exec(this.output)?.[1] ?? (this.child.exitCode !== null ? Promise.reject(
        new Error(`the maker's server ended: ${this.output}`)) : undefined));
    process.on('exit', () => this.child.kill('SIGKILL'));
    return this;
  }

  // The last code issued to `email`, as printed on the server's console.
  async codeFor(email) {
    return until(`a code for ${email}`, () => {
      const all = [...this.output.matchAll(/^code for (.+): (\d{6})$/gm)].filter((m) => m[1] === email);
      return all.length ? all[all.length - 1][2] : undefined;
    });
  }

  async call(method, path, body, token) {
    const headers = {'content-type': 'application/json'};
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await fetch(this.url + path, {
      method, headers, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    await once(this.child, 'exit');
  }
}

// Fresh home, XDG folders, plug-in folders and session file for one journey.
export function userFolders(root = tempDir('e2e')) {
  const env = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
    ZQM_VST3_DIR: join(root, 'plugins', 'VST3'),
    ZQM_AU_DIR: join(root, 'plugins', 'Components'),
    ZQM_SESSION_FILE: join(root, 'session.json'),
    // The machine's settings file is the sandbox's own (none unless a test writes it).
    ZQM_SYSTEM_SETTINGS: join(root, 'etc', 'settings.toml'),
    // The journeys follow the macOS profile's folders and formats.
    ZQM_PLATFORM: 'macos',
  };
  const files = ['ZQM_SESSION_FILE', 'ZQM_SYSTEM_SETTINGS', 'ZQM_PLATFORM'];
  for (const [name, path] of Object.entries(env)) if (!files.includes(name)) mkdirSync(path, {recursive: true});
  return {root, env};
}

// Contour's preference file, its JSFX setting and its preset folder in the macOS
// profile's places under `home`, as the listing orders them.
export function presetFiles(home) {
  const support = join(home, 'Library', 'Application Support', 'Vessik');
  return [
    join(support, 'Contour.prefs'),
    join(support, 'JSFX', 'Contour-ui-scale.txt'),
    join(home, 'Library', 'Audio', 'Presets', 'Vessik', 'Contour'),
  ];
}

// Writes those files, with one preset in the folder.
export function writePresets(home) {
  const [prefs, scale, folder] = presetFiles(home);
  for (const path of [prefs, scale, join(folder, 'Bright.preset')]) {
    mkdirSync(join(path, '..'), {recursive: true});
    writeFileSync(path, 'saved by the plug-in\n');
  }
}

// A copy of the automation bundle in a temporary folder: a self-update replaces the
// copy, never the build's own bundle.
export function bundleCopy() {
  const dir = join(tempDir('apps'), 'Applications');
  mkdirSync(dir, {recursive: true});
  const bundle = join(dir, APP_NAME);
  cpSync(BUNDLE, bundle, {recursive: true, verbatimSymlinks: true});
  return bundle;
}

// A bundle as an earlier install would have left it: only its version counts.
export function placeBundle(folder, name, version) {
  const contents = join(folder, name, 'Contents');
  mkdirSync(contents, {recursive: true});
  writeFileSync(join(contents, 'Info.plist'), infoPlist(version));
}

export function infoPlist(version) {
  return '<?xml version="1.0" encoding="UTF-8"?>\n' +
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n' +
    '<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>' + version +
    '</string></dict></plist>\n';
}

export function bundleVersion(folder, name) {
  const path = join(folder, name, 'Contents', 'Info.plist');
  if (!existsSync(path)) return null;
  return /<key>CFBundleShortVersionString<\/key>\s*<string>([^<]*)<\/string>/.exec(readFileSync(path, 'utf8'))?.[1];
}

// One launch of the application from `executable` (the build's automation bundle by
// default).
export class App extends Launch {
  constructor({display, env, executable = join(BUNDLE, 'Contents', 'MacOS', EXECUTABLE)}) {
    super({display, env, executable});
  }

  // The automation address the application was started with (WEBKIT_INSPECTOR_SERVER).
  inspectorAddress() {
    return /^WEBKIT_INSPECTOR_SERVER=(.*)$/m.exec(readFileSync(join(this.dir, 'env'), 'utf8'))?.[1];
  }
}

// WebDriver steps on whatever session `app` holds.
export class Person {
  constructor(app) {
    this.app = app;
  }

  async find(css) {
    return (await this.app.command('POST', '/element', {using: 'css selector', value: css}))[ELEMENT];
  }

  async findAll(css) {
    return (await this.app.command('POST', '/elements', {using: 'css selector', value: css})).map((e) => e[ELEMENT]);
  }

  // Scrolls the element into the middle of the window, as a person scrolls to read it.
  async reveal(id) {
    await this.app.run('arguments[0].scrollIntoView({block: "center", behavior: "instant"})', [{[ELEMENT]: id}]);
    return id;
  }

  // The element's rendered text (letter case as the style sheet shows it), or
  // undefined when it is not on screen. The driver's own text and "displayed" answers
  // miss some visible elements (its visibility check gives up on the card's pill
  // buttons), so the page's rendering answers instead.
  async elementText(id) {
    await this.reveal(id);
    return this.app.run(`const e = arguments[0];
      const r = e.getBoundingClientRect();
      if (!e.checkVisibility({checkVisibilityCSS: true}) || r.width === 0 || r.height === 0) return null;
      return e.innerText.trim();`, [{[ELEMENT]: id}]).then((text) => text ?? undefined);
  }

  // A button whose visible text is exactly `label`, inside `within` (a CSS selector).
  async button(label, within = 'body') {
    // The page redraws its list as it goes: an element gone meanwhile is looked for again.
    try {
      for (const id of await this.findAll(`${within} button`)) {
        if ((await this.elementText(id)) === label) return id;
      }
    } catch (error) {
      if (!/stale element/.test(error.message)) throw error;
    }
    return undefined;
  }

  async clickButton(label, within = 'body') {
    const id = await until(`a button "${label}" in ${within}`, () => this.button(label, within));
    await this.app.command('POST', `/element/${id}/click`, {});
  }

  // The first element matching `css` once it is on screen.
  shownElement(css) {
    return until(`${css} to be shown`, async () => {
      try {
        const found = await this.find(css);
        return (await this.elementText(found)) !== undefined ? found : undefined;
      } catch {
        return undefined;
      }
    });
  }

  async click(css) {
    const id = await this.shownElement(css);
    await this.app.command('POST', `/element/${id}/click`, {});
  }

  // A field is typed into once it is shown: the code's field appears only when the
  // page has the answer that the code was sent, which may come after the code itself.
  async type(css, text) {
    const id = await this.shownElement(css);
    await this.app.command('POST', `/element/${id}/clear`, {});
    await this.app.command('POST', `/element/${id}/value`, {text});
  }

  // The visible text of the first element matching `css` ('' when there is none).
  async text(css) {
    try {
      return (await this.elementText(await this.find(css))) ?? '';
    } catch {
      return '';
    }
  }

  async texts(css) {
    for (;;) {
      try {
        const out = [];
        for (const id of await this.findAll(css)) out.push((await this.elementText(id)) ?? '');
        return out;
      } catch (error) {
        if (!/stale element/.test(error.message)) throw error;
      }
    }
  }

  async shown(css) {
    try {
      return (await this.app.run(`const e = document.querySelector(arguments[0]);
        return Boolean(e) && e.checkVisibility({checkVisibilityCSS: true});`, [css]));
    } catch {
      return false;
    }
  }

  async waitText(css, expected, ms = 20000) {
    const test = expected instanceof RegExp ? (t) => expected.test(t) : (t) => t === expected;
    let last = '';
    try {
      return await until(`${css} to read ${expected}`, async () => {
        last = await this.text(css);
        return test(last) ? last : undefined;
      }, ms);
    } catch (error) {
      error.message += ` (last read: "${last}")`;
      throw error;
    }
  }

  async screenshot(name) {
    const png = Buffer.from(await this.app.command('GET', '/screenshot'), 'base64');
    mkdirSync(SCREENSHOT_DIR, {recursive: true});
    writeFileSync(join(SCREENSHOT_DIR, `e2e-${name}.png`), png);
  }

  // Starts keeping every percentage the product's pill shows, however quickly the
  // download runs; seenPercentages() gives them as numbers.
  async watchPercentages(id) {
    await this.app.run(`
      const selector = arguments[0] + ' .pct';
      window.seenPercentages = [];
      new MutationObserver(() => {
        const pct = document.querySelector(selector);
        if (pct && pct.textContent !== window.seenPercentages[window.seenPercentages.length - 1]) {
          window.seenPercentages.push(pct.textContent);
        }
      }).observe(document.getElementById('list'), {subtree: true, childList: true, characterData: true});`,
    [Person.card(id)]);
  }

  async seenPercentages() {
    return (await this.app.run('return window.seenPercentages')).map((text) => parseInt(text, 10));
  }

  // The card of a product, as a CSS selector.
  static card(id) {
    return `.card[data-id="${id}"]`;
  }

  // WebDriver's codes for the keys that have no character of their own.
  static KEY = {
    Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Shift: '\uE008', Control: '\uE009',
    ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', F5: '\uE035',
  };

  // Presses each key of `keys` (a text: one key per character, codes from Person.KEY
  // included) in turn, down and up, into whatever has the focus, with the `hold` keys
  // (Shift, Control) held down around them: WebDriver's key actions, as a keyboard
  // sends them.
  async press(keys, hold = []) {
    const actions = [];
    for (const key of hold) actions.push({type: 'keyDown', value: key});
    for (const key of keys) actions.push({type: 'keyDown', value: key}, {type: 'keyUp', value: key});
    for (const key of [...hold].reverse()) actions.push({type: 'keyUp', value: key});
    await this.app.command('POST', '/actions', {actions: [{type: 'key', id: 'keyboard', actions}]});
  }
}

export function ensureDir(path) {
  mkdirSync(dirname(path), {recursive: true});
  return path;
}

// A session bus of the journey's own with the accessibility bus on it, as a screen
// reader finds on a desktop; null when this machine has no AT-SPI or no pyatspi.
// `env` is what the window and the tree reader need to meet there.
export async function startAccessibilityBus() {
  const launcher = '/usr/libexec/at-spi-bus-launcher';
  if (!existsSync(launcher) || spawnSync('/usr/bin/python3', ['-c', 'import pyatspi']).status !== 0) return null;
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {stdio: ['ignore', 'pipe', 'ignore']});
  let printed = '';
  daemon.stdout.on('data', (chunk) => { printed += chunk; });
  const address = await until('the session bus', () => printed.includes('\n') ? printed.trim() : undefined);
  const env = {DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '0'};
  const bus = spawn(launcher, ['--launch-immediately'], {env: {...process.env, ...env}, stdio: 'ignore'});
  process.on('exit', () => { bus.kill('SIGKILL'); daemon.kill('SIGKILL'); });
  return {env, stop: () => { bus.kill(); daemon.kill(); }};
}

// What a screen reader meets in the window of `application` on the bus: the problems
// tests/e2e/a11y_tree.py finds (unnamed controls, names that are only placeholders,
// several selected tabs, with `progress` a download without a progress-bar value).
export function accessibilityProblems(bus, application, {placeholders = [], progress = false} = {}) {
  const args = [join(SOURCE ?? '', 'tests', 'e2e', 'a11y_tree.py'), application];
  for (const text of placeholders) args.push('--placeholder', text);
  if (progress) args.push('--progress');
  const run = spawnSync('/usr/bin/python3', args, {env: {...process.env, ...bus.env}, encoding: 'utf8', timeout: 60000});
  if (run.status !== 0) throw new Error(`the tree reader failed (${run.status}): ${run.stdout} ${run.stderr}`);
  return JSON.parse(run.stdout);
}
