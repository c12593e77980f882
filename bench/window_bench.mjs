#!/usr/bin/env node
// The window's benchmark: start-up to the first drawn product list, the memory of
// the application with its web processes against a minimal window of the same
// toolkit, the page's time to draw 1000 products, the colours the window shows
// before the page's background at start, and a 1 GiB download in the window (its
// speed against the same download headless, download_release alone, and the longest
// pause of the page's timers meanwhile). It drives the automation build under its
// own Xvfb against the local maker's server, as the end-to-end journeys do, and
// prints figures and ratios. Run by hand:
//
//   node bench/window_bench.mjs [BUILD_DIR]        (default: ./build)
//
// BUILD_DIR must hold the automation build (-DVPM_AUTOMATION=ON), the maker's
// server, bench/window/minimal_window and bench/download_bench. VPM_BENCH_LAUNCHES sets how many launches
// of each window the start-up and memory figures take their median from (default 5).
// VPM_BENCH_PARTS picks some of the parts, comma-separated: colours, startup (with
// memory), draw, download (default: all).

import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {loadavg} from 'node:os';
import {basename, dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {setTimeout as sleep} from 'node:timers/promises';

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD_DIR = resolve(process.argv[2] ?? join(SOURCE_DIR, 'build'));
// The journeys' helpers read where the build is when they are loaded.
process.env.VPM_E2E_BUILD_DIR = BUILD_DIR;
process.env.VPM_E2E_SOURCE_DIR = SOURCE_DIR;
process.env.VPM_SCREENSHOT_DIR ??= join(BUILD_DIR, 'screenshots');
const {App, BUNDLE, EXECUTABLE, MakerServer, Person, SERVER, startXvfb, until, userFolders} =
  await import('../tests/e2e/support.mjs');
const {tempDir} = await import('../tests/window/harness.mjs');

const APP_EXECUTABLE = join(BUNDLE, 'Contents', 'MacOS', EXECUTABLE);
const MINIMAL = join(BUILD_DIR, 'bench', 'window', 'minimal_window');
// Its "--one URL SHA256 FILE" runs download_release alone in a process of its own.
const DOWNLOAD_BENCH = join(BUILD_DIR, 'bench', 'download_bench');
// The page's background (--bg in ui/style.css) and the window's size.
const PAGE_BACKGROUND = '181b20';
const WINDOW_SIZE = [900, 820];
const LAUNCHES = Math.max(1, Number(process.env.VPM_BENCH_LAUNCHES ?? 5));
const PRODUCTS = 1000;
const DRAWS = 5;
const BIG_SIZE = 1 << 30;
const EMAIL = 'bench@example.com';
// Memory settles a little after the first frame (late images, the network process
// winding down): both windows are read this long after it.
const SETTLE_MS = 1500;
const IDLE_MS = 3000;
const PARTS = new Set((process.env.VPM_BENCH_PARTS || 'colours,startup,draw,download').split(',').map((p) => p.trim()));

for (const [what, path] of [['the automation build', APP_EXECUTABLE], ['the maker\'s server', SERVER],
  ['the minimal window', MINIMAL], ['the download benchmark', DOWNLOAD_BENCH]]) {
  if (!existsSync(path)) {
    console.error(`${what} is missing: ${path}\nbuild with: cmake -S . -B build -G Ninja -DVPM_AUTOMATION=ON && ninja -C build`);
    process.exit(2);
  }
}

// ---- Figures ----

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => `${value.toFixed(1)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const list = (values, format) => values.map(format).join(', ');

// ---- Processes and their memory ----

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The name in parentheses may hold spaces and parentheses: the fields after the last ")".
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return undefined;
  }
}

function processName(pid) {
  try {
    const argv0 = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    if (argv0) return basename(argv0);
  } catch {
    // gone meanwhile
  }
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// `root` and every process below it (the web processes, and whatever sandbox or
// proxy processes the toolkit puts between).
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(entry);
    if (parent === undefined) continue;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// Total PSS of the tree and its parts by process name.
function treeMemory(root) {
  const parts = new Map();
  let total = 0;
  for (const pid of processTree(root)) {
    const kib = pssKiB(pid);
    const name = processName(pid);
    const part = parts.get(name) ?? {kib: 0, count: 0};
    parts.set(name, {kib: part.kib + kib, count: part.count + 1});
    total += kib;
  }
  return {total, parts};
}

// ---- The two windows ----

// One launch of the application, signed in, up to its first drawn list. The
// executable is reached through a script that notes the wall-clock time just
// before it becomes the application (exec keeps the process).
async function launchApp(display, env) {
  const dir = mkdtempSync(join(ROOT, 'launch-'));
  const stamp = join(dir, 'spawned');
  const timed = join(dir, 'timed.sh');
  writeFileSync(timed, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${APP_EXECUTABLE}' "$@"\n`);
  chmodSync(timed, 0o755);
  const app = new App({display, env, executable: timed});
  try {
    await app.start();
    const drawnAt = await until('the product list to be drawn', () => app.run(`
      const mark = performance.getEntriesByName('list-drawn')[0];
      return mark ? performance.timeOrigin + mark.startTime : null;`).then((value) => value ?? undefined), 60000);
    const ns = readFileSync(stamp, 'utf8').trim();
    const spawnedAt = Number(ns.slice(0, -6)) + Number(ns.slice(-6)) / 1e6;
    return {app, startup: drawnAt - spawnedAt};
  } catch (error) {
    await app.stop();
    throw error;
  }
}

