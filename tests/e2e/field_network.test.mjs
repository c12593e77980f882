// A network that drops and a person who changes their mind: a large install survives
// two cut connections and finishes without starting over, and another install is
// cancelled through the command table, its card back as it was.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {randomBytes} from 'node:crypto';
import {existsSync, readdirSync} from 'node:fs';
import {join} from 'node:path';
import {App, MakerServer, Person, bundleVersion, infoPlist, startXvfb, until, userFolders} from './support.mjs';

const EMAIL = 'field@example.com';
const card = Person.card;

let xvfb;
let server;
let app;
let me;
let folders;

// The newest "macos" release of each product named becomes a 4 MB archive served with
// the given download modifiers.
async function bigReleases(modifiers) {
  const {token} = await server.call('POST', '/test/token', {email: 'catalogue@example.com'});
  const catalogue = await server.call('GET', '/v1/products', undefined, token);
  const archives = {};
  for (const product of catalogue.products) {
    const query = modifiers[product.id];
    if (query === undefined) continue;
    const release = product.releases.find((r) => r.platform === 'macos');
    const entries = [
      {path: `${product.id}.vst3/Contents/Info.plist`, data: infoPlist(release.version)},
      {path: `${product.id}.vst3/Contents/Resources/Impulses.bin`, data_base64: randomBytes(4 << 20).toString('base64')},
    ];
    const archive = await server.call('POST', '/test/archive', {name: `${product.id}-big.zip`, entries});
    Object.assign(release, {url: `${archive.url}${query}`, sha256: archive.sha256, size: archive.size});
    archives[product.id] = {path: new URL(archive.url).pathname, version: release.version};
  }
  await server.call('POST', '/test/catalogue', catalogue);
  return archives;
}

async function requests(path) {
  return server.call('GET', `/test/requests?path=${encodeURIComponent(path)}`);
}

let archives;

before(async () => {
  xvfb = await startXvfb();
  server = await new MakerServer().start();
  archives = await bigReleases({
    // Cut twice, after a megabyte each time.
    Ladder: '?chunk=65536&pause_ms=5&cut_first=1000000&cut_times=2',
    // Slow enough to be cancelled half-way: 64 pieces, 100 ms apart.
    Ceiling: '?chunk=65536&pause_ms=100',
  });
  folders = userFolders();
  // Short pauses between tries keep the journey quick; the tries are the product's.
  app = await new App({
    display: xvfb.display, env: {...folders.env, ZQM_SERVER: server.url, ZQM_RETRY_PAUSE_MS: '200'},
  }).start();
  me = new Person(app);
  await me.type('#email', EMAIL);
  await me.clickButton('Send code', '#email-form');
  await me.type('#code', await server.codeFor(EMAIL));
  await me.clickButton('Sign in', '#code-form');
  await until('the catalogue', async () => (await me.findAll('.card')).length === 15 || undefined);
});

after(async () => {
  await app?.stop();
  await server?.stop();
  xvfb?.stop();
});

test('a large install survives two dropped connections without starting over', async () => {
  await me.watchPercentages('Ladder');
  await me.clickButton('Install', card('Ladder'));
  await me.waitText(`${card('Ladder')} .action`, 'INSTALLED', 60000);
  assert.equal(bundleVersion(folders.env.ZQM_VST3_DIR, 'Ladder.vst3'), archives.Ladder.version);

  // Three requests: the first whole, each later one for the rest only.
  const log = await requests(archives.Ladder.path);
  assert.equal(log.count, 3);
  assert.match(log.last.headers.range, /^bytes=\d+-$/);
  assert.ok(parseInt(/\d+/.exec(log.last.headers.range)[0], 10) >= 2000000, log.last.headers.range);
  const seen = await me.seenPercentages();
  assert.deepEqual(seen, [...seen].sort((a, b) => a - b), `the percentage never went back: ${seen}`);
  // Nothing of a finished download stays in the cache.
  const kept = join(folders.env.XDG_CACHE_HOME, 'vessik-plugins-manager', 'downloads');
  assert.deepEqual(existsSync(kept) ? readdirSync(kept) : [], []);
});

test('an install cancelled through the command table leaves the card ready to resume from the bytes kept', async () => {
  assert.equal(await me.text(`${card('Ceiling')} .action`), 'Install');
  await me.clickButton('Install', card('Ceiling'));
  await until('the download to be under way', async () => {
    const pct = parseInt(await app.run(`return document.querySelector('.card[data-id="Ceiling"] .pct')?.textContent ?? ''`), 10);
    return pct >= 5 || undefined;
  }, 30000);
  const answer = await app.invoke('cancel_install', {product: 'Ceiling'});
  assert.deepEqual(answer, {resolved: null});
  // The bytes received so far wait in the cache for the next try, and the card says so.
  await me.waitText(`${card('Ceiling')} .action`, 'Resume', 20000);
  await me.waitText(`${card('Ceiling')} .status`, /^\d+ of \d+ MB kept$/);
  assert.equal(existsSync(join(folders.env.ZQM_VST3_DIR, 'Ceiling.vst3')), false);
  const kept = join(folders.env.XDG_CACHE_HOME, 'vessik-plugins-manager', 'downloads');
  assert.ok(readdirSync(kept).some((name) => name.endsWith('.part')));
  await me.screenshot('install-cancelled');
});
