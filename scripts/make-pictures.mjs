#!/usr/bin/env node
// Draws the product pictures the page ships: for every catalogue product a
// card picture (ui/thumbs/<id>.jpg) and a large picture of its window
// (ui/shots/<id>.jpg), plus extra window themes for a few products
// (ui/shots/<id>-2.jpg, -3.jpg) so the viewer has something to page through.
// With them, the application's screenshot for software centres
// (data/linux/screenshot-products.png): the page itself, on its browser
// stand-in's sample list, at the window's default size.
//
// Each face is HTML and SVG drawn from the catalogue entry with seeded
// randomness and photographed in headless Chromium, so reruns give the same
// files and only a real change to a face shows up in a diff.
//
//   node scripts/make-pictures.mjs              # every product and the screenshot
//   node scripts/make-pictures.mjs Contour Vise # just these ids
//   node scripts/make-pictures.mjs --screenshot # just the screenshot
//
// Needs playwright-core (a dev dependency) and Chromium; CHROMIUM overrides
// the browser's path.

import { readFile, mkdir, writeFile } from 'node:fs/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';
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

// The window's default size (src/shell/application.cpp); the metainfo names it too.
const WINDOW = { width: 900, height: 820 };
const SCREENSHOT = path.join(root, 'data', 'linux', 'screenshot-products.png');

// The page as it opens in a browser: the stand-in answers with its sample list,
// signed in. Shot once every card and picture has arrived. The page's clock is
// held at one moment: the stand-in's dates count back from it and the list shows
// the time it was checked, so reruns give the same picture.
async function shootScreenshot(browser) {
  const context = await browser.newContext({
    viewport: WINDOW, deviceScaleFactor: 1, locale: 'en-US', timezoneId: 'UTC', colorScheme: 'dark',
  });
  try {
    const page = await context.newPage();
    await page.clock.setFixedTime(new Date('2026-03-02T10:30:00Z'));
    await page.goto(pathToFileURL(path.join(root, 'ui', 'index.html')).href, { waitUntil: 'load' });
    await page.waitForSelector('#products:not([hidden]) #list .card');
    await page.evaluate(async () => {
      await document.fonts.ready;
      await Promise.all([...document.images].map((img) => (img.complete ? null : img.decode().catch(() => null))));
    });
    await mkdir(path.dirname(SCREENSHOT), { recursive: true });
    const png = await page.screenshot({ type: 'png', animations: 'disabled', caret: 'hide' });
    await writeFile(SCREENSHOT, png);
    console.log(`${path.relative(root, SCREENSHOT)}  ${(png.length / 1024).toFixed(1)} KB`);
  } finally {
    await context.close();
  }
}

async function main() {
  const args = process.argv.slice(2);
  const screenshotOnly = args.length === 1 && args[0] === '--screenshot';
  const only = new Set(screenshotOnly ? [] : args);
  const catalogue = JSON.parse(await readFile(path.join(root, 'data', 'catalogue.json'), 'utf8'));
  const products = screenshotOnly ? [] : catalogue.products.filter((p) => only.size === 0 || only.has(p.id));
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
    if (only.size === 0) await shootScreenshot(browser);
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e.message ?? e);
  process.exit(1);
});
