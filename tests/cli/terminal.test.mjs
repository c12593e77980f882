// Downloads as people see them: a bar redrawn on one line on a terminal (a real
// pseudo-terminal through script(1)), plain lines into a pipe, no colour with NO_COLOR;
// and Ctrl+C in the middle of a download, after which nothing is half-installed and
// the next run picks up the bytes already received.

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {once} from 'node:events';
import {existsSync, readdirSync} from 'node:fs';
import {join} from 'node:path';
import {
  CLI, MakerServer, bundleVersion, pacedRelease, requestLog, sandbox, signIn, start, until, vpm,
} from './cli.mjs';

const SCRIPT = spawnSync('script', ['--version']).status === 0;
const SGR = /\x1b\[[0-9;]*m/;

let server;
let span;
let ceiling;

before(async () => {
  server = await new MakerServer().start();
  // Span Wide: a second or so in 32 KiB pieces. Ceiling: slow enough to be stopped
  // half-way (32 pieces 80 ms apart).
  span = await pacedRelease(server, 'Span', 1024, '?chunk=32768&pause_ms=25');
  ceiling = await pacedRelease(server, 'Ceiling', 2048, '?chunk=65536&pause_ms=80');
});

after(async () => {
  await server?.stop();
});

function shellQuote(text) {
  return `'${String(text).replaceAll("'", `'\\''`)}'`;
}

// The command line on a pseudo-terminal of its own: everything it wrote there, as the
// terminal received it (line ends as "\r\n").
async function onTerminal(box, args, env = {}) {
  const command = [CLI, ...args].map(shellQuote).join(' ');
  const child = spawn('script', ['-qfec', command, '/dev/null'], {
    env: {...box.headless, SHELL: '/bin/sh', TERM: 'xterm-256color', ...env},
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => { output += chunk; });
  const [code] = await once(child, 'close');
  return {code, output};
}

async function uninstall(box, id) {
  const run = await vpm(box, ['uninstall', id]);
  assert.equal(run.code, 0, run.stderr);
}

test('a download on a terminal is a bar redrawn in place; in a pipe, plain lines', {skip: !SCRIPT && 'no script(1)'}, async () => {
  const box = await signIn(server, sandbox(server, 'bar'), 'bar@example.com');

  const tty = await onTerminal(box, ['install', 'Span']);
  assert.equal(tty.code, 0, tty.output);
  // Redraws: a carriage return that is not a line end, several times over, each with a
  // percentage and the product's name.
  const redraws = tty.output.split(/\r(?!\n)/).slice(1);
  assert.ok(redraws.length >= 2, `redraws of the bar: ${JSON.stringify(tty.output)}`);
  assert.ok(redraws.every((r) => /Span Wide/.test(r) && /\d+%/.test(r)), JSON.stringify(redraws));
  assert.match(tty.output, /100%/);
  assert.match(tty.output, / of \d+\.\d MB/);
  assert.match(tty.output, SGR, 'colour on a terminal');
  assert.equal(bundleVersion(box.env.ZQM_VST3_DIR, 'Span.vst3'), span.version);

  await uninstall(box, 'Span');
  const plainTty = await onTerminal(box, ['install', 'Span'], {NO_COLOR: '1'});
  assert.equal(plainTty.code, 0, plainTty.output);
  assert.ok(plainTty.output.split(/\r(?!\n)/).length > 2, 'still a bar');
  assert.doesNotMatch(plainTty.output, SGR, `no colour with NO_COLOR: ${JSON.stringify(plainTty.output)}`);

  await uninstall(box, 'Span');
  const piped = await vpm(box, ['install', 'Span']);
  assert.equal(piped.code, 0, piped.stderr);
  assert.doesNotMatch(piped.stdout + piped.stderr, /[\r\x1b]/);
  const lines = piped.stdout.trim().split('\n');
  assert.match(lines[0], /^Span Wide: downloading \d+\.\d MB$/);
  const percentages = lines.filter((l) => /\d+%$/.test(l)).map((l) => /(\d+)%$/.exec(l)[1]);
  assert.deepEqual(percentages, ['25', '50', '75', '100'], piped.stdout);
  assert.match(lines.at(-1), /^1 installed$/);
});

test('a narrow terminal: the bar and the list are cut to its width, never wrapped', async () => {
  if (!SCRIPT) return;
  const box = await signIn(server, sandbox(server, 'narrow'), 'narrow@example.com');
  for (const args of [['install', 'Span'], ['list']]) {
    const tty = await onTerminal(box, args, {COLUMNS: '40', NO_COLOR: '1'});
    assert.equal(tty.code, 0, tty.output);
    // Every line, and every redraw of the bar, fits in 39 cells.
    const pieces = tty.output.replaceAll('\x1b[K', '').split(/\r\n|\r|\n/);
    for (const piece of pieces) assert.ok([...piece].length <= 39, `${args.join(' ')}: ${JSON.stringify(piece)}`);
  }
  await uninstall(box, 'Span');
});

test('Ctrl+C stops a download: exit 130, the old bundles intact, no work folder, and the next run resumes', async () => {
  const box = await signIn(server, sandbox(server, 'interrupt'), 'interrupt@example.com');
  const {ZQM_VST3_DIR: vst3, ZQM_AU_DIR: au} = box.env;
  const installed = await vpm(box, ['install', 'Ceiling@3.0.4']);
  assert.equal(installed.code, 0, installed.stderr);

  const running = start(box, ['install', 'Ceiling']);
  await until('a quarter of the download', () => /Ceiling: 25%|^25%$/m.test(running.out()) ||
    (running.child.exitCode !== null ? Promise.reject(new Error(running.err())) : undefined), 30000);
  running.child.kill('SIGINT');
  const stopped = await running.result;
  assert.equal(stopped.code, 130, `${stopped.stdout}\n${stopped.stderr}`);
  assert.doesNotMatch(stopped.stdout, /100%/, 'stopped before the end');

  // The earlier install as it was, whole.
  for (const bundle of [join(vst3, 'Ceiling.vst3'), join(au, 'Ceiling.component')]) {
    assert.equal(bundleVersion(join(bundle, '..'), bundle.split('/').at(-1)), '3.0.4', bundle);
    for (const part of ['Contents/PkgInfo', 'Contents/MacOS/Ceiling', 'Contents/Resources/Read Me.txt']) {
      assert.ok(existsSync(join(bundle, part)), `${bundle}/${part}`);
    }
  }
  assert.deepEqual(readdirSync(vst3).sort(), ['Ceiling.vst3']);
  assert.deepEqual(readdirSync(au).sort(), ['Ceiling.component']);
  assert.deepEqual(readdirSync(box.env.TMPDIR).filter((n) => n.startsWith('vessik-plugins-manager-')), [],
    'no work folder left');
  const first = await requestLog(server, ceiling.path);
  assert.equal(first.count, 1);

  // The next run asks only for the rest.
  const resumed = await vpm(box, ['--json', 'install', 'Ceiling']);
  assert.equal(resumed.code, 0, resumed.stderr);
  assert.equal(bundleVersion(vst3, 'Ceiling.vst3'), ceiling.version);
  assert.equal(bundleVersion(au, 'Ceiling.component'), ceiling.version);
  const log = await requestLog(server, ceiling.path);
  assert.equal(log.count, 2);
  const range = /^bytes=(\d+)-$/.exec(log.last.headers.range ?? '');
  assert.ok(range, `a Range request: ${JSON.stringify(log.last.headers)}`);
  assert.ok(Number(range[1]) >= ceiling.size / 4 && Number(range[1]) < ceiling.size, log.last.headers.range);
  assert.deepEqual(readdirSync(box.env.TMPDIR).filter((n) => n.startsWith('vessik-plugins-manager-')), []);
});
