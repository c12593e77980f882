// Equalizer faces: a parametric (optionally dynamic) curve with band nodes, and
// a graphic equalizer's bank of third-octave faders.

import { num, rgba, freqX, xFreq, freqGrid, pathOf, tabs, dDim } from '../kit.mjs';
import { svg, group, ioSide, spectrum, bandResponse, caption, tip } from './common.mjs';

function parametricBands(r, dynamic) {
  return [
    { type: 'hp', f: r.range(26, 38), order: 3 },
    { type: 'lowshelf', f: r.range(80, 110), g: r.range(1.5, 3.5), q: 0.8 },
    { type: 'bell', f: r.range(260, 380), g: -r.range(2.5, 4.5), q: r.range(1.1, 1.6), dyn: dynamic ? -r.range(3, 5) : 0 },
    { type: 'bell', f: r.range(2000, 2800), g: r.range(2.5, 4), q: r.range(0.8, 1.0), dyn: dynamic ? r.range(2, 3.5) : 0 },
    { type: 'bell', f: r.range(6000, 7500), g: -r.range(1.5, 3), q: r.range(2.6, 3.4), dyn: dynamic ? -r.range(4, 6) : 0 },
    { type: 'highshelf', f: r.range(11000, 13000), g: r.range(1.5, 2.5), q: 0.9 },
  ];
}

export function parametricEq(ctx) {
  const { r, T, thumb, product } = ctx;
  const dynamic = /dynamic/i.test(product.description);
  const bands = parametricBands(r, dynamic);
  const sel = 3;
  const bins = spectrum(r, 1000, { level: -20 });
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const top = 12, bottom = h - 24, mid = (top + bottom) / 2, span = (bottom - top) / 2 / 18;
    const y = (db) => mid - db * span;
    const sy = (db) => top + ((bottom - top) * -db) / 80;
    const xs = Array.from({ length: Math.ceil(w / 3) + 1 }, (_, i) => Math.min(w, i * 3));
    const total = (f, dyn) => bands.reduce((s, b) => s + bandResponse(dyn && b.dyn ? { ...b, g: b.g + b.dyn } : b, f), 0);

    const binPts = bins.map(([x, db]) => [(x / 1000) * w, sy(db)]);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    s += freqGrid(T, w, h, { dbLines: [-12, -6, 0, 6, 12], dbY: y });
    s += `<path d="${pathOf(binPts, bottom + 24)}" fill="url(#coolFade)"/>`;
    s += `<path d="${pathOf(binPts)}" fill="none" stroke="${rgba(T.cool, 0.55)}" stroke-width="1.2"/>`;

    // Each band's own contribution, faint, the selected one brighter.
    bands.forEach((b, i) => {
      if (b.type === 'hp') return;
      const pts = xs.map((x) => [x, y(bandResponse(b, xFreq(x, w)))]);
      s += `<path d="${pathOf(pts, y(0))}" fill="${rgba(T.accent, i === sel ? 0.16 : 0.06)}" stroke="${rgba(T.accent, i === sel ? 0.55 : 0.22)}" stroke-width="1"/>`;
    });
    // Where dynamic bands move: the span between the static and the moving curve.
    if (dynamic) {
      const stat = xs.map((x) => [x, y(total(xFreq(x, w), false))]);
      const dyn = xs.map((x) => [x, y(total(xFreq(x, w), true))]);
      s += `<path d="${pathOf(stat)}${pathOf([...dyn].reverse()).replace('M', 'L')}Z" fill="${rgba(T.accent2, 0.13)}"/>`;
      s += `<path d="${pathOf(dyn)}" fill="none" stroke="${T.accent2}" stroke-width="1.4" stroke-dasharray="5 4" opacity="0.8"/>`;
    }
    const curve = xs.map((x) => [x, y(total(xFreq(x, w), false))]);
    s += `<path d="${pathOf(curve)}" fill="none" stroke="${T.accent2}" stroke-width="2.6" filter="url(#glow)"/>`;

    bands.forEach((b, i) => {
      const x = freqX(b.f, w);
      const g = b.type === 'hp' ? 0 : b.g;
      const cy = y(g);
      if (b.dyn) {
        s += `<line x1="${num(x)}" y1="${num(cy)}" x2="${num(x)}" y2="${num(y(g + b.dyn))}" stroke="${T.accent2}" stroke-width="2" opacity="0.6"/>`;
        s += `<circle cx="${num(x)}" cy="${num(y(g + b.dyn))}" r="4" fill="${T.accent2}" opacity="0.8"/>`;
      }
      const on = i === sel;
      s += `<circle cx="${num(x)}" cy="${num(cy)}" r="${on ? 13 : 11}" fill="${on ? T.accent : T.well}" stroke="${T.accent2}" stroke-width="2" ${on ? 'filter="url(#glow)"' : ''}/>`;
      s += `<text x="${num(x)}" y="${num(cy + 4.5)}" text-anchor="middle" fill="${on ? T.ink : T.accent2}" style="font-size:12.5px;font-weight:700">${i + 1}</text>`;
      if (on && !thumb) {
        s += tip(T, x + 20, cy - 44, `${num(b.f / 1000).slice(0, 4)} kHz · ${b.g > 0 ? '+' : ''}${b.g.toFixed(1)} dB · Q ${b.q.toFixed(2)}`);
      }
    });
    if (!thumb) {
      s += caption(T, 12, 22, 'ANALYZER · POST');
      s += caption(T, w - 12, 22, '±18 dB', 'end');
    }
    return svg(w, h, s);
  };

  const b = bands[sel];
  const bandKnobs = [
    ctx.knob({ label: 'Freq', v: freqX(b.f, 1), text: `${(b.f / 1000).toFixed(2)} kHz` }),
    ctx.knob({ label: 'Gain', v: 0.5 + b.g / 36, text: `+${b.g.toFixed(1)} dB`, bipolar: true }),
    ctx.knob({ label: 'Q', v: b.q / 4, text: b.q.toFixed(2) }),
  ];
  const dynKnobs = dynamic ? [
    ctx.knob({ label: 'Threshold', v: 0.55, text: '-24.0 dB' }),
    ctx.knob({ label: 'Range', v: 0.5 + b.dyn / 36, text: `+${b.dyn.toFixed(1)} dB`, bipolar: true }),
    ...(thumb ? [] : [ctx.knob({ label: 'Attack', v: 0.3, text: '12 ms' }), ctx.knob({ label: 'Release', v: 0.45, text: '140 ms' })]),
  ] : [];
  const picker = `<div class="stack"><div class="k-label">Band</div>${tabs(['1', '2', '3', '4', '5', '6'], sel)}${thumb ? '' : tabs(['Stereo', 'Mid', 'Side'], 0)}</div>`;
  const controls = (thumb ? '' : group(picker))
    + group(bandKnobs.join(''), { title: `Band ${sel + 1}`, fill: true })
    + (dynamic ? group(dynKnobs.join(''), { title: 'Dynamics', fill: true }) : '')
    + group(ctx.knob({ label: 'Output', v: 0.5, text: '0.0 dB', bipolar: true }));
  return { ...meters, display, controls, foot: ['Latency <b>0.0 ms</b>', 'Bands <b>6</b>', 'CPU <b>4%</b>'] };
}

