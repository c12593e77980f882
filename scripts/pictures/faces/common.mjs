// Pieces several faces share: the SVG wrapper, the input/output meter column,
// a plausible music spectrum, filter responses and drum/vocal level shapes.

import { num, clamp, noise1d, xFreq, meterPair, rgba, dDim } from '../kit.mjs';

export const svg = (w, h, inner) => `<svg width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">${inner}</svg>`;

export const group = (inner, { title, fill = false, cls = '' } = {}) =>
  `<div class="group ${fill ? 'fill' : ''} ${cls}">${title ? `<div class="group-title">${title}</div>` : ''}${inner}</div>`;

// Input and output meters (and gain reduction between them) down the side.
export function ioSide(ctx, { gr } = {}) {
  const { r, T } = ctx;
  const inL = -r.range(6, 14), inR = inL - r.range(0, 2.5);
  const outL = -r.range(3, 8), outR = outL - r.range(0, 2);
  const grDb = gr ?? r.range(2, 7);
  return {
    sideW: gr === false ? 78 : 114,
    side: (h) => {
      const mh = h - 58;
      return meterPair(T, { label: 'In', left: inL, right: inR, h: mh, peak: inL + 2.5 })
        + (gr === false ? '' : meterPair(T, { label: 'GR', left: -grDb, right: -grDb * 0.9, h: mh, gr: true }))
        + meterPair(T, { label: 'Out', left: outL, right: outR, h: mh, peak: outL + 1.5 });
    },
  };
}

// A music-like spectrum in dB (0 at the top) sampled every `step` pixels.
export function spectrum(r, w, { lo = 20, hi = 20000, tilt = 4.2, level = -22, rough = 7, step = 3 } = {}) {
  const n = Math.ceil(w / step) + 1;
  const broad = noise1d(r, n, 3), fine = noise1d(r, n, 5);
  const out = [];
  for (let i = 0; i < n; i++) {
    const x = Math.min(w, i * step), f = xFreq(x, w, lo, hi);
    let db = level - tilt * Math.log2(Math.max(f, 120) / 120);
    if (f < 45) db -= 10 * Math.log2(45 / f);
    if (f > 15000) db -= 18 * Math.log2(f / 15000);
    db += broad[i] * rough + fine[i] * rough * 0.45;
    out.push([x, db]);
  }
  return out;
}

// Magnitude responses of the usual filter shapes, in dB.
export function bandResponse(b, f) {
  const o = Math.log2(f / b.f);
  switch (b.type) {
    case 'bell': return b.g * Math.exp(-0.5 * (o * b.q * 2.2) ** 2);
    case 'lowshelf': return b.g / (1 + Math.exp(o * 4 * (b.q ?? 1)));
    case 'highshelf': return b.g / (1 + Math.exp(-o * 4 * (b.q ?? 1)));
    case 'hp': return -10 * Math.log10(1 + (b.f / f) ** (2 * (b.order ?? 4)));
    case 'lp': return -10 * Math.log10(1 + (f / b.f) ** (2 * (b.order ?? 4)));
    default: return 0;
  }
}

// Level envelope of a loud, busy mix: beats with fast attacks over a bed.
export function mixEnvelope(r, n, { beat = 26, bed = 0.42, punch = 0.5 } = {}) {
  const slow = noise1d(r, n, 3);
  const out = [];
  let hit = 0;
  for (let i = 0; i < n; i++) {
    if (i % beat === 0) hit = punch * r.range(0.7, 1);
    else if (i % beat === Math.floor(beat / 2)) hit = Math.max(hit, punch * r.range(0.35, 0.6));
    hit *= 0.88;
    out.push(clamp(bed + slow[i] * 0.16 + hit + r() * 0.015, 0.02, 1));
  }
  return out;
}

// A waveform (as top/bottom pairs per column) from an amplitude envelope.
export function waveColumns(r, env, { jitter = 0.35 } = {}) {
  return env.map((a) => {
    const top = a * (1 - jitter * r()), bottom = a * (1 - jitter * r());
    return [top, bottom];
  });
}

// Filled waveform path, centred on y0 with half-height amp; columns every `dx` pixels.
export function wavePath(cols, x0, dx, y0, amp) {
  let up = '', down = '';
  cols.forEach(([t, b], i) => {
    const x = num(x0 + i * dx);
    up += `${i ? 'L' : 'M'}${x} ${num(y0 - t * amp)}`;
  });
  for (let i = cols.length - 1; i >= 0; i--) {
    down += `L${num(x0 + i * dx)} ${num(y0 + cols[i][1] * amp)}`;
  }
  return `${up}${down}Z`;
}

// Drum hit envelope: instant attack, exponential decay, with a body bump.
export function drumEnvelope(n, hits) {
  const out = new Array(n).fill(0.015);
  for (const { at, level, decay } of hits) {
    for (let i = at; i < n; i++) {
      const t = i - at;
      const v = level * Math.exp(-t / decay) * (t < 2 ? 0.7 + 0.15 * t : 1);
      if (v < 0.005) break;
      out[i] = Math.max(out[i], v);
    }
  }
  return out;
}

// Small caption in a display corner.
export const caption = (T, x, y, text, anchor = 'start', color) =>
  `<text x="${num(x)}" y="${num(y)}" text-anchor="${anchor}" fill="${color ?? dDim(T)}" style="font-size:10.5px;font-weight:700;letter-spacing:0.12em">${text}</text>`;

// Rounded label box, e.g. a tooltip next to a selected node.
export function tip(T, x, y, text, { anchor = 'start' } = {}) {
  const w = 7 * text.length + 16, h = 22;
  const x0 = anchor === 'end' ? x - w : anchor === 'middle' ? x - w / 2 : x;
  return `<rect x="${num(x0)}" y="${num(y)}" width="${num(w)}" height="${h}" rx="5" fill="${rgba('#000000', 0.55)}" stroke="${T.accent}" stroke-opacity="0.5"/>
    <text x="${num(x0 + w / 2)}" y="${num(y + 15)}" text-anchor="middle" fill="${T.accent2}" style="font-size:11.5px">${text}</text>`;
}
