// Drawing kit for the product pictures: seeded randomness, colour themes,
// SVG helpers and the parts every plug-in face shares (knobs, meters, axes).
// Everything returns markup strings so that a face is a pure function of its
// product and seed, and reruns produce the same pixels.

// Small, fast, well-mixed 32-bit generator; the seed comes from the product id
// so each product keeps its own look from run to run.
export function rng(seedText) {
  let h = 2166136261;
  for (const ch of seedText) {
    h ^= ch.codePointAt(0);
    h = Math.imul(h, 16777619);
  }
  let a = h >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.range = (lo, hi) => lo + (hi - lo) * next();
  next.int = (lo, hi) => Math.floor(lo + (hi - lo + 1) * next());
  next.pick = (list) => list[Math.floor(next() * list.length)];
  // Roughly normal, enough for scatter clouds and jitter.
  next.gauss = () => (next() + next() + next() + next() - 2) * 1.22;
  return next;
}

// Window themes. The first is the house look; the others are the alternative
// skins a plug-in offers and appear only as extra pictures.
export const THEMES = {
  graphite: {
    bg: '#181b20', panel: '#23282f', raised: '#2b3139', well: '#121418', line: '#2e353e',
    grid: '#20262d', gridStrong: '#2a313a', text: '#e6ebf0', dim: '#8d98a4', faint: '#59626d',
    accent: '#d9a441', accent2: '#e8c06a', cool: '#7f95ad', hot: '#e5675d', ok: '#6fd58c',
    knobHi: '#3b424c', knobLo: '#1c2026', bar: '#20242a', ink: '#13161a',
  },
  midnight: {
    bg: '#121821', panel: '#1a2330', raised: '#223044', well: '#0c1118', line: '#2a3748',
    grid: '#17212d', gridStrong: '#223041', text: '#e3ecf5', dim: '#8598ad', faint: '#4f6075',
    accent: '#4fb3d9', accent2: '#8fd3f0', cool: '#c49be0', hot: '#ef6f6c', ok: '#68d6a6',
    knobHi: '#34465c', knobLo: '#151d28', bar: '#18202b', ink: '#0b1016',
  },
  ivory: {
    bg: '#d8d3c8', panel: '#e7e2d7', raised: '#f1ede4', well: '#1d2025', line: '#bdb6a8',
    grid: '#262a31', gridStrong: '#323842', text: '#24282e', dim: '#6a6f76', faint: '#9a968d',
    accent: '#b8772a', accent2: '#e0a456', cool: '#7d95ad', hot: '#c9493f', ok: '#3f9d62',
    knobHi: '#fbf8f2', knobLo: '#c9c2b4', bar: '#cdc7bb', ink: '#fffaf0',
    // Light faces keep a dark display, so the drawings inside stay readable.
    displayText: '#d7dde4', displayDim: '#8d98a4',
  },
};

export const num = (x) => (Math.round(x * 100) / 100).toString();
export const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

export function rgba(hex, a) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

