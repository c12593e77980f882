// Colour and space faces: a saturator's harmonics display, a sub enhancer's
// low-end view, and a stereo widener's goniometer with per-band width.

import { num, rgba, pathOf, tabs, freqX, freqGrid, dText, dDim } from '../kit.mjs';
import { svg, group, ioSide, spectrum, caption } from './common.mjs';

const ordinal = (k) => `${k}${k === 2 ? 'nd' : k === 3 ? 'rd' : 'th'}`;

// Bars for the fundamental and its overtones, even ones in gold.
function harmonicBars(T, x0, y0, w, h, levels, { labels = true } = {}) {
  const n = levels.length, gap = w / n, bw = Math.min(34, gap * 0.56);
  const y = (db) => y0 + (h * -db) / 90;
  let s = '';
  for (const db of [-20, -40, -60, -80]) {
    s += `<line x1="${x0}" y1="${num(y(db))}" x2="${x0 + w}" y2="${num(y(db))}" stroke="${T.grid}"/>`;
    s += `<text x="${x0 + w - 2}" y="${num(y(db) - 4)}" text-anchor="end" fill="${dDim(T)}" class="ax">${db}</text>`;
  }
  levels.forEach((db, i) => {
    const k = i + 1, cx = x0 + gap * (i + 0.5);
    const fill = k === 1 ? rgba(dText(T), 0.75) : k % 2 === 0 ? T.accent : T.cool;
    s += `<rect x="${num(cx - bw / 2)}" y="${num(y(db))}" width="${num(bw)}" height="${num(y0 + h - y(db))}" rx="3" fill="${fill}" opacity="${k === 1 ? 0.9 : 0.85}"/>`;
    s += `<rect x="${num(cx - bw / 2)}" y="${num(y(db))}" width="${num(bw)}" height="3" rx="1.5" fill="${k % 2 === 0 ? T.accent2 : dText(T)}"/>`;
    if (labels) s += `<text x="${num(cx)}" y="${num(y0 + h + 16)}" text-anchor="middle" fill="${dDim(T)}" class="ax">${k === 1 ? 'F' : ordinal(k)}</text>`;
  });
  return s;
}

export function saturator(ctx) {
  const { r, T, thumb } = ctx;
  const drive = 2.4, bias = 0.18;
  const levels = Array.from({ length: 12 }, (_, i) => {
    const k = i + 1;
    if (k === 1) return -2;
    return -14 - (k - 2) * 5.2 - (k % 2 ? 9 : 0) + r.range(-3, 3);
  });
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const box = Math.min(h - 60, 280), bx = w - box - 28, by = (h - box) / 2;
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    s += harmonicBars(T, 24, 36, bx - 70, h - 80, levels);
    if (!thumb) {
      s += caption(T, 24, 22, 'HARMONICS');
      s += caption(T, bx - 46, 22, 'THD 2.8 %', 'end', T.accent2);
    }
    // The transfer curve: soft clipping, a touch lopsided from the bias.
    s += `<line x1="${num(bx - 24)}" y1="14" x2="${num(bx - 24)}" y2="${h - 14}" stroke="${T.gridStrong}"/>`;
    s += `<rect x="${num(bx)}" y="${num(by)}" width="${box}" height="${box}" rx="4" fill="${rgba('#000000', 0.18)}" stroke="${T.gridStrong}"/>`;
    s += `<line x1="${num(bx + box / 2)}" y1="${num(by)}" x2="${num(bx + box / 2)}" y2="${num(by + box)}" stroke="${T.grid}"/>`;
    s += `<line x1="${num(bx)}" y1="${num(by + box / 2)}" x2="${num(bx + box)}" y2="${num(by + box / 2)}" stroke="${T.grid}"/>`;
    s += `<line x1="${num(bx)}" y1="${num(by + box)}" x2="${num(bx + box)}" y2="${num(by)}" stroke="${T.gridStrong}" stroke-dasharray="4 4"/>`;
    const f = (x) => Math.tanh(drive * (x + bias * x * x)) / Math.tanh(drive * (1 + bias));
    const pts = [];
    for (let i = 0; i <= 100; i++) {
      const x = -1 + i / 50;
      pts.push([bx + ((x + 1) / 2) * box, by + box / 2 - (f(x) * box) / 2 * 0.92]);
    }
    s += `<path d="${pathOf(pts)}" fill="none" stroke="${T.accent2}" stroke-width="2.6" filter="url(#glow)"/>`;
    if (!thumb) s += caption(T, bx + 8, by + 18, 'TRANSFER');
    return svg(w, h, s);
  };

  const controls = group(`<div class="stack"><div class="k-label">Circuit</div>${tabs(['Tube', 'Tape', 'Transformer'], 0)}${thumb ? '' : tabs(['Even', 'Odd', 'Both'], 0)}</div>`)
    + group(ctx.knob({ label: 'Drive', v: 0.62, text: '+9.5 dB', size: thumb ? 70 : 84 }))
    + group([
      ctx.knob({ label: 'Bias', v: 0.6, text: '+18 %', bipolar: true }),
      ctx.knob({ label: 'Tone', v: 0.45, text: '-1.0 dB', bipolar: true }),
      ...(thumb ? [] : [ctx.knob({ label: 'Low Cut', v: 0.12, text: '40 Hz' })]),
    ].join(''), { title: 'Colour', fill: true })
    + group([
      ctx.knob({ label: 'Mix', v: 0.7, text: '70 %' }),
      ctx.knob({ label: 'Output', v: 0.4, text: '-3.0 dB', bipolar: true }),
    ].join(''), { title: 'Out', fill: true });
  return { ...meters, display, controls };
}