async function launchMinimal(display, env) {
  const spawnedAt = Date.now();
  const child = spawn(MINIMAL, [], {
    env: {...process.env, ...env, DISPLAY: display, NO_AT_BRIDGE: '1'},
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    await once(child, 'exit');
  };
  try {
    const drawnAt = await until('the minimal window to draw its page', () =>
      /^drawn (\S+)$/m.exec(output)?.[1] ?? (child.exitCode !== null ? Promise.reject(
        new Error(`the minimal window ended: ${output}`)) : undefined), 60000);
    return {pid: child.pid, startup: Number(drawnAt) - spawnedAt, stop};
  } catch (error) {
    await stop();
    throw error;
  }
}

// ---- The window's colours at start ----

// The colour most pixels of the window's area of the screen have, as "rrggbb". The
// window is the only one on the display and, without a window manager, at its
// top left corner; every tenth pixel of every tenth row counts.
async function dominantColour(display) {
  const [w, h] = WINDOW_SIZE;
  const child = spawn('import', ['-display', display, '-silent', '-window', 'root', '-crop', `${w}x${h}+0+0`,
    '+repage', '-depth', '8', 'rgb:-'], {stdio: ['ignore', 'pipe', 'ignore']});
  const chunks = [];
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  const [code] = await once(child, 'exit');
  const pixels = Buffer.concat(chunks);
  if (code !== 0 || pixels.length < w * h * 3) return null;
  const counts = new Map();
  for (let y = 0; y < h; y += 10) {
    for (let x = 0; x < w; x += 10) {
      const colour = pixels.subarray((y * w + x) * 3, (y * w + x) * 3 + 3).toString('hex');
      counts.set(colour, (counts.get(colour) ?? 0) + 1);
    }
  }
  return [...counts].sort((a, b) => b[1] - a[1])[0][0];
}

// Grabs the screen again and again from the launch until the returned function is
// called, which gives the dominant colours in the order they showed, each once per
// run of equal frames.
function watchColours(display) {
  let stopped = false;
  const shown = [];
  const done = (async () => {
    while (!stopped) {
      const colour = await dominantColour(display);
      if (colour && shown.at(-1) !== colour) shown.push(colour);
      if (!colour) await sleep(50);
    }
  })();
  return async () => {
    stopped = true;
    await done;
    return shown;
  };
}

// ---- Catalogues ----

// The sample catalogue as the server publishes it (each release with its archive).
async function sampleCatalogue(server, token) {
  return server.call('GET', '/v1/products', undefined, token);
}

// `count` products made from the sample's, each under its own id and name, spread
// over the sections (and a few categories of their own).
// `round` tells the catalogues of the draws apart, so that each draw makes every card anew.
function bigCatalogue(sample, count, round = 0) {
  const categories = [...new Set(sample.products.map((p) => p.category))].concat(['Mastering', 'Utility']);
  const products = [];
  for (let i = 0; i < count; i++) {
    const model = sample.products[i % sample.products.length];
    const id = `Bench${String(i + 1).padStart(4, '0')}`;
    products.push({...model, id, name: `${model.name} ${i + 1}${round ? ` r${round}` : ''}`,
      category: categories[i % categories.length]});
  }
  return {products};
}

// Seconds that download_release takes for the file alone, from its process's start
// to its end (the digest checked), in the bench's temporary folder.
async function downloadHeadless(file) {
  const target = join(ROOT, 'tmp', 'headless.zip');
  const started = performance.now();
  const child = spawn(DOWNLOAD_BENCH, ['--one', file.url, file.sha256, target], {stdio: ['ignore', 'ignore', 'pipe']});
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const [code] = await once(child, 'exit');
  const seconds = (performance.now() - started) / 1000;
  rmSync(target, {force: true});
  if (code !== 0) throw new Error(`the headless download failed: ${errors}`);
  return seconds;
}

// ---- Main ----

// Everything the bench puts on disk (user folders, work folders, launch stamps).
const ROOT = tempDir('bench');
const xvfb = await startXvfb();
const server = await new MakerServer().start();
const folders = userFolders(join(ROOT, 'user'));
const env = {...folders.env, ZQM_SERVER: server.url, TMPDIR: join(ROOT, 'tmp')};
mkdirSync(env.TMPDIR);
const {token} = await server.call('POST', '/test/token', {email: EMAIL});
// Signed in already: the session the sign-in would have saved.
writeFileSync(folders.env.ZQM_SESSION_FILE, JSON.stringify({server: server.url, email: EMAIL, token}), {mode: 0o600});
const sample = await sampleCatalogue(server, token);

let app;
try {
  // Figures from a Debug build or a busy machine read differently: both are printed.
  const buildType = /^CMAKE_BUILD_TYPE:STRING=(.*)$/m.exec(
    existsSync(join(BUILD_DIR, 'CMakeCache.txt')) ? readFileSync(join(BUILD_DIR, 'CMakeCache.txt'), 'utf8') : '')?.[1];
  console.log(`Window benchmark (build: ${BUILD_DIR}, ${buildType || 'unknown'} build type, ` +
    `${LAUNCHES} launches of each window, load average ${loadavg()[0].toFixed(2)} at start)\n`);

  // 0: the colours the window shows from its launch until the page's background, in
  // a launch of its own (the grabs take time of their own).
  if (PARTS.has('colours')) {
    const before = await dominantColour(xvfb.display);
    const stopWatching = watchColours(xvfb.display);
    const watched = await launchApp(xvfb.display, env);
    await sleep(300);
    const colours = await stopWatching();
    await watched.app.stop();
    const untilPage = colours.indexOf(PAGE_BACKGROUND);
    const others = (untilPage < 0 ? colours : colours.slice(0, untilPage)).filter((c) => c !== before);
    console.log('Colours at start, the window\'s dominant colour in screen grabs from the launch');
    console.log(`  colour-changing frames before the page's background #${PAGE_BACKGROUND}: ${others.length}` +
      `  [${others.map((c) => '#' + c).join(', ') || 'none'}${untilPage < 0 ? '; the background never dominated' : ''}]` +
      `  (empty screen #${before}, then ${colours.map((c) => '#' + c).join(' → ')})\n`);
  }

  // 1 and 2: start-up and memory, each window launched in turn.
  if (PARTS.has('startup')) {
    const appRuns = [];
    const minimalRuns = [];
    // Each window runs alone while it is measured: pages of the shared libraries count
    // in PSS shared out between all the processes that map them.
    for (let i = 0; i < LAUNCHES; i++) {
      const minimal = await launchMinimal(xvfb.display, folders.env);
      await sleep(SETTLE_MS);
      minimalRuns.push({startup: minimal.startup, memory: treeMemory(minimal.pid)});
      await minimal.stop();

      const launched = await launchApp(xvfb.display, env);
      await sleep(SETTLE_MS);
      appRuns.push({startup: launched.startup, memory: treeMemory(launched.app.pid())});
      // The last launch stays for the figures that follow.
      if (i < LAUNCHES - 1) await launched.app.stop();
      else app = launched.app;
    }

    const appStart = median(appRuns.map((r) => r.startup));
    const minimalStart = median(minimalRuns.map((r) => r.startup));
    console.log('Start-up, process start to the first drawn frame');
    console.log(`  application, to its product list (signed in, ${sample.products.length} products): median ${ms(appStart)}` +
      `  [${list(appRuns, (r) => r.startup.toFixed(0))}]`);
    console.log(`  minimal window, to its static page: median ${ms(minimalStart)}` +
      `  [${list(minimalRuns, (r) => r.startup.toFixed(0))}]`);
    console.log(`  ratio application / minimal: ${(appStart / minimalStart).toFixed(2)}\n`);

    const appPss = median(appRuns.map((r) => r.memory.total));
    const minimalPss = median(minimalRuns.map((r) => r.memory.total));
    const parts = (memory) => [...memory.parts].map(([name, {kib, count}]) =>
      `${name}${count > 1 ? ` x${count}` : ''} ${mib(kib)}`).join(', ');
    const totals = (runs) => list(runs, (r) => (r.memory.total / 1024).toFixed(0));
    console.log('Memory, total PSS of the process and all its descendants, list shown');
    console.log(`  application: median ${mib(appPss)}  [${totals(appRuns)}]  (last launch: ${parts(appRuns.at(-1).memory)})`);
    console.log(`  minimal window: median ${mib(minimalPss)}  [${totals(minimalRuns)}]  (last launch: ${parts(minimalRuns.at(-1).memory)})`);
    console.log(`  ratio application / minimal: ${(appPss / minimalPss).toFixed(2)}\n`);
  } else {
    app = (await launchApp(xvfb.display, env)).app;
  }

  // 3: the page draws 1000 products, asked by "Check for updates".
  if (PARTS.has('draw')) {
    await server.call('POST', '/test/catalogue', bigCatalogue(sample, PRODUCTS));
    const fetches = [];
    for (let i = 0; i < DRAWS; i++) {
      const fetched = await app.runAsync(`
        const t0 = performance.now();
        const answer = await window.zqmShell.invoke('products', {});
        return {ms: performance.now() - t0, count: answer.products.length};`);
      if (fetched.thrown || fetched.value.count !== PRODUCTS) {
        throw new Error(`the products command: ${JSON.stringify(fetched)}`);
      }
      fetches.push(fetched.value.ms);
    }
    // Every draw gets a catalogue of its own, so that every card is made anew as in the
    // first draw: the page keeps the cards that are the same as before.
    const draws = [];
    for (let i = 0; i < DRAWS; i++) {
      const round = i + 1;
      await server.call('POST', '/test/catalogue', bigCatalogue(sample, PRODUCTS, round));
      const drawn = await app.runAsync(`
        const [count, marker] = args;
        const list = document.getElementById('list');
        const t0 = performance.now();
        const ofRound = (card) => Boolean(card) && card.querySelector('.name').textContent.endsWith(marker);
        // The frame after the list first shows the new catalogue (its first screens),
        // and the frame after its last card is in place.
        const frameAfter = (test) => new Promise((resolve) => {
          const check = () => {
            if (!test()) return false;
            const set = performance.now();
            // Style and layout now, so that they are told apart from the painting.
            void document.body.offsetHeight;
            const laid = performance.now();
            requestAnimationFrame(() => setTimeout(() => resolve({set, laid, end: performance.now()})));
            return true;
          };
          const observer = new MutationObserver(() => check() && observer.disconnect());
          observer.observe(list, {childList: true, subtree: true});
        });
        const first = frameAfter(() => ofRound(list.querySelector('.card')));
        const whole = frameAfter(() => {
          const cards = list.querySelectorAll('.card');
          return cards.length === count && ofRound(cards[count - 1]);
        });
        document.getElementById('check-now').click();
        const shown = await first;
        const all = await whole;
        return {total: shown.end - t0, set: shown.set - t0, paint: shown.end - shown.set,
          layout: shown.laid - shown.set, whole: all.end - t0};`,
      [PRODUCTS, ` r${round}`]);
      if (drawn.thrown) throw new Error(`drawing ${PRODUCTS} products: ${drawn.thrown}`);
      draws.push(drawn.value);
      await sleep(300);
    }
    console.log(`Drawing ${PRODUCTS} products ("Check for updates" to the first frame that shows them, ${DRAWS} times)`);
    console.log(`  total: median ${ms(median(draws.map((d) => d.total)))}  [${list(draws, (d) => d.total.toFixed(0))}]`);
    console.log(`    until the list's HTML is set (products command, comparison, markup): median ${ms(median(draws.map((d) => d.set)))}`);
    console.log(`    then style, layout and paint: median ${ms(median(draws.map((d) => d.paint)))}` +
      ` (style and layout ${ms(median(draws.map((d) => d.layout)))})`);
    console.log(`  every card in place (the cards below the first screens follow a batch per frame): median ` +
      `${ms(median(draws.map((d) => d.whole)))}  [${list(draws, (d) => d.whole.toFixed(0))}]`);
    console.log(`  the products command alone, from the page: median ${ms(median(fetches))}\n`);
  }

  // 4: a 1 GiB download while a 16 ms page timer notes its longest gap.
  if (PARTS.has('download')) {
    const big = await server.call('POST', '/test/file', {name: 'huge.zip', size: BIG_SIZE});
    const huge = {
      id: 'Huge', name: 'Huge Bench', description: 'Dynamic Equalizer', category: 'Equalizers', free: true,
      releases: [{version: '1.0.0', platform: 'macos', notes: 'A 1 GiB release.', created: 1765843200,
        url: big.url, sha256: big.sha256, size: big.size}],
    };
    await server.call('POST', '/test/catalogue', {products: [huge, ...sample.products]});
    await app.run('document.getElementById("check-now").click()');
    await until('the 1 GiB product\'s card', async () =>
      (await app.run('return document.querySelectorAll(\'.card[data-id="Huge"]\').length')) === 1 || undefined);
    await app.run(`
      const watch = window.benchWatch = {idleLongest: 0, ticks: 0, longest: 0, longestAt: 0, over50: 0, events: 0, batches: 0, start: 0, done: 0};
      let last = performance.now();
      watch.timer = setInterval(() => {
        const now = performance.now();
        const gap = now - last;
        last = now;
        // Before the click the same timer gives the page's pauses at rest, for comparison.
        if (!watch.start) {
          watch.idleLongest = Math.max(watch.idleLongest, gap);
          return;
        }
        watch.ticks++;
        if (gap > watch.longest) {
          watch.longest = gap;
          watch.longestAt = now - watch.start;
        }
        if (gap > 50) watch.over50++;
      }, 16);
      let inBatch = false;
      window.zqmShell.listen('install-progress', (event) => {
        const d = event.payload || {};
        if (d.product !== 'Huge') return;
        watch.events++;
        // Events of one delivery arrive in one task: the first of them counts the batch.
        if (!inBatch) {
          inBatch = true;
          watch.batches++;
          queueMicrotask(() => { inBatch = false; });
        }
        if (d.done === d.total && !watch.done) watch.done = performance.now();
      });
      // The install's answer is the product's toast.
      const toast = document.getElementById('toast');
      new MutationObserver((records, observer) => {
        if (!toast.textContent.startsWith('Huge Bench: ')) return;
        watch.end = performance.now();
        watch.answer = toast.textContent;
        clearInterval(watch.timer);
        observer.disconnect();
      }).observe(toast, {subtree: true, childList: true, characterData: true});
      // The download starts with the click on the card's button.
      document.addEventListener('click', (e) => {
        if (!watch.start && e.target.closest('.card[data-id="Huge"]')) watch.start = performance.now();
      }, true);`);
    // The yardstick: the same file from the same server, download_release alone.
    const headless = await downloadHeadless(big);
    await sleep(IDLE_MS);
    await new Person(app).clickButton('Install', Person.card('Huge'));
    const watch = await until('the install to answer', () =>
      app.run('const w = window.benchWatch; return w.answer ? {...w, timer: undefined} : null').then((w) => w ?? undefined),
    15 * 60000);
    const answer = watch.answer;
    const seconds = ((watch.done || watch.end) - watch.start) / 1000;
    console.log(`A 1 GiB download (${big.size} bytes from the local server), a 16 ms timer in the page`);
    console.log(`  longest gap between ticks: ${ms(watch.longest)}  (${watch.ticks} ticks, ${watch.over50} gaps over 50 ms;` +
      ` the longest ended ${ms(watch.longestAt)} after the click)`);
    console.log(`  longest gap at rest, the ${IDLE_MS / 1000} s before the click: ${ms(watch.idleLongest)}`);
    console.log(`  progress events received by the page: ${watch.events}, in ${watch.batches} deliveries`);
    console.log(`  download: ${seconds.toFixed(1)} s (${(big.size / 1048576 / seconds).toFixed(0)} MiB/s), click to the last byte's event`);
    console.log(`  headless, download_release alone: ${headless.toFixed(1)} s (${(big.size / 1048576 / headless).toFixed(0)} MiB/s), ` +
      'process start to its end');
    console.log(`  ratio window / headless speed: ${(headless / seconds).toFixed(2)}`);
    console.log(`  install answered after ${((watch.end - watch.start) / 1000).toFixed(1)} s: "${answer}"`);
    if (/cannot unpack/.test(answer)) {
      console.log('  (the file is random bytes, not a zip: the install fails after the download, as expected)');
    }
  }
} finally {
  await app?.stop();
  await server.stop();
  xvfb.stop();
  rmSync(ROOT, {recursive: true, force: true});
}