export function esc(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// A polyline path through points; `close` drops it back to a baseline so it
// can be filled.
export function pathOf(points, close) {
  let d = points.map(([x, y], i) => `${i ? 'L' : 'M'}${num(x)} ${num(y)}`).join('');
  if (close !== undefined) {
    const first = points[0], last = points[points.length - 1];
    d += `L${num(last[0])} ${num(close)}L${num(first[0])} ${num(close)}Z`;
  }
  return d;
}

// Angles in degrees, clockwise from twelve o'clock, as on a knob.
export function polar(cx, cy, r, deg) {
  const a = (deg * Math.PI) / 180;
  return [cx + r * Math.sin(a), cy - r * Math.cos(a)];
}

export function arc(cx, cy, r, a0, a1) {
  const [x0, y0] = polar(cx, cy, r, a0);
  const [x1, y1] = polar(cx, cy, r, a1);
  const large = Math.abs(a1 - a0) > 180 ? 1 : 0;
  const sweep = a1 > a0 ? 1 : 0;
  return `M${num(x0)} ${num(y0)}A${num(r)} ${num(r)} 0 ${large} ${sweep} ${num(x1)} ${num(y1)}`;
}

// Smooth random series: a few octaves of interpolated noise, handy for
// spectra, level histories and pitch wobble.
export function noise1d(r, count, octaves = 4) {
  const out = new Array(count).fill(0);
  let amp = 1, total = 0;
  for (let o = 0; o < octaves; o++) {
    const step = Math.max(2, Math.floor(count / (4 << o)));
    const knots = Array.from({ length: Math.ceil(count / step) + 2 }, () => r() * 2 - 1);
    for (let i = 0; i < count; i++) {
      const k = i / step, k0 = Math.floor(k), t = k - k0, s = t * t * (3 - 2 * t);
      out[i] += amp * (knots[k0] * (1 - s) + knots[k0 + 1] * s);
    }
    total += amp;
    amp *= 0.5;
  }
  return out.map((v) => v / total);
}

// Log-frequency axis from lo to hi hertz across width w.
export function freqX(f, w, lo = 20, hi = 20000) {
  return (w * Math.log(f / lo)) / Math.log(hi / lo);
}
export function xFreq(x, w, lo = 20, hi = 20000) {
  return lo * Math.pow(hi / lo, x / w);
}
export function hz(f) {
  return f >= 1000 ? `${num(f / 1000)}k` : `${Math.round(f)}`;
}

// Display text colours: light faces keep dark displays.
export const dText = (T) => T.displayText ?? T.text;
export const dDim = (T) => T.displayDim ?? T.dim;

// Background grid of a frequency display: decade lines, dB lines and labels.
export function freqGrid(T, w, h, { lo = 20, hi = 20000, dbLines = [], dbY = () => 0, labels = true, freqs } = {}) {
  const marks = freqs ?? [50, 100, 200, 500, 1000, 2000, 5000, 10000].filter((f) => f > lo && f < hi);
  let s = '';
  for (let f = lo; f <= hi; f *= 10) {
    for (let k = 1; k < 10; k++) {
      const fx = f * k;
      if (fx <= lo || fx >= hi) continue;
      const x = freqX(fx, w, lo, hi);
      s += `<line x1="${num(x)}" y1="0" x2="${num(x)}" y2="${h}" stroke="${k === 1 ? T.gridStrong : T.grid}" stroke-width="1"/>`;
    }
  }
  for (const db of dbLines) {
    const y = dbY(db);
    s += `<line x1="0" y1="${num(y)}" x2="${w}" y2="${num(y)}" stroke="${db === 0 ? T.gridStrong : T.grid}" stroke-width="1"/>`;
    if (labels) s += `<text x="${w - 6}" y="${num(y - 4)}" text-anchor="end" class="ax" fill="${dDim(T)}">${db > 0 ? '+' : ''}${db}</text>`;
  }
  if (labels) {
    for (const f of marks) {
      s += `<text x="${num(freqX(f, w, lo, hi) + 4)}" y="${h - 7}" class="ax" fill="${dDim(T)}">${hz(f)}</text>`;
    }
  }
  return s;
}

// A rotary control. `v` is 0..1; bipolar knobs light the arc from the centre.
export function knob(T, { label, v, text, size = 62, bipolar = false, accent }) {
  const pad = 6, S = size + pad * 2, c = S / 2, R = size / 2;
  const lit = accent ?? T.accent;
  const a = -135 + 270 * clamp(v, 0, 1);
  const from = bipolar ? 0 : -135;
  const [px0, py0] = polar(c, c, R * 0.28, a);
  const [px1, py1] = polar(c, c, R * 0.62, a);
  const ticks = Array.from({ length: 11 }, (_, i) => {
    const t = -135 + 27 * i;
    const [x0, y0] = polar(c, c, R + 2, t);
    const [x1, y1] = polar(c, c, R + 5, t);
    return `<line x1="${num(x0)}" y1="${num(y0)}" x2="${num(x1)}" y2="${num(y1)}" stroke="${T.faint}" stroke-width="1"/>`;
  }).join('');
  const svg = `<svg width="${S}" height="${S}" viewBox="0 0 ${S} ${S}">
    ${ticks}
    <path d="${arc(c, c, R - 3, -135, 135)}" fill="none" stroke="${T.well}" stroke-width="4.5" stroke-linecap="round"/>
    ${Math.abs(a - from) > 0.5 ? `<path d="${arc(c, c, R - 3, Math.min(from, a), Math.max(from, a))}" fill="none" stroke="${lit}" stroke-width="4.5" stroke-linecap="round"/>` : ''}
    <circle cx="${c}" cy="${c + 2}" r="${num(R * 0.74)}" fill="rgba(0,0,0,0.35)"/>
    <circle cx="${c}" cy="${c}" r="${num(R * 0.74)}" fill="url(#knobBody)" stroke="${T.knobLo}" stroke-width="1"/>
    <circle cx="${c}" cy="${c}" r="${num(R * 0.6)}" fill="url(#knobCap)"/>
    <line x1="${num(px0)}" y1="${num(py0)}" x2="${num(px1)}" y2="${num(py1)}" stroke="${T.accent2}" stroke-width="3" stroke-linecap="round"/>
  </svg>`;
  return `<div class="knob">${svg}<div class="k-label">${esc(label)}</div><div class="k-value">${esc(text)}</div></div>`;
}

let meterCount = 0;

// Vertical level meter pair with a scale; levels in dB, 0 at the top.
export function meterPair(T, { label, left, right, h, peak, gr = false }) {
  const w = 30, top = 4, bottom = h - 4, span = bottom - top;
  const y = (db) => top + (span * -db) / 60;
  // The colour belongs to the level, not to the bar's length, so the
  // gradient spans the whole scale.
  const id = `lv${++meterCount}`;
  const grad = gr
    ? `<linearGradient id="${id}" gradientUnits="userSpaceOnUse" x1="0" y1="${top}" x2="0" y2="${bottom}"><stop offset="0" stop-color="${T.accent2}"/><stop offset="0.4" stop-color="${T.accent}"/></linearGradient>`
    : `<linearGradient id="${id}" gradientUnits="userSpaceOnUse" x1="0" y1="${bottom}" x2="0" y2="${top}"><stop offset="0" stop-color="${T.cool}" stop-opacity="0.7"/><stop offset="0.72" stop-color="${T.accent}"/><stop offset="0.9" stop-color="${T.accent2}"/><stop offset="0.97" stop-color="${T.hot}"/></linearGradient>`;
  const bar = (x, db) => {
    if (gr) {
      // Gain reduction hangs from the top.
      return `<rect x="${x}" y="${top}" width="10" height="${num(y(db) - top)}" rx="1.5" fill="url(#${id})"/>`;
    }
    return `<rect x="${x}" y="${num(y(db))}" width="10" height="${num(bottom - y(db))}" rx="1.5" fill="url(#${id})"/>`;
  };
  let scale = '';
  for (const db of [0, -6, -12, -24, -36, -48]) {
    scale += `<line x1="25" y1="${num(y(db))}" x2="29" y2="${num(y(db))}" stroke="${T.faint}"/>`;
  }
  const svg = `<svg width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
    <defs>${grad}</defs>
    <rect x="2" y="${top}" width="10" height="${span}" rx="1.5" fill="${T.well}"/>
    <rect x="14" y="${top}" width="10" height="${span}" rx="1.5" fill="${T.well}"/>
    ${bar(2, left)}${bar(14, right)}
    ${peak !== undefined ? `<rect x="2" y="${num(y(peak))}" width="22" height="1.5" fill="${T.accent2}"/>` : ''}
    ${scale}
  </svg>`;
  return `<div class="meter"><div class="m-label">${esc(label)}</div>${svg}<div class="m-value">${esc(gr ? `-${Math.abs(left).toFixed(1)}` : Math.max(left, right).toFixed(1))}</div></div>`;
}

// Segmented switch such as a mode selector.
export function tabs(items, on, cls = '') {
  return `<div class="tabs ${cls}">${items.map((t, i) => `<span class="${i === on ? 'on' : ''}">${esc(t)}</span>`).join('')}</div>`;
}

// Gradients and filters shared by every SVG on the page.
export function sharedDefs(T) {
  return `<svg width="0" height="0" style="position:absolute">
    <defs>
      <radialGradient id="knobBody" cx="40%" cy="32%" r="75%">
        <stop offset="0" stop-color="${T.knobHi}"/><stop offset="1" stop-color="${T.knobLo}"/>
      </radialGradient>
      <radialGradient id="knobCap" cx="45%" cy="35%" r="70%">
        <stop offset="0" stop-color="${T.knobHi}" stop-opacity="0.9"/><stop offset="1" stop-color="${T.knobLo}" stop-opacity="0.6"/>
      </radialGradient>
      <linearGradient id="accentFade" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="${T.accent}" stop-opacity="0.30"/><stop offset="1" stop-color="${T.accent}" stop-opacity="0.02"/>
      </linearGradient>
      <linearGradient id="coolFade" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="${T.cool}" stop-opacity="0.34"/><stop offset="1" stop-color="${T.cool}" stop-opacity="0.03"/>
      </linearGradient>
      <linearGradient id="wellShade" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="#ffffff" stop-opacity="0.035"/><stop offset="1" stop-color="#000000" stop-opacity="0.12"/>
      </linearGradient>
      <filter id="glow" x="-50%" y="-50%" width="200%" height="200%">
        <feGaussianBlur stdDeviation="3" result="b"/><feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge>
      </filter>
    </defs>
  </svg>`;
}
