#!/usr/bin/env node
// Parallel downloads: `install` of eight products from the local maker's server, each
// release file served in 16 KiB pieces with a pause between them (the server's
// pause_ms modifier, a slow connection per download), with up to three downloads at
// once against one at a time (ZQM_PARALLEL_DOWNLOADS=1) in the same run. Prints both
// wall times and their ratio. Run by hand:
//
//   node bench/parallel_bench.mjs [BUILD_DIR]        (default: ./build)
//
// BUILD_DIR must hold the product build and the maker's server. VPM_BENCH_RUNS sets
// how many runs of each the figures take their median from (default 3).

import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD_DIR = resolve(process.argv[2] ?? join(SOURCE_DIR, 'build'));
// The tests' helpers read where the build is when they are loaded.
process.env.VPM_E2E_BUILD_DIR = BUILD_DIR;
process.env.VPM_E2E_SOURCE_DIR = SOURCE_DIR;
const {MakerServer, pacedRelease, sandbox, signIn, vpm} = await import('../tests/cli/cli.mjs');

const PRODUCTS = ['Contour', 'Ladder', 'Vise', 'Ceiling', 'Tandem', 'Ember', 'Undertow', 'Span'];
const KIB = 1024;
const PACE = '?chunk=16384&pause_ms=20';
const RUNS = Number(process.env.VPM_BENCH_RUNS ?? 3);

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await new MakerServer().start();
try {
  for (const id of PRODUCTS) await pacedRelease(server, id, KIB, PACE);
  let n = 0;
  // One install of all eight into fresh folders: its wall time in seconds.
  const install = async (env) => {
    const box = await signIn(server, sandbox(server, `bench-${n++}`), `bench${n}@example.com`);
    const started = process.hrtime.bigint();
    const run = await vpm(box, ['-q', 'install', ...PRODUCTS], {env, timeout: 300000});
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    if (run.code !== 0) throw new Error(`install failed (${run.code}): ${run.stderr}`);
    return seconds;
  };
  const one = [];
  const three = [];
  for (let i = 0; i < RUNS; i++) {
    one.push(await install({ZQM_PARALLEL_DOWNLOADS: '1'}));
    three.push(await install({}));
  }
  const [a, b] = [median(one), median(three)];
  console.log(`eight products of ${KIB} KiB, each connection paced (${PACE}), median of ${RUNS}:`);
  console.log(`  one at a time     ${a.toFixed(2)} s   (${one.map((s) => s.toFixed(2)).join(', ')})`);
  console.log(`  three at once     ${b.toFixed(2)} s   (${three.map((s) => s.toFixed(2)).join(', ')})`);
  console.log(`  ratio             ${(b / a).toFixed(2)}   (goal: at most 0.45)`);
} finally {
  await server.stop();
}
