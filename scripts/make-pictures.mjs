#!/usr/bin/env node
// Draws the product pictures the page ships: for every catalogue product a
// card picture (ui/thumbs/<id>.jpg) and a large picture of its window
// (ui/shots/<id>.jpg), plus extra window themes for a few products
// (ui/shots/<id>-2.jpg, -3.jpg) so the viewer has something to page through.
//
// Each face is HTML and SVG drawn from the catalogue entry with seeded
// randomness and photographed in headless Chromium, so reruns give the same
// files and only a real change to a face shows up in a diff.
//
//   node scripts/make-pictures.mjs              # every product
//   node scripts/make-pictures.mjs Contour Vise # just these ids
//
// Needs playwright-core (a dev dependency) and Chromium; CHROMIUM overrides
// the browser's path.

import { readFile, mkdir, writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { pictureHtml, SIZES } from './pictures/page.mjs';
import { faceFor } from './pictures/faces/index.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const QUALITY = 80;
// The page ships every picture, so a busy face that comes out heavier than
// this is encoded again a little coarser.
const MAX_BYTES = 80 * 1024;
const FALLBACK_QUALITY = 74;

// Extra window themes, by product id; the house theme is always picture 1.
const EXTRA_THEMES = { Contour: ['midnight', 'ivory'] };

async function main() {
  const only = new Set(process.argv.slice(2));
  const catalogue = JSON.parse(await readFile(path.join(root, 'data', 'catalogue.json'), 'utf8'));
  const products = catalogue.products.filter((p) => only.size === 0 || only.has(p.id));
  if (only.size && products.length !== only.size) {
    const known = new Set(products.map((p) => p.id));
    throw new Error(`not in the catalogue: ${[...only].filter((id) => !known.has(id)).join(', ')}`);
  }
  for (const p of products) {
    // Ids become file names; anything that could leave the folder is refused.
    if (!/^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(p.id)) throw new Error(`unusable product id for a file name: ${JSON.stringify(p.id)}`);
  }

  const thumbs = path.join(root, 'ui', 'thumbs');
  const shots = path.join(root, 'ui', 'shots');
  await mkdir(thumbs, { recursive: true });
  await mkdir(shots, { recursive: true });

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--font-render-hinting=none'],
  });
  try {
    const pages = {};
    for (const [name, S] of Object.entries(SIZES)) {
      const context = await browser.newContext({ viewport: { width: S.w, height: S.h }, deviceScaleFactor: S.scale });
      pages[name] = await context.newPage();
    }
    const shoot = async (size, html, file) => {
      const page = pages[size];
      await page.setContent(html, { waitUntil: 'load' });
      let jpeg = await page.screenshot({ type: 'jpeg', quality: QUALITY, animations: 'disabled' });
      if (jpeg.length > MAX_BYTES) jpeg = await page.screenshot({ type: 'jpeg', quality: FALLBACK_QUALITY, animations: 'disabled' });
      await writeFile(file, jpeg);
      console.log(`${path.relative(root, file)}  ${(jpeg.length / 1024).toFixed(1)} KB`);
    };
    for (const p of products) {
      const face = faceFor(p);
      await shoot('thumb', pictureHtml(p, face, { size: 'thumb' }), path.join(thumbs, `${p.id}.jpg`));
      await shoot('shot', pictureHtml(p, face, { size: 'shot' }), path.join(shots, `${p.id}.jpg`));
      const extra = EXTRA_THEMES[p.id] ?? [];
      for (const [i, theme] of extra.entries()) {
        await shoot('shot', pictureHtml(p, face, { size: 'shot', theme, variant: i + 2 }), path.join(shots, `${p.id}-${i + 2}.jpg`));
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e.message ?? e);
  process.exit(1);
});
