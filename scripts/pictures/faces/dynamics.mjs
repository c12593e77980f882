// Dynamics faces: a compressor (level history, gain reduction and transfer
// curve), a limiter (waveform against the ceiling, loudness readouts) and an
// upward/downward compressor (two-sided transfer curve, bipolar reduction).

import { num, rgba, pathOf, tabs, dDim } from '../kit.mjs';
import { svg, group, ioSide, mixEnvelope, waveColumns, wavePath, caption } from './common.mjs';

// Transfer-curve box: input dB across, output dB up, with the curve given.
function transferBox(T, x0, y0, size, curve, { lo = -60, marks = [-48, -36, -24, -12], dot, shade = '' } = {}) {
  const X = (db) => x0 + (size * (db - lo)) / -lo;
  const Y = (db) => y0 + size - (size * (db - lo)) / -lo;
  let s = `<rect x="${x0}" y="${y0}" width="${size}" height="${size}" rx="4" fill="${rgba('#000000', 0.18)}" stroke="${T.gridStrong}"/>`;
  for (const m of marks) {
    s += `<line x1="${num(X(m))}" y1="${y0}" x2="${num(X(m))}" y2="${y0 + size}" stroke="${T.grid}"/>`;
    s += `<line x1="${x0}" y1="${num(Y(m))}" x2="${x0 + size}" y2="${num(Y(m))}" stroke="${T.grid}"/>`;
  }
  s += shade ? shade(X, Y) : '';
  s += `<line x1="${x0}" y1="${y0 + size}" x2="${x0 + size}" y2="${y0}" stroke="${T.gridStrong}" stroke-dasharray="4 4"/>`;
  const pts = [];
  for (let db = lo; db <= 0; db += 0.5) pts.push([X(db), Y(curve(db))]);
  s += `<path d="${pathOf(pts)}" fill="none" stroke="${T.accent2}" stroke-width="2.6" filter="url(#glow)"/>`;
  if (dot !== undefined) {
    s += `<circle cx="${num(X(dot))}" cy="${num(Y(curve(dot)))}" r="6" fill="${T.accent2}" filter="url(#glow)"/>`;
  }
  s += `<text x="${x0 + size - 6}" y="${y0 + size - 8}" text-anchor="end" fill="${dDim(T)}" class="ax">IN</text>`;
  s += `<text x="${x0 + 8}" y="${y0 + 16}" fill="${dDim(T)}" class="ax">OUT</text>`;
  return s;
}

