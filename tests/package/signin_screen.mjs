// Tells whether a picture of the application's window (a binary PPM, as ImageMagick's
// `import -window ID ppm:FILE` writes it) shows the sign-in screen: the page's
// background fills the window, and in it stands one centred panel of the card colour,
// about as wide as the sign-in form, holding the darker e-mail field. The product
// list has full-width cards; a window still loading shows neither.
//
//   node signin_screen.mjs window.ppm    # exit 0: the sign-in screen; 1: not (says why)

import { readFileSync } from 'node:fs';

// ui/style.css: --bg, --card and the inputs' background.
const BACKGROUND = [0x18, 0x1b, 0x20];
const CARD = [0x23, 0x28, 0x2f];
const FIELD = [0x15, 0x18, 0x1c];
const TOLERANCE = 3;

function readPpm(file) {
  const bytes = readFileSync(file);
  // "P6", width, height, maximum, each after white space and optional comments.
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) at++;
    if (bytes[at] === 0x23) {
      while (at < bytes.length && bytes[at] !== 0x0a) at++;
      continue;
    }
    const start = at;
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) at++;
    fields.push(bytes.subarray(start, at).toString('latin1'));
  }
  const [magic, width, height, max] = [fields[0], Number(fields[1]), Number(fields[2]), Number(fields[3])];
  if (magic !== 'P6' || max !== 255 || !(width > 0) || !(height > 0)) throw new Error(`${file}: not an 8-bit binary PPM`);
  const pixels = bytes.subarray(at + 1);
  if (pixels.length < width * height * 3) throw new Error(`${file}: the picture is cut short`);
  return { width, height, pixels };
}

const near = (pixels, i, [r, g, b]) =>
  Math.abs(pixels[i] - r) <= TOLERANCE && Math.abs(pixels[i + 1] - g) <= TOLERANCE && Math.abs(pixels[i + 2] - b) <= TOLERANCE;

// The longest run of `colour` in row y between x0 and x1: {start, length}.
function longestRun({ width, pixels }, y, colour, x0 = 0, x1 = width) {
  let best = { start: 0, length: 0 };
  let start = -1;
  for (let x = x0; x <= x1; x++) {
    const inside = x < x1 && near(pixels, (y * width + x) * 3, colour);
    if (inside && start < 0) start = x;
    if (!inside && start >= 0) {
      if (x - start > best.length) best = { start, length: x - start };
      start = -1;
    }
  }
  return best;
}

function signInScreen(picture) {
  const { width, height, pixels } = picture;
  let background = 0;
  for (let i = 0; i < width * height * 3; i += 3) if (near(pixels, i, BACKGROUND)) background++;
  const share = background / (width * height);
  if (share < 0.5) return { ok: false, why: `the page background covers ${(share * 100).toFixed(0)}% of the window` };

  // Rows crossed by the centred panel (the form is at most 420 px wide)...
  const rows = [];
  for (let y = 0; y < height; y++) {
    const run = longestRun(picture, y, CARD);
    const middle = run.start + run.length / 2;
    if (run.length >= 300 && run.length <= 440 && Math.abs(middle - width / 2) <= 24) rows.push({ y, ...run });
  }
  if (rows.length < 80) return { ok: false, why: `no centred sign-in panel (${rows.length} rows of one)` };
  // ...and, between its top and bottom, the e-mail field (which splits the panel's rows).
  const left = Math.min(...rows.map((r) => r.start));
  const right = Math.max(...rows.map((r) => r.start + r.length));
  let fieldRows = 0;
  for (let y = rows[0].y; y <= rows[rows.length - 1].y; y++) {
    if (longestRun(picture, y, FIELD, left, right).length >= 120) fieldRows++;
  }
  if (fieldRows < 20) return { ok: false, why: `no e-mail field in the panel (${fieldRows} rows of one)` };
  return { ok: true, why: `background ${(share * 100).toFixed(0)}%, panel ${rows.length} rows, field ${fieldRows} rows` };
}

const answer = signInScreen(readPpm(process.argv[2]));
console.log(answer.why);
process.exit(answer.ok ? 0 : 1);