export function subEnhancer(ctx) {
  const { r, T, thumb } = ctx;
  const lo = 16, hi = 2000, cross = 85;
  const bins = spectrum(r, 1000, { lo, hi, level: -18, tilt: 3, rough: 6 });
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const top = 16, bottom = h - 26;
    const y = (db) => top + ((bottom - top) * -db) / 72;
    const pts = bins.map(([x, db]) => [(x / 1000) * w, y(db)]);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    const cx = freqX(cross, w, lo, hi);
    s += `<rect x="0" y="0" width="${num(cx)}" height="${h}" fill="${rgba(T.accent, 0.06)}"/>`;
    s += freqGrid(T, w, h, { lo, hi, dbLines: [-12, -24, -36, -48, -60], dbY: y, freqs: [20, 30, 40, 60, 100, 200, 300, 500, 1000] });
    s += `<path d="${pathOf(pts, bottom + 26)}" fill="url(#coolFade)"/>`;
    s += `<path d="${pathOf(pts)}" fill="none" stroke="${rgba(T.cool, 0.6)}" stroke-width="1.2"/>`;
    // Generated content: the subharmonic and the harmonics that let small
    // speakers suggest it.
    const partials = [[cross / 2 + 6, -14], [cross - 10, -16], [(cross - 10) * 2, -26], [(cross - 10) * 3, -33], [(cross - 10) * 4, -40]];
    partials.forEach(([f, db], i) => {
      const x = freqX(f, w, lo, hi);
      const bump = [];
      for (let k = -40; k <= 40; k++) bump.push([x + k * 0.9, Math.min(bottom, y(db - 60 * (1 - Math.exp(-((k / 9) ** 2)))))]);
      s += `<path d="${pathOf(bump, bottom)}" fill="${rgba(T.accent, i === 0 ? 0.5 : 0.32)}" stroke="${T.accent2}" stroke-width="1.6"/>`;
      s += `<circle cx="${num(x)}" cy="${num(y(db))}" r="3.5" fill="${T.accent2}"/>`;
    });
    s += `<line x1="${num(cx)}" y1="0" x2="${num(cx)}" y2="${h}" stroke="${T.accent2}" stroke-width="1.4" stroke-dasharray="6 4"/>`;
    s += `<circle cx="${num(cx)}" cy="${num(top + 24)}" r="9" fill="${T.accent}" stroke="${T.accent2}" stroke-width="2" filter="url(#glow)"/>`;
    if (!thumb) {
      s += caption(T, cx + 16, top + 28, `${cross} Hz`, 'start', T.accent2);
      s += caption(T, 12, bottom - 10, 'SUB', 'start', T.accent2);
      s += caption(T, w - 12, 24, 'GENERATED · INPUT', 'end');
    }
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Frequency', v: 0.4, text: `${cross} Hz` }),
    ctx.knob({ label: 'Amount', v: 0.58, text: '58 %', size: thumb ? 64 : 76 }),
  ].join(''), { title: 'Source', fill: true })
    + group([
      ctx.knob({ label: 'Sub -1 Oct', v: 0.45, text: '-6.0 dB' }),
      ctx.knob({ label: 'Harmonics', v: 0.35, text: '35 %' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Drive', v: 0.3, text: '+2.0 dB' })]),
    ].join(''), { title: 'Generate', fill: true })
    + group([
      ctx.knob({ label: 'Mix', v: 1, text: '100 %' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Output', v: 0.5, text: '0.0 dB', bipolar: true })]),
    ].join(''), { title: 'Out' })
    + (thumb ? '' : group(`<div class="stack"><span class="btn on">Listen</span><span class="btn">Mono Below</span></div>`));
  return { ...meters, display, controls };
}

export function widener(ctx) {
  const { r, T, thumb } = ctx;
  const bands = [[20, 150, 0], [150, 1200, 110], [1200, 6000, 145], [6000, 20000, 170]];
  // A mix seen on the scope: a few sources, each at its own place in the
  // stereo field, plus a diffuse wide part (reverb, doubled guitars).
  const sources = [[0, 0.34], [-0.35, 0.2], [0.42, 0.18], [-0.75, 0.1], [0.8, 0.1]];
  const cloud = Array.from({ length: 1500 }, (_, i) => {
    if (i % 3 === 0) return [r.gauss() * 0.24, r.gauss() * 0.2];
    const [pan, level] = r.pick(sources);
    const a = r.gauss() * level * 1.6, angle = (pan * Math.PI) / 4;
    return [a * Math.sin(angle) + r.gauss() * 0.03, a * Math.cos(angle) + r.gauss() * 0.03];
  });
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const size = h - 70, gx = 24 + size / 2, gy = 16 + size / 2, R = size / 2;
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    // Goniometer: mid straight up, left and right on the diagonals.
    s += `<circle cx="${gx}" cy="${gy}" r="${R}" fill="${rgba('#000000', 0.2)}" stroke="${T.gridStrong}"/>`;
    s += `<circle cx="${gx}" cy="${gy}" r="${R / 2}" fill="none" stroke="${T.grid}"/>`;
    for (const a of [0, 45, 90, 135]) {
      const rad = (a * Math.PI) / 180;
      s += `<line x1="${num(gx - R * Math.sin(rad))}" y1="${num(gy - R * Math.cos(rad))}" x2="${num(gx + R * Math.sin(rad))}" y2="${num(gy + R * Math.cos(rad))}" stroke="${a % 90 ? T.gridStrong : T.grid}"/>`;
    }
    let dots = '';
    for (const [side, mid] of cloud) {
      const x = gx + side * R, yy = gy - mid * R;
      if ((x - gx) ** 2 + (yy - gy) ** 2 < R * R * 0.96) dots += `M${num(x)} ${num(yy)}h0`;
    }
    s += `<path d="${dots}" stroke="${T.accent2}" stroke-opacity="0.55" stroke-width="2.2" stroke-linecap="round"/>`;
    if (!thumb) {
      s += `<text x="${gx}" y="${num(gy - R - 4)}" text-anchor="middle" fill="${dDim(T)}" class="ax">M</text>`;
      s += `<text x="${num(gx - R * 0.74)}" y="${num(gy - R * 0.74)}" text-anchor="end" fill="${dDim(T)}" class="ax">L</text>`;
      s += `<text x="${num(gx + R * 0.74)}" y="${num(gy - R * 0.74)}" fill="${dDim(T)}" class="ax">R</text>`;
    }
    // Correlation under the scope.
    const cy = 16 + size + 26, cw = size;
    s += `<rect x="24" y="${cy}" width="${cw}" height="8" rx="4" fill="${T.gridStrong}"/>`;
    s += `<rect x="${num(24 + cw / 2)}" y="${cy}" width="${num(cw * 0.31)}" height="8" rx="4" fill="${T.accent}"/>`;
    s += `<line x1="${num(24 + cw / 2)}" y1="${cy - 4}" x2="${num(24 + cw / 2)}" y2="${cy + 12}" stroke="${dDim(T)}"/>`;
    if (!thumb) {
      s += `<text x="24" y="${cy + 24}" fill="${dDim(T)}" class="ax">-1</text><text x="${24 + cw}" y="${cy + 24}" text-anchor="end" fill="${dDim(T)}" class="ax">+1</text>`;
      s += `<text x="${num(24 + cw / 2)}" y="${cy + 24}" text-anchor="middle" fill="${T.accent2}" class="ax">+0.62</text>`;
    }

    // Width per band across frequency: a mirrored ribbon, 100 % = as recorded.
    const px = 24 + size + 40, pw = w - px - 16, top = 30, bottom = h - 30, mid = (top + bottom) / 2;
    const half = (pct) => ((bottom - top) / 2) * (pct / 200);
    s += `<line x1="${px - 20}" y1="14" x2="${px - 20}" y2="${h - 14}" stroke="${T.gridStrong}"/>`;
    s += `<g transform="translate(${px} 0)">${freqGrid(T, pw, h, { labels: !thumb, freqs: [50, 100, 500, 1000, 5000, 10000] })}</g>`;
    for (const pct of [100, 200]) {
      for (const k of [1, -1]) s += `<line x1="${px}" y1="${num(mid - k * half(pct))}" x2="${px + pw}" y2="${num(mid - k * half(pct))}" stroke="${pct === 100 ? T.gridStrong : T.grid}" stroke-dasharray="${pct === 100 ? '5 4' : ''}"/>`;
    }
    bands.forEach(([f0, f1, pct], i) => {
      const x0 = px + freqX(f0, pw), x1 = px + freqX(f1, pw);
      const hh = Math.max(2, half(pct));
      s += `<rect x="${num(x0 + 3)}" y="${num(mid - hh)}" width="${num(x1 - x0 - 6)}" height="${num(hh * 2)}" rx="6" fill="${rgba(T.accent, 0.14 + i * 0.05)}" stroke="${T.accent2}" stroke-opacity="0.8"/>`;
      s += `<text x="${num((x0 + x1) / 2)}" y="${num(mid + 5)}" text-anchor="middle" fill="${T.accent2}" style="font-size:${thumb ? 16 : 14}px;font-weight:700">${pct ? `${pct} %` : 'MONO'}</text>`;
      if (i) s += `<circle cx="${num(x0)}" cy="${mid}" r="6" fill="${T.well}" stroke="${T.accent2}" stroke-width="2"/>`;
    });
    if (!thumb) s += caption(T, px + 8, 22, 'WIDTH PER BAND');
    return svg(w, h, s);
  };

  const controls = group(ctx.knob({ label: 'Width', v: 0.7, text: '140 %', size: thumb ? 70 : 84 }))
    + group([
      ctx.knob({ label: 'Mono Below', v: 0.3, text: '150 Hz' }),
      ctx.knob({ label: 'Focus', v: 0.55, text: '2.4 kHz' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Balance', v: 0.5, text: 'C', bipolar: true })]),
    ].join(''), { title: 'Image', fill: true })
    + group([
      ctx.knob({ label: 'Output', v: 0.5, text: '0.0 dB', bipolar: true }),
    ].join(''), { title: 'Out' })
    + (thumb ? '' : group(`<div class="stack">${tabs(['L/R', 'M/S'], 1)}<span class="btn on">Safe Bass</span></div>`));
  return { ...meters, display, controls, foot: ['Latency <b>0.0 ms</b>', 'Correlation <b>+0.62</b>', 'CPU <b>2%</b>'] };
}
