// Time-domain faces: a multi-tap delay's tap lines, a drum trigger's waveform
// with detected hits and pads, and an envelope shaper's before/after hits.

import { num, rgba, pathOf, tabs, esc, dText, dDim } from '../kit.mjs';
import { svg, group, ioSide, waveColumns, wavePath, drumEnvelope, caption } from './common.mjs';

export function multiTapDelay(ctx) {
  const { r, T, thumb } = ctx;
  const bpm = 120, beat = 60000 / bpm, span = 4 * beat;
  const taps = [
    { note: '1/8', t: beat / 2, level: 0.82, pan: -0.6, cut: '8.0k' },
    { note: '1/4', t: beat, level: 0.68, pan: 0.55, cut: '6.5k' },
    { note: '3/8', t: beat * 1.5, level: 0.5, pan: -0.2, cut: '5.0k' },
    { note: '5/8', t: beat * 2.5, level: 0.36, pan: 0.8, cut: '4.0k' },
    { note: '7/8', t: beat * 3.5, level: 0.22, pan: -0.9, cut: '3.2k', off: true },
  ].map((x) => ({ ...x, level: x.level * r.range(0.92, 1) }));
  const fb = 0.42;
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const left = 20, right = w - 20, base = h - 64, top = 40;
    const X = (ms) => left + ((right - left) * ms) / span;
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    for (let k = 0; k <= 16; k++) {
      const x = X((k * beat) / 4), strong = k % 4 === 0;
      s += `<line x1="${num(x)}" y1="${top - 10}" x2="${num(x)}" y2="${base}" stroke="${strong ? T.gridStrong : T.grid}"/>`;
      if (strong) s += `<text x="${num(x + 4)}" y="${top - 16}" fill="${dDim(T)}" class="ax">${k / 4 + 1}</text>`;
    }
    for (const l of [0.25, 0.5, 0.75, 1]) {
      s += `<line x1="${left}" y1="${num(base - l * (base - top))}" x2="${right}" y2="${num(base - l * (base - top))}" stroke="${T.grid}" stroke-dasharray="2 5"/>`;
    }
    s += `<line x1="${left}" y1="${base}" x2="${right}" y2="${base}" stroke="${T.gridStrong}" stroke-width="1.5"/>`;
    // The dry hit at zero, then each tap and its fading repeats.
    s += `<line x1="${X(0)}" y1="${base}" x2="${X(0)}" y2="${top}" stroke="${dText(T)}" stroke-width="3" opacity="0.5"/>`;
    taps.forEach((tap, i) => {
      for (let k = 1; k < 5; k++) {
        const t = tap.t + k * beat * 1.5;
        if (t > span) break;
        const lv = tap.level * fb ** k;
        s += `<line x1="${num(X(t))}" y1="${base}" x2="${num(X(t))}" y2="${num(base - lv * (base - top))}" stroke="${rgba(T.accent, 0.5 - k * 0.08)}" stroke-width="2"/>`;
      }
      const x = X(tap.t), y = base - tap.level * (base - top);
      const col = tap.off ? T.faint : T.accent2;
      // A wide faint stroke under the line stands in for a glow: filters
      // vanish on a perfectly vertical line, whose bounding box has no width.
      if (!tap.off) s += `<line x1="${num(x)}" y1="${base}" x2="${num(x)}" y2="${num(y)}" stroke="${rgba(T.accent, 0.22)}" stroke-width="12" stroke-linecap="round"/>`;
      s += `<line x1="${num(x)}" y1="${base}" x2="${num(x)}" y2="${num(y)}" stroke="${col}" stroke-width="4" stroke-linecap="round"/>`;
      s += `<circle cx="${num(x)}" cy="${num(y)}" r="12" fill="${tap.off ? T.well : T.accent}" stroke="${col}" stroke-width="2"/>`;
      s += `<text x="${num(x)}" y="${num(y + 4.5)}" text-anchor="middle" fill="${tap.off ? T.faint : T.ink}" style="font-size:12px;font-weight:700">${i + 1}</text>`;
      // Pan under the baseline: a short track with the tap's position.
      const pw = 44;
      s += `<line x1="${num(x - pw / 2)}" y1="${base + 18}" x2="${num(x + pw / 2)}" y2="${base + 18}" stroke="${T.gridStrong}" stroke-width="4" stroke-linecap="round"/>`;
      s += `<circle cx="${num(x + (tap.pan * pw) / 2)}" cy="${base + 18}" r="4.5" fill="${col}"/>`;
      if (!thumb) s += `<text x="${num(x)}" y="${base + 40}" text-anchor="middle" fill="${dDim(T)}" class="ax">${tap.note}</text>`;
    });
    if (!thumb) s += caption(T, right, 20, `${bpm} BPM · FEEDBACK ${Math.round(fb * 100)} %`, 'end');
    return svg(w, h, s);
  };

  const table = `<table class="taps"><tr><th>Tap</th><th>Time</th><th>Level</th><th>Pan</th><th>Filter</th></tr>${taps.map((t, i) => `<tr class="${t.off ? 'off' : ''}"><td>${i + 1}</td><td>${t.note}</td><td>${(20 * Math.log10(t.level)).toFixed(1)} dB</td><td>${t.pan < 0 ? `L${Math.round(-t.pan * 100)}` : `R${Math.round(t.pan * 100)}`}</td><td>${t.cut}</td></tr>`).join('')}</table>`;
  const controls = (thumb ? '' : group(table, { title: 'Taps' }))
    + group([
      ctx.knob({ label: 'Feedback', v: fb, text: `${Math.round(fb * 100)} %` }),
      ctx.knob({ label: 'Mix', v: 0.35, text: '35 %' }),
      ctx.knob({ label: 'Width', v: 0.8, text: '80 %' }),
      ...(thumb ? [ctx.knob({ label: 'Tone', v: 0.6, text: '6.5 kHz' })] : []),
    ].join(''), { title: 'Global', fill: true })
    + group(`<div class="stack">${tabs(['Sync', 'ms'], 0)}${tabs(['Digital', 'Tape'], 1)}${thumb ? '' : '<span class="btn">Ping-pong</span>'}</div>`);
  return { ...meters, display, controls, foot: ['Latency <b>0.0 ms</b>', 'Taps <b>4 of 5</b>', 'CPU <b>3%</b>'] };
}