const ISO = [20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800,
  1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000];

export function graphicEq(ctx) {
  const { r, T, thumb } = ctx;
  // A gentle smile with some character, as a mix engineer would leave it.
  const gains = ISO.map((f, i) => {
    const o = Math.log2(f / 1000);
    return 0.38 * o * o - 1.2 + 1.6 * Math.sin(i * 0.9 + r.range(0, 1.2)) * (r() * 0.7 + 0.3);
  }).map((g) => Math.max(-10, Math.min(10, g)));
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const top = 18, bottom = h - 30, mid = (top + bottom) / 2, span = (bottom - top) / 2 / 12;
    const y = (db) => mid - db * span;
    const margin = 34, step = (w - 2 * margin) / (ISO.length - 1);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    for (const db of [-12, -6, 0, 6, 12]) {
      s += `<line x1="0" y1="${num(y(db))}" x2="${w}" y2="${num(y(db))}" stroke="${db === 0 ? T.gridStrong : T.grid}"/>`;
      s += `<text x="6" y="${num(y(db) + 4)}" fill="${dDim(T)}" class="ax">${db > 0 ? '+' : ''}${db}</text>`;
    }
    const pts = gains.map((g, i) => [margin + i * step, y(g)]);
    s += `<path d="${pathOf(pts, y(0))}" fill="${rgba(T.accent, 0.08)}"/>`;
    gains.forEach((g, i) => {
      const x = margin + i * step;
      s += `<line x1="${num(x)}" y1="${num(y(12))}" x2="${num(x)}" y2="${num(y(-12))}" stroke="${T.gridStrong}" stroke-width="4" stroke-linecap="round"/>`;
      s += `<rect x="${num(x - 5)}" y="${num(Math.min(y(g), y(0)))}" width="10" height="${num(Math.abs(y(g) - y(0)))}" rx="2" fill="${rgba(T.accent, 0.35)}"/>`;
      s += `<rect x="${num(x - 11)}" y="${num(y(g) - 5)}" width="22" height="10" rx="3" fill="${T.accent2}" stroke="${T.ink}" stroke-opacity="0.5"/>`;
      s += `<line x1="${num(x - 7)}" y1="${num(y(g))}" x2="${num(x + 7)}" y2="${num(y(g))}" stroke="${T.ink}" stroke-width="1.2" opacity="0.6"/>`;
      if (i % 2 === 0) {
        const f = ISO[i];
        s += `<text x="${num(x)}" y="${h - 10}" text-anchor="middle" fill="${dDim(T)}" class="ax">${f >= 1000 ? `${+(f / 1000).toFixed(1)}k` : Math.round(f)}</text>`;
      }
    });
    s += `<path d="${pathOf(pts)}" fill="none" stroke="${T.accent2}" stroke-width="1.6" opacity="0.55"/>`;
    if (!thumb) s += caption(T, w - 12, 12, '31 BANDS · ±12 dB', 'end');
    return svg(w, h, s);
  };

  const controls = group(`<div class="stack">${tabs(['15 Bands', '31 Bands'], 1)}${thumb ? '' : tabs(['Constant Q', 'Proportional'], 1)}</div>`)
    + group([
      ctx.knob({ label: 'Range', v: 0.5, text: '±12 dB' }),
      ctx.knob({ label: 'Q', v: 0.42, text: '2.10' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Low Cut', v: 0.1, text: '24 Hz' }), ctx.knob({ label: 'High Cut', v: 0.95, text: '19.5 kHz' })]),
    ].join(''), { title: 'Shape', fill: true })
    + group([
      ctx.knob({ label: 'Output', v: 0.52, text: '+0.5 dB', bipolar: true }),
      ctx.knob({ label: 'Mix', v: 1, text: '100 %' }),
    ].join(''), { title: 'Out', fill: true })
    + (thumb ? '' : group(`<div class="stack"><span class="btn">Flat</span><span class="btn on">Link L/R</span></div>`));
  return { ...meters, display, controls, foot: ['Latency <b>0.0 ms</b>', 'Bands <b>31</b>', 'CPU <b>2%</b>'] };
}
