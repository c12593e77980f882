#!/usr/bin/env node
// Builds the window's page folder: index.html, the style sheet, the texts script, the
// browser stand-in, the pictures, and the main script app.js bundled by esbuild from
// the files of ui/src/ (one closure, as the window loads it).
//
//   node scripts/build-page.mjs [folder]     (default: dist/page in the checkout)
//
// The CMake build runs it into <build>/page and builds that folder into the
// executable; the page tests load the same folder.
import { build } from 'esbuild';
import { cp, mkdir, readdir, readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');
const out = path.resolve(process.argv[2] || path.join(root, 'dist', 'page'));

await mkdir(out, { recursive: true });
// Everything of ui/ but the main script's sources, as it is.
for (const entry of await readdir(ui, { withFileTypes: true })) {
  if (entry.name === 'src' || entry.name.startsWith('.')) continue;
  const from = path.join(ui, entry.name);
  const to = path.join(out, entry.name);
  await rm(to, { recursive: true, force: true });
  await cp(from, to, { recursive: true });
}
// The page's only globals are the texts and the stand-in: lit-html's record of its own
// version on the global object is left out of the bundle.
const noLibraryGlobals = {
  name: 'no-library-globals',
  setup(on) {
    on.onLoad({ filter: /[\\/]lit-html[\\/]lit-html\.js$/ }, async (args) => {
      const source = await readFile(args.path, 'utf8');
      const record = /\(\s*[\w$]+\.litHtmlVersions\s*\?\?=\s*\[\]\)\.push\([^)]*\)/;
      if (!record.test(source)) throw new Error(`${args.path}: the version record to leave out was not found`);
      return { contents: source.replace(record, 'void 0'), loader: 'js' };
    });
  },
};

await build({
  entryPoints: [path.join(ui, 'src', 'start.js')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  charset: 'utf8',
  legalComments: 'none',
  outfile: path.join(out, 'app.js'),
  logLevel: 'warning',
  plugins: [noLibraryGlobals],
});