export function drumTrigger(ctx) {
  const { r, T, thumb } = ctx;
  const n = 420, step = 26;
  const hits = [];
  for (let i = 0; i * step < n - 4; i++) {
    const on = i % 4 === 0 || i % 8 === 6 || r() < 0.12;
    if (on) hits.push({ at: i * step + 4, level: r.range(0.72, 0.98), decay: 9, trig: true });
    else if (i % 4 === 2) hits.push({ at: i * step + 4, level: r.range(0.3, 0.45), decay: 5 });
  }
  const env = drumEnvelope(n, hits);
  const cols = waveColumns(r, env, { jitter: 0.5 });
  const thr = 0.55;
  const pads = [['Kick', 'C1'], ['Snare', 'D1'], ['Hat', 'F#1'], ['Tom 1', 'A1'], ['Tom 2', 'G1'], ['Clap', 'D#1'], ['Rim', 'C#1'], ['Crash', 'C#2']];
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const mid = h / 2 + 8, amp = (h - 70) / 2, dx = w / (n - 1);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    for (let k = 0; k <= 16; k++) {
      const x = (k * w) / 16;
      s += `<line x1="${num(x)}" y1="28" x2="${num(x)}" y2="${h}" stroke="${k % 4 ? T.grid : T.gridStrong}"/>`;
      if (k % 4 === 0 && k < 16) s += `<text x="${num(x + 4)}" y="20" fill="${dDim(T)}" class="ax">${k / 4 + 1}</text>`;
    }
    s += `<path d="${wavePath(cols, 0, dx, mid, amp)}" fill="${rgba(T.cool, 0.55)}"/>`;
    for (const k of [1, -1]) {
      s += `<line x1="0" y1="${num(mid - k * thr * amp)}" x2="${w}" y2="${num(mid - k * thr * amp)}" stroke="${T.accent2}" stroke-dasharray="6 5" stroke-width="1.2"/>`;
    }
    for (const hit of hits.filter((x) => x.trig)) {
      const x = hit.at * dx;
      s += `<line x1="${num(x)}" y1="34" x2="${num(x)}" y2="${h - 10}" stroke="${T.accent}" stroke-width="1.6" opacity="0.85"/>`;
      s += `<path d="M${num(x - 6)} 30h12l-6 9z" fill="${T.accent2}"/>`;
      if (!thumb) s += `<text x="${num(x + 5)}" y="${h - 12}" fill="${T.accent2}" class="ax">${Math.round(hit.level * 127)}</text>`;
    }
    if (!thumb) s += caption(T, w - 10, 20, 'THRESHOLD -5.2 dB', 'end', T.accent2);
    return svg(w, h, s);
  };

  const padGrid = `<div class="pads">${pads.slice(0, thumb ? 4 : 8).map(([name, note], i) => `<div class="pad ${i === 0 ? 'on' : i === 1 ? 'hit' : ''}">${esc(name)}<em>${note}</em></div>`).join('')}</div>`;
  const controls = group(padGrid, { title: 'Pads' })
    + group([
      ctx.knob({ label: 'Threshold', v: 0.55, text: '-5.2 dB' }),
      ctx.knob({ label: 'Retrigger', v: 0.3, text: '40 ms' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Dynamics', v: 0.7, text: '70 %' })]),
    ].join(''), { title: 'Detect', fill: true })
    + group([
      ctx.knob({ label: 'Sample', v: 0.6, text: '-2.0 dB' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Mix', v: 0.65, text: '65 %' })]),
    ].join(''), { title: 'Blend', fill: true });
  return { ...meters, display, controls, foot: ['Latency <b>0.0 ms</b>', 'Hits <b>32</b>', 'MIDI out <b>on</b>'] };
}

export function envelopeShaper(ctx) {
  const { r, T, thumb } = ctx;
  const n = 300, step = 75;
  const hits = [0, 1, 2, 3].map((i) => ({ at: i * step + 6, level: r.range(0.7, 0.8), decay: 22 }));
  const env = drumEnvelope(n, hits);
  // The shaped signal: more snap in the first moments, less ring after.
  const shapedEnv = env.map((a, i) => {
    const t = (i - 6) % step;
    const g = t < 5 ? 1.3 : t < 12 ? 1.3 - (t - 5) * 0.08 : 0.62;
    return Math.min(0.98, a * g);
  });
  const cols = waveColumns(r, env, { jitter: 0.45 });
  const shaped = cols.map(([t, b], i) => [t * shapedEnv[i] / env[i], b * shapedEnv[i] / env[i]]);
  const meters = ioSide(ctx, { gr: false });

  const display = (w, h) => {
    const lane = 70, mid = lane + (h - lane) / 2, amp = (h - lane - 30) / 2, dx = w / (n - 1);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    // Top lane: the gain the shaper applies over time.
    const g0 = lane / 2 + 6;
    const gain = shapedEnv.map((a, i) => [i * dx, g0 - (20 * Math.log10((a + 1e-3) / (env[i] + 1e-3))) * 4]);
    s += `<rect x="0" y="0" width="${w}" height="${lane}" fill="${rgba('#000000', 0.18)}"/>`;
    s += `<line x1="0" y1="${g0}" x2="${w}" y2="${g0}" stroke="${T.gridStrong}"/>`;
    s += `<path d="${pathOf(gain, g0)}" fill="${rgba(T.accent, 0.25)}"/><path d="${pathOf(gain)}" fill="none" stroke="${T.accent2}" stroke-width="1.6"/>`;
    s += `<line x1="0" y1="${lane}" x2="${w}" y2="${lane}" stroke="${T.gridStrong}"/>`;
    s += `<line x1="0" y1="${num(mid)}" x2="${w}" y2="${num(mid)}" stroke="${T.grid}"/>`;
    s += `<path d="${wavePath(cols, 0, dx, mid, amp)}" fill="${rgba(T.cool, 0.35)}"/>`;
    s += `<path d="${wavePath(shaped, 0, dx, mid, amp)}" fill="${rgba(T.accent, 0.5)}" stroke="${T.accent2}" stroke-width="0.8" stroke-opacity="0.7"/>`;
    // Attack and sustain zones of the first hit.
    const a0 = 6 * dx, a1 = 12 * dx;
    s += `<rect x="${num(a0)}" y="${lane + 6}" width="${num(a1 - a0)}" height="${h - lane - 12}" fill="${rgba(T.accent2, 0.08)}"/>`;
    if (!thumb) {
      s += caption(T, 10, 18, 'GAIN', 'start');
      s += caption(T, w - 10, lane + 22, 'INPUT · SHAPED', 'end');
      s += caption(T, a0 + 6, lane + 22, 'ATTACK', 'start', T.accent2);
      s += caption(T, a1 + 40, lane + 22, 'SUSTAIN', 'start');
    }
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Attack', v: 0.72, text: '+6.0 dB', bipolar: true, size: thumb ? 66 : 84 }),
    ctx.knob({ label: 'Sustain', v: 0.36, text: '-4.5 dB', bipolar: true, size: thumb ? 66 : 84 }),
  ].join(''), { title: 'Shape', fill: true })
    + group([
      ctx.knob({ label: 'Speed', v: 0.4, text: 'Fast' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Sensitivity', v: 0.5, text: '50 %' })]),
    ].join(''), { title: 'Detect', fill: true })
    + group([
      ctx.knob({ label: 'Output', v: 0.5, text: '0.0 dB', bipolar: true }),
      ...(thumb ? [] : [ctx.knob({ label: 'Mix', v: 1, text: '100 %' })]),
    ].join(''), { title: 'Out', fill: true })
    + (thumb ? '' : group(`<div class="stack"><span class="btn on">Soft Clip</span><span class="btn">Listen</span></div>`));
  return { ...meters, display, controls };
}