export function compressor(ctx) {
  const { r, T, thumb } = ctx;
  const thr = -r.range(20, 26), ratio = r.pick([3, 4, 4.5]), knee = 6;
  const curve = (db) => {
    const over = db - thr;
    if (over <= -knee / 2) return db;
    if (over >= knee / 2) return thr + over / ratio;
    return db + ((1 / ratio - 1) * (over + knee / 2) ** 2) / (2 * knee);
  };
  const n = 360;
  const env = mixEnvelope(r, n, { beat: 30, bed: 0.5, punch: 0.42 });
  const meters = ioSide(ctx, { gr: 5.2 });

  const display = (w, h) => {
    const box = Math.min(h - 48, 300), boxX = w - box - 24, histW = boxX - 30;
    const top = 16, bottom = h - 26;
    const y = (db) => top + ((bottom - top) * -db) / 60;
    const dx = histW / (n - 1);
    const inDb = env.map((a) => -60 + a * 58);
    // Reduction follows the static curve with a fast attack and slower release.
    let g = 0;
    const grDb = inDb.map((d) => {
      const want = d - curve(d);
      g += (want - g) * (want > g ? 0.6 : 0.12);
      return g;
    });
    const outDb = inDb.map((d, i) => d - grDb[i] + 4);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    for (const db of [-12, -24, -36, -48]) {
      s += `<line x1="0" y1="${num(y(db))}" x2="${num(histW)}" y2="${num(y(db))}" stroke="${T.grid}"/>`;
      s += `<text x="6" y="${num(y(db) - 4)}" fill="${dDim(T)}" class="ax">${db}</text>`;
    }
    const inPts = inDb.map((d, i) => [i * dx, y(d)]);
    const outPts = outDb.map((d, i) => [i * dx, y(d)]);
    s += `<path d="${pathOf(inPts, bottom)}" fill="url(#coolFade)" stroke="${rgba(T.cool, 0.5)}" stroke-width="1"/>`;
    s += `<path d="${pathOf(outPts, bottom)}" fill="${rgba(T.accent, 0.06)}"/>`;
    s += `<path d="${pathOf(outPts)}" fill="none" stroke="${T.accent2}" stroke-width="1.6"/>`;
    // Gain reduction on its own scale, hanging from the top edge.
    const grPts = grDb.map((v, i) => [i * dx, top + v * 7]);
    s += `<path d="${pathOf(grPts, top)}" fill="${rgba(T.hot, 0.18)}"/>`;
    s += `<path d="${pathOf(grPts)}" fill="none" stroke="${T.hot}" stroke-width="1.8" opacity="0.9"/>`;
    s += `<line x1="0" y1="${num(y(thr))}" x2="${num(histW)}" y2="${num(y(thr))}" stroke="${T.accent2}" stroke-dasharray="6 5" stroke-width="1.2"/>`;
    if (!thumb) {
      s += caption(T, histW - 8, y(thr) + 18, `THRESHOLD ${thr.toFixed(1)} dB`, 'end', T.accent2);
      s += caption(T, histW - 8, top + 16, 'GAIN REDUCTION', 'end', T.hot);
    }
    s += `<line x1="${num(histW + 14)}" y1="12" x2="${num(histW + 14)}" y2="${h - 12}" stroke="${T.gridStrong}"/>`;
    s += transferBox(T, boxX, (h - box) / 2, box, curve, { dot: inDb[n - 40] });
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Threshold', v: 1 + thr / 60, text: `${thr.toFixed(1)} dB` }),
    ctx.knob({ label: 'Ratio', v: ratio / 10, text: `${ratio}:1` }),
    ...(thumb ? [] : [ctx.knob({ label: 'Knee', v: 0.5, text: `${knee} dB` })]),
    ctx.knob({ label: 'Attack', v: 0.28, text: '8 ms' }),
    ctx.knob({ label: 'Release', v: 0.5, text: 'Auto' }),
  ].join(''), { title: 'Compressor', fill: true })
    + group([
      ctx.knob({ label: 'Makeup', v: 0.62, text: '+4.0 dB' }),
      ctx.knob({ label: 'Mix', v: 0.85, text: '85 %' }),
    ].join(''), { title: 'Output', fill: !thumb })
    + (thumb ? '' : group(`<div class="stack">${tabs(['Clean', 'Punch', 'Opto'], 1)}<span class="btn">Sidechain</span><span class="btn on">Stereo Link</span></div>`));
  return { ...meters, display, controls };
}

export function limiter(ctx) {
  const { r, T, thumb } = ctx;
  const n = 220, ceiling = 0.8;
  const env = mixEnvelope(r, n, { beat: 22, bed: 0.45, punch: 0.55 }).map((a) => a * 1.12);
  const cols = waveColumns(r, env, { jitter: 0.34 });
  const readouts = [['Short-term', '-8.6', 'LUFS'], ['Integrated', '-9.2', 'LUFS'], ['True peak', '-0.3', 'dBTP'], ['Range', '4.8', 'LU']];
  const side = () => `<div style="flex:1;display:flex;flex-direction:column;justify-content:space-around">${readouts.map(([k, v, u], i) => `<div style="display:flex;flex-direction:column;gap:2px;padding:10px 8px;${i ? `border-top:1px solid ${T.line}` : ''}">
      <span class="m-label">${k}</span><span class="readout" style="font-size:${i === 1 ? 32 : 24}px">${v}<small>${u}</small></span></div>`).join('')}</div>`;

  const display = (w, h) => {
    const lane = 64, mid = lane + (h - lane) / 2 - 6, amp = (h - lane - 40) / 2;
    const dx = w / (n - 1);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    for (const k of [-0.5, 0.5]) s += `<line x1="0" y1="${num(mid - k * amp)}" x2="${w}" y2="${num(mid - k * amp)}" stroke="${T.grid}"/>`;
    s += `<line x1="0" y1="${num(mid)}" x2="${w}" y2="${num(mid)}" stroke="${T.gridStrong}"/>`;
    // Brighter toward the peaks, the way waveform views shade loud material.
    const shade = (id, colour, a0, a1) => `<linearGradient id="${id}" gradientUnits="userSpaceOnUse" x1="0" y1="${num(mid - amp)}" x2="0" y2="${num(mid + amp)}">
      <stop offset="0" stop-color="${colour}" stop-opacity="${a1}"/><stop offset="0.5" stop-color="${colour}" stop-opacity="${a0}"/><stop offset="1" stop-color="${colour}" stop-opacity="${a1}"/></linearGradient>`;
    s += `<defs>${shade('limIn', T.cool, 0.2, 0.6)}${shade('limOut', T.accent, 0.16, 0.8)}</defs>`;
    s += `<path d="${wavePath(cols, 0, dx, mid, amp)}" fill="url(#limIn)"/>`;
    const limited = cols.map(([t, b]) => [Math.min(t, ceiling), Math.min(b, ceiling)]);
    s += `<path d="${wavePath(limited, 0, dx, mid, amp)}" fill="url(#limOut)"/>`;
    for (const k of [1, -1]) {
      s += `<line x1="0" y1="${num(mid - k * ceiling * amp)}" x2="${w}" y2="${num(mid - k * ceiling * amp)}" stroke="${T.accent2}" stroke-width="1.4" stroke-dasharray="7 5"/>`;
    }
    // Reduction in its own lane at the top, 10 px per dB, released smoothly.
    let g = 0;
    const gr = cols.map(([t, b], i) => {
      const want = Math.max(0, 20 * Math.log10(Math.max(t, b, 0.01) / ceiling));
      g = want > g ? want : g + (want - g) * 0.2;
      return [i * dx, 10 + 10 * g];
    });
    s += `<rect x="0" y="0" width="${w}" height="${lane}" fill="${rgba('#000000', 0.2)}"/><line x1="0" y1="${lane}" x2="${w}" y2="${lane}" stroke="${T.gridStrong}"/>`;
    s += `<line x1="0" y1="10" x2="${w}" y2="10" stroke="${T.grid}"/>`;
    s += `<path d="${pathOf(gr, 10)}" fill="${rgba(T.hot, 0.22)}"/><path d="${pathOf(gr)}" fill="none" stroke="${T.hot}" stroke-width="1.6"/>`;
    if (!thumb) {
      s += caption(T, w - 10, mid - ceiling * amp - 8, 'CEILING -0.3 dB', 'end', T.accent2);
      s += caption(T, 10, h - 10, 'INPUT', 'start', T.cool);
      s += caption(T, 70, h - 10, 'OUTPUT', 'start', T.accent2);
      s += caption(T, w - 10, lane - 10, 'REDUCTION', 'end', T.hot);
    }
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Gain', v: 0.42, text: '+6.5 dB', size: thumb ? 64 : 76 }),
    ctx.knob({ label: 'Ceiling', v: 0.97, text: '-0.3 dB', size: thumb ? 64 : 76 }),
  ].join(''), { title: 'Level' })
    + group([
      ctx.knob({ label: 'Release', v: 0.35, text: '60 ms' }),
      ctx.knob({ label: 'Lookahead', v: 0.25, text: '1.5 ms' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Link', v: 0.8, text: '80 %' })]),
    ].join(''), { title: 'Timing', fill: true })
    + group(`<div class="stack">${tabs(['Clear', 'Punchy', 'Dense'], 0)}<div style="display:flex;gap:8px"><span class="btn on">True Peak</span>${thumb ? '' : '<span class="btn">Dither</span>'}</div></div>`);
  return { sideW: 170, side, display, controls, foot: ['Latency <b>1.5 ms</b>', 'Oversampling <b>4×</b>', 'CPU <b>5%</b>'] };
}

export function upDownCompressor(ctx) {
  const { r, T, thumb } = ctx;
  const low = -42, high = -16, upRatio = 2, downRatio = 3;
  const curve = (db) => {
    if (db < low) return low + (db - low) / upRatio;
    if (db > high) return high + (db - high) / downRatio;
    return db;
  };
  const n = 300;
  const env = mixEnvelope(r, n, { beat: 34, bed: 0.36, punch: 0.62 });
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const box = Math.min(h - 48, 300), x0 = 24, y0 = (h - box) / 2;
    const hx = x0 + box + 40, hw = w - hx - 16;
    const mid = h / 2, span = (h - 60) / 2 / 12;
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    s += transferBox(T, x0, y0, box, curve, {
      dot: -30,
      shade: (X, Y) => `<rect x="${x0}" y="${y0}" width="${num(X(low) - x0)}" height="${box}" fill="${rgba(T.accent, 0.08)}"/>`
        + `<rect x="${num(X(high))}" y="${y0}" width="${num(x0 + box - X(high))}" height="${box}" fill="${rgba(T.cool, 0.1)}"/>`
        + `<line x1="${num(X(low))}" y1="${y0}" x2="${num(X(low))}" y2="${y0 + box}" stroke="${T.accent}" stroke-dasharray="3 4"/>`
        + `<line x1="${num(X(high))}" y1="${y0}" x2="${num(X(high))}" y2="${y0 + box}" stroke="${T.cool}" stroke-dasharray="3 4"/>`,
    });
    // Gain over time: lifts above the centre line, cuts below it.
    const dx = hw / (n - 1);
    const inDb = env.map((a) => -78 + a * 88);
    let g = 0;
    const gain = inDb.map((d) => {
      const want = curve(d) - d;
      g += (want - g) * (Math.abs(want) > Math.abs(g) ? 0.5 : 0.1);
      return g;
    });
    const up = gain.map((g, i) => [hx + i * dx, mid - Math.max(0, g) * span]);
    const down = gain.map((g, i) => [hx + i * dx, mid - Math.min(0, g) * span]);
    for (const k of [-12, -6, 6, 12]) {
      s += `<line x1="${hx}" y1="${num(mid - k * span)}" x2="${hx + hw}" y2="${num(mid - k * span)}" stroke="${T.grid}"/>`;
      s += `<text x="${hx + hw - 4}" y="${num(mid - k * span - 4)}" text-anchor="end" fill="${dDim(T)}" class="ax">${k > 0 ? '+' : ''}${k}</text>`;
    }
    s += `<path d="${pathOf(up, mid)}" fill="${rgba(T.accent, 0.4)}" stroke="${T.accent2}" stroke-width="1.2"/>`;
    s += `<path d="${pathOf(down, mid)}" fill="${rgba(T.cool, 0.4)}" stroke="${T.cool}" stroke-width="1.2"/>`;
    s += `<line x1="${hx}" y1="${mid}" x2="${hx + hw}" y2="${mid}" stroke="${T.gridStrong}"/>`;
    if (!thumb) {
      s += caption(T, hx + 6, 22, 'UPWARD', 'start', T.accent2);
      s += caption(T, hx + 6, h - 12, 'DOWNWARD', 'start', T.cool);
    }
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Threshold', v: 1 + low / 60, text: `${low.toFixed(1)} dB` }),
    ctx.knob({ label: 'Ratio', v: 0.25, text: `1:${upRatio}` }),
  ].join(''), { title: 'Upward', fill: true })
    + group([
      ctx.knob({ label: 'Threshold', v: 1 + high / 60, text: `${high.toFixed(1)} dB`, accent: T.cool }),
      ctx.knob({ label: 'Ratio', v: 0.35, text: `${downRatio}:1`, accent: T.cool }),
    ].join(''), { title: 'Downward', fill: true })
    + group([
      ctx.knob({ label: 'Attack', v: 0.3, text: '15 ms' }),
      ctx.knob({ label: 'Release', v: 0.48, text: '180 ms' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Mix', v: 1, text: '100 %' })]),
    ].join(''), { title: 'Timing', fill: true });
  return { ...meters, display, controls, badge: 'Linear phase', foot: ['Latency <b>23.2 ms</b>', 'Bands <b>1</b>', 'CPU <b>6%</b>'] };
}
