// Voice and instrument faces: a vocal leveller's ride over the waveform, a
// de-esser's sibilance band, a pitch corrector's note lanes with the pitch
// track, and a guitar pitch shifter's strings and octave voices.

import { num, rgba, pathOf, tabs, freqX, freqGrid, noise1d, esc, dText, dDim } from '../kit.mjs';
import { svg, group, ioSide, spectrum, waveColumns, wavePath, caption } from './common.mjs';

// Sung phrases: swelling syllables separated by breaths.
function phraseEnvelope(r, n) {
  const slow = noise1d(r, n, 3);
  const out = [];
  let i = 0;
  while (i < n) {
    const len = r.int(50, 110), gap = r.int(8, 22);
    for (let k = 0; k < len && i < n; k++, i++) {
      const shape = Math.sin((Math.PI * k) / len) ** 0.5;
      const syll = 0.75 + 0.25 * Math.sin(k * 0.45 + r() * 0.4);
      out.push(Math.max(0.02, (0.35 + 0.35 * slow[i]) * shape * syll + 0.05));
    }
    for (let k = 0; k < gap && i < n; k++, i++) out.push(0.02);
  }
  return out;
}

export function vocalRider(ctx) {
  const { r, T, thumb } = ctx;
  const n = 400, env = phraseEnvelope(r, n);
  const cols = waveColumns(r, env, { jitter: 0.3 });
  const target = 0.42;
  const side = (h) => {
    const fh = h - 70, knobY = fh * (1 - (2.4 + 6) / 12);
    return `<div style="flex:1;display:flex;flex-direction:column;align-items:center;gap:6px">
      <span class="m-label">Ride</span>
      <svg width="80" height="${fh}" viewBox="0 0 80 ${fh}">
        <rect x="36" y="4" width="8" height="${fh - 8}" rx="4" fill="${T.well}"/>
        <rect x="36" y="${num(knobY)}" width="8" height="${num(fh / 2 - knobY)}" fill="${T.accent}" opacity="0.7"/>
        ${[6, 3, 0, -3, -6].map((db) => `<line x1="16" y1="${num(fh * (1 - (db + 6) / 12) * 0.94 + fh * 0.03)}" x2="28" y2="${num(fh * (1 - (db + 6) / 12) * 0.94 + fh * 0.03)}" stroke="${T.faint}"/><text x="52" y="${num(fh * (1 - (db + 6) / 12) * 0.94 + fh * 0.03 + 4)}" fill="${T.dim}" style="font-size:10px">${db > 0 ? '+' : ''}${db}</text>`).join('')}
        <rect x="18" y="${num(knobY - 9)}" width="44" height="18" rx="4" fill="url(#knobBody)" stroke="${T.accent}"/>
        <line x1="24" y1="${num(knobY)}" x2="56" y2="${num(knobY)}" stroke="${T.accent2}" stroke-width="2"/>
      </svg>
      <span class="readout" style="font-size:18px">+2.4<small>dB</small></span></div>`;
  };

  const display = (w, h) => {
    const mid = h / 2, amp = (h - 40) / 2, dx = w / (n - 1);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    // The target window the leveller steers into.
    s += `<rect x="0" y="${num(mid - target * amp * 1.15)}" width="${w}" height="${num(target * amp * 0.3)}" fill="${rgba(T.accent, 0.08)}"/>`;
    s += `<rect x="0" y="${num(mid + target * amp * 0.85)}" width="${w}" height="${num(target * amp * 0.3)}" fill="${rgba(T.accent, 0.08)}"/>`;
    s += `<line x1="0" y1="${mid}" x2="${w}" y2="${mid}" stroke="${T.grid}"/>`;
    s += `<path d="${wavePath(cols, 0, dx, mid, amp)}" fill="${rgba(T.cool, 0.5)}"/>`;
    // The ride: the gain it writes, smoothed and held through breaths.
    let g = 0;
    const ride = env.map((a, i) => {
      const want = a > 0.05 ? Math.max(-6, Math.min(6, 20 * Math.log10(target / a))) : g;
      g += (want - g) * 0.06;
      return [i * dx, mid - g * (amp / 10)];
    });
    s += `<path d="${pathOf(ride)}" fill="none" stroke="${T.accent2}" stroke-width="2.4" filter="url(#glow)"/>`;
    for (const db of [6, -6]) {
      s += `<text x="${w - 6}" y="${num(mid - db * (amp / 10) - 4)}" text-anchor="end" fill="${dDim(T)}" class="ax">${db > 0 ? '+' : ''}${db} dB</text>`;
      s += `<line x1="0" y1="${num(mid - db * (amp / 10))}" x2="${w}" y2="${num(mid - db * (amp / 10))}" stroke="${T.grid}" stroke-dasharray="3 5"/>`;
    }
    if (!thumb) s += caption(T, 12, 22, 'TARGET -18 LUFS · RIDE ±6 dB');
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Target', v: 0.62, text: '-18.0 dB', size: thumb ? 64 : 76 }),
    ctx.knob({ label: 'Range', v: 0.5, text: '±6 dB' }),
  ].join(''), { title: 'Level', fill: true })
    + group([
      ctx.knob({ label: 'Speed', v: 0.45, text: 'Medium' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Breaths', v: 0.3, text: '-8 dB' }), ctx.knob({ label: 'Sidechain', v: 0.2, text: '20 %' })]),
    ].join(''), { title: 'Behaviour', fill: true })
    + group(`<div class="stack">${tabs(['Vocal', 'Speech', 'Music'], 0)}<div style="display:flex;gap:8px"><span class="btn">Read</span><span class="btn on">Write</span></div></div>`);
  return { sideW: 100, side, display, controls, foot: ['Latency <b>0.0 ms</b>', 'Automation <b>writing</b>', 'CPU <b>2%</b>'] };
}

export function deEsser(ctx) {
  const { r, T, thumb } = ctx;
  const lo = 1000, hi = 20000, f0 = 5200, f1 = 9400;
  const bins = spectrum(r, 1000, { lo, hi, level: -26, tilt: 2.4, rough: 8 });
  const meters = ioSide(ctx, { gr: 6.5 });
  const n = 220;
  // Sibilants: short, smooth dips of a few dB.
  const grEnv = new Array(n).fill(0);
  for (let at = r.int(4, 16); at < n - 6; at += r.int(20, 42)) {
    const len = r.int(6, 16), depth = r.range(2.5, 9);
    for (let k = 0; k < len && at + k < n; k++) grEnv[at + k] = depth * Math.sin((Math.PI * k) / len) ** 2;
  }

  const display = (w, h) => {
    const bandH = Math.round(h * 0.68), top = 14, bottom = bandH - 24;
    const y = (db) => top + ((bottom - top) * -db) / 70;
    const x0 = freqX(f0, w, lo, hi), x1 = freqX(f1, w, lo, hi);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    s += `<rect x="${num(x0)}" y="0" width="${num(x1 - x0)}" height="${bandH}" fill="${rgba(T.accent, 0.12)}"/>`;
    s += `<svg width="${w}" height="${bandH}">${freqGrid(T, w, bandH, { lo, hi, dbLines: [-12, -24, -36, -48], dbY: y, freqs: [2000, 3000, 5000, 7000, 10000, 15000] })}</svg>`;
    // The sibilance: a broad hump in the band.
    const centre = (x0 + x1) / 2, half = (x1 - x0) / 2;
    const hump = (x) => Math.exp(-(((x - centre) / half) ** 2) * 1.6);
    const pts = bins.map(([x, db]) => [(x / 1000) * w, y(db + 11 * hump((x / 1000) * w))]);
    s += `<path d="${pathOf(pts, bandH)}" fill="url(#coolFade)"/><path d="${pathOf(pts)}" fill="none" stroke="${rgba(T.cool, 0.6)}" stroke-width="1.2"/>`;
    // What is left of the band after reduction.
    const cut = pts.map(([x, yy]) => [x, yy + (y(-8) - y(0)) * hump(x)]);
    s += `<path d="${pathOf(cut.filter(([x]) => hump(x) > 0.04))}" fill="none" stroke="${T.accent2}" stroke-width="2.2" filter="url(#glow)"/>`;
    for (const x of [x0, x1]) {
      s += `<line x1="${num(x)}" y1="0" x2="${num(x)}" y2="${bandH}" stroke="${T.accent2}" stroke-width="1.4"/>`;
      s += `<rect x="${num(x - 5)}" y="${top + 10}" width="10" height="26" rx="3" fill="${T.accent}" stroke="${T.accent2}"/>`;
    }
    if (!thumb) s += caption(T, (x0 + x1) / 2, top + 60, `${(f0 / 1000).toFixed(1)}–${(f1 / 1000).toFixed(1)} kHz`, 'middle', T.accent2);
    // Reduction history under the spectrum.
    const gy = bandH + 8, gh = h - gy - 8, dx = w / (n - 1);
    s += `<line x1="0" y1="${bandH}" x2="${w}" y2="${bandH}" stroke="${T.gridStrong}"/>`;
    const gr = grEnv.map((v, i) => [i * dx, gy + Math.min(gh, (v / 12) * gh)]);
    s += `<path d="${pathOf(gr, gy)}" fill="${rgba(T.accent, 0.35)}"/><path d="${pathOf(gr)}" fill="none" stroke="${T.accent2}" stroke-width="1.3"/>`;
    if (!thumb) s += caption(T, 10, gy + gh - 6, 'REDUCTION');
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Threshold', v: 0.55, text: '-28.0 dB', size: thumb ? 64 : 76 }),
    ctx.knob({ label: 'Range', v: 0.4, text: '-8.0 dB' }),
  ].join(''), { title: 'Amount', fill: true })
    + group([
      ctx.knob({ label: 'Frequency', v: 0.62, text: '5.2 kHz' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Width', v: 0.45, text: '0.8 oct' })]),
    ].join(''), { title: 'Band', fill: true })
    + group(`<div class="stack">${tabs(['Wide', 'Split'], 1)}<div style="display:flex;gap:8px"><span class="btn">Listen</span>${thumb ? '' : '<span class="btn on">Lookahead</span>'}</div></div>`);
  return { ...meters, display, controls };
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
// Minor keys are spelt with flats.
const FLAT_NAMES = ['C', 'Db', 'D', 'Eb', 'E', 'F', 'Gb', 'G', 'Ab', 'A', 'Bb', 'B'];

export function pitchCorrector(ctx) {
  const { r, T, thumb } = ctx;
  const low = 57, high = 72; // MIDI A3 .. C5
  const scale = [0, 2, 3, 5, 7, 8, 10]; // C minor
  const inScale = (m) => scale.includes(((m % 12) + 12) % 12);
  const notes = [];
  let t = 0.02, m = 63;
  while (t < 0.96) {
    const len = r.range(0.05, 0.13);
    // Step to a neighbouring scale note, staying inside the lanes.
    const options = [-4, -3, -2, -1, 1, 2, 3, 4].map((d) => m + d).filter((x) => inScale(x) && x >= low + 2 && x <= high - 2);
    m = r.pick(options);
    notes.push({ t0: t, t1: Math.min(0.98, t + len), m });
    t += len + r.range(0.005, 0.03);
  }
  const wob = noise1d(r, 600, 5);

  const display = (w, h) => {
    const kb = thumb ? 0 : 44, ruler = 22, rows = high - low + 1, rh = (h - ruler) / rows;
    const Y = (midi) => ruler + (high - midi) * rh + rh / 2;
    const X = (tt) => kb + tt * (w - kb);
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    for (let k = low; k <= high; k++) {
      const black = [1, 3, 6, 8, 10].includes(k % 12);
      s += `<rect x="${kb}" y="${num(Y(k) - rh / 2)}" width="${w - kb}" height="${num(rh)}" fill="${black ? rgba('#000000', 0.22) : 'none'}"/>`;
      s += `<line x1="${kb}" y1="${num(Y(k) - rh / 2)}" x2="${w}" y2="${num(Y(k) - rh / 2)}" stroke="${T.grid}"/>`;
      if (kb) {
        s += `<rect x="0" y="${num(Y(k) - rh / 2)}" width="${kb - 2}" height="${num(rh - 1)}" fill="${black ? '#23272d' : '#c9ced4'}"/>`;
        if (k % 12 === 0) s += `<text x="${kb - 6}" y="${num(Y(k) + 4)}" text-anchor="end" fill="#23272d" class="ax">C${k / 12 - 1}</text>`;
      }
    }
    for (let b = 0; b <= 8; b++) {
      const x = X(b / 8);
      s += `<line x1="${num(x)}" y1="${ruler}" x2="${num(x)}" y2="${h}" stroke="${T.gridStrong}"/>`;
      if (b < 8) s += `<text x="${num(x + 4)}" y="15" fill="${dDim(T)}" class="ax">${b + 9}</text>`;
    }
    // Note blobs, then the sung pitch (wandering) and the corrected pitch.
    notes.forEach((nt, i) => {
      s += `<rect x="${num(X(nt.t0))}" y="${num(Y(nt.m) - rh / 2 + 1)}" width="${num(X(nt.t1) - X(nt.t0))}" height="${num(rh - 2)}" rx="${num(Math.min(6, rh / 2))}" fill="${rgba(T.accent, i === 5 ? 0.6 : 0.3)}" stroke="${T.accent2}" stroke-opacity="${i === 5 ? 0.9 : 0.5}"/>`;
      if (!thumb && rh > 12 && X(nt.t1) - X(nt.t0) > 40) {
        s += `<text x="${num(X(nt.t0) + 2)}" y="${num(Y(nt.m) - rh / 2 - 4)}" fill="${T.accent2}" style="font-size:10.5px;font-weight:700">${FLAT_NAMES[nt.m % 12]}${Math.floor(nt.m / 12) - 1}</text>`;
      }
    });
    let sung = '', fixed = '';
    notes.forEach((nt) => {
      const steps = Math.max(6, Math.round((nt.t1 - nt.t0) * 300));
      const drift = r.range(-0.45, 0.45);
      for (let k = 0; k <= steps; k++) {
        const tt = nt.t0 + ((nt.t1 - nt.t0) * k) / steps;
        const idx = Math.floor(tt * 599);
        const vib = Math.sin(tt * 260) * 0.18 * (k / steps);
        const scoop = k < steps * 0.2 ? -0.6 * (1 - k / (steps * 0.2)) : 0;
        const raw = nt.m + drift + wob[idx] * 0.35 + vib + scoop;
        const corr = nt.m + (raw - nt.m) * 0.25;
        sung += `${k ? 'L' : 'M'}${num(X(tt))} ${num(Y(raw))}`;
        fixed += `${k ? 'L' : 'M'}${num(X(tt))} ${num(Y(corr))}`;
      }
    });
    s += `<path d="${sung}" fill="none" stroke="${rgba(dText(T), 0.55)}" stroke-width="1.4"/>`;
    s += `<path d="${fixed}" fill="none" stroke="${T.accent2}" stroke-width="2.4" stroke-linecap="round" filter="url(#glow)"/>`;
    s += `<line x1="${num(X(0.62))}" y1="${ruler}" x2="${num(X(0.62))}" y2="${h}" stroke="${T.accent2}" stroke-width="1.2"/>`;
    s += `<path d="M${num(X(0.62) - 6)} ${ruler}h12l-6 8z" fill="${T.accent2}"/>`;
    return svg(w, h, s);
  };

  const controls = group(`<div class="stack"><div style="display:flex;gap:8px;align-items:baseline"><span class="k-label">Key</span><span class="readout" style="font-size:22px">C</span><span class="k-label">Scale</span><span class="readout" style="font-size:22px">Minor</span></div>${thumb ? '' : tabs(['Notes', 'Pitch', 'Formant'], 0)}</div>`)
    + group([
      ctx.knob({ label: 'Speed', v: 0.3, text: '30 ms', size: thumb ? 64 : 76 }),
      ctx.knob({ label: 'Humanize', v: 0.45, text: '45 %' }),
      ...(thumb ? [] : [ctx.knob({ label: 'Vibrato', v: 0.6, text: '60 %' })]),
    ].join(''), { title: 'Correction', fill: true })
    + group([
      ctx.knob({ label: 'Formant', v: 0.5, text: '0 st', bipolar: true }),
      ...(thumb ? [] : [ctx.knob({ label: 'Mix', v: 1, text: '100 %' })]),
    ].join(''), { title: 'Voice', fill: true });
  return { display, controls, badge: 'ARA', foot: ['Latency <b>0.0 ms</b>', 'Notes <b>' + notes.length + '</b>', 'CPU <b>6%</b>'] };
}

const STRINGS = ['E', 'A', 'D', 'G', 'B', 'E'];

export function guitarShifter(ctx) {
  const { r, T, thumb } = ctx;
  const shift = -2;
  const shifted = STRINGS.map((nm) => NOTE_NAMES[(NOTE_NAMES.indexOf(nm) + shift + 12) % 12]);
  const voices = [['-2 Oct', 0.2], ['-1 Oct', 0.7], ['Dry', 0.85], ['+1 Oct', 0.35]];
  const pluck = r.int(1, 4);

  const display = (w, h) => {
    const vx = w - (thumb ? 230 : 300), fw = vx - 30;
    const left = 70, right = fw - 70, top = 74, bottom = h - 44;
    const gap = (bottom - top) / 5;
    let s = `<rect width="${w}" height="${h}" fill="url(#wellShade)"/>`;
    s += `<rect x="${left}" y="${top - 20}" width="${right - left}" height="${bottom - top + 40}" rx="6" fill="${rgba('#000000', 0.25)}"/>`;
    // Frets get closer toward the body, with the usual inlays.
    // Twelve frets, spaced as on a real neck (the 12th at half the string).
    const fret = (k) => left + (right - left) * (1 - 2 ** (-k / 12)) * 2;
    for (let k = 0; k <= 12; k++) {
      s += `<line x1="${num(fret(k))}" y1="${top - 20}" x2="${num(fret(k))}" y2="${bottom + 20}" stroke="${k ? T.gridStrong : dDim(T)}" stroke-width="${k ? 2 : 5}"/>`;
      const cx = (fret(k - 1) + fret(k)) / 2;
      if ([3, 5, 7, 9].includes(k)) s += `<circle cx="${num(cx)}" cy="${num((top + bottom) / 2)}" r="5" fill="${T.gridStrong}"/>`;
      if (k === 12) {
        s += `<circle cx="${num(cx)}" cy="${num(top + gap * 1.5)}" r="5" fill="${T.gridStrong}"/><circle cx="${num(cx)}" cy="${num(bottom - gap * 1.5)}" r="5" fill="${T.gridStrong}"/>`;
      }
    }
    STRINGS.forEach((nm, i) => {
      const y = bottom - i * gap, thick = 3.4 - i * 0.45, hot = i === pluck;
      if (hot) {
        let d = '';
        for (let k = 0; k <= 80; k++) {
          const xx = left + ((right - left) * k) / 80;
          d += `${k ? 'L' : 'M'}${num(xx)} ${num(y + Math.sin((k / 80) * Math.PI) * Math.sin(k * 1.3) * 5)}`;
        }
        s += `<path d="${d}" fill="none" stroke="${T.accent2}" stroke-width="${thick}" filter="url(#glow)"/>`;
      } else {
        s += `<line x1="${left}" y1="${num(y)}" x2="${right}" y2="${num(y)}" stroke="${rgba(dText(T), 0.55)}" stroke-width="${num(thick)}"/>`;
      }
      s += `<circle cx="${left - 34}" cy="${num(y)}" r="14" fill="${T.well}" stroke="${T.gridStrong}" stroke-width="1.5"/>`;
      s += `<text x="${left - 34}" y="${num(y + 4.5)}" text-anchor="middle" fill="${dDim(T)}" style="font-size:12px;font-weight:700">${nm}</text>`;
      s += `<circle cx="${right + 34}" cy="${num(y)}" r="14" fill="${hot ? T.accent : rgba(T.accent, 0.18)}" stroke="${T.accent2}" stroke-width="1.5"/>`;
      s += `<text x="${right + 34}" y="${num(y + 4.5)}" text-anchor="middle" fill="${hot ? T.ink : T.accent2}" style="font-size:12px;font-weight:700">${esc(shifted[i])}</text>`;
    });
    if (!thumb) {
      s += caption(T, left - 34, 24, 'TUNED', 'middle');
      s += caption(T, right + 34, 24, 'SOUNDS', 'middle', T.accent2);
    }
    s += `<text x="${num((left + right) / 2)}" y="36" text-anchor="middle" fill="${T.accent2}" style="font-size:24px;font-weight:700">${shift} st</text>`;

    // Octave voices as faders on the right.
    s += `<line x1="${vx - 10}" y1="14" x2="${vx - 10}" y2="${h - 14}" stroke="${T.gridStrong}"/>`;
    const col = (w - vx - 20) / voices.length, ft = 48, fb = h - 46;
    voices.forEach(([label, v], i) => {
      const cx = vx + 10 + col * (i + 0.5), yv = fb - v * (fb - ft);
      s += `<rect x="${num(cx - 4)}" y="${ft}" width="8" height="${fb - ft}" rx="4" fill="${T.gridStrong}"/>`;
      s += `<rect x="${num(cx - 4)}" y="${num(yv)}" width="8" height="${num(fb - yv)}" rx="4" fill="${label === 'Dry' ? rgba(dText(T), 0.5) : T.accent}"/>`;
      s += `<rect x="${num(cx - 16)}" y="${num(yv - 8)}" width="32" height="16" rx="4" fill="url(#knobBody)" stroke="${T.accent}"/>`;
      s += `<text x="${num(cx)}" y="${h - 22}" text-anchor="middle" fill="${label === 'Dry' ? dDim(T) : T.accent2}" style="font-size:11px;font-weight:700">${esc(label.toUpperCase())}</text>`;
    });
    if (!thumb) s += caption(T, vx + 10, 24, 'VOICES');
    return svg(w, h, s);
  };

  const controls = group([
    ctx.knob({ label: 'Pitch', v: 0.5 + shift / 24, text: `${shift} st`, bipolar: true, size: thumb ? 66 : 84 }),
    ctx.knob({ label: 'Fine', v: 0.5, text: '0 ct', bipolar: true }),
  ].join(''), { title: 'Shift', fill: true })
    + group([
      ctx.knob({ label: 'Tone', v: 0.55, text: '+1.0 dB', bipolar: true }),
      ...(thumb ? [] : [ctx.knob({ label: 'Glide', v: 0.2, text: '20 ms' })]),
      ctx.knob({ label: 'Mix', v: 1, text: '100 %' }),
    ].join(''), { title: 'Output', fill: true })
    + group(`<div class="stack">${tabs(['Poly', 'Mono'], 0)}${thumb ? '' : tabs(['Drop', 'Octave', 'Free'], 0)}</div>`);
  return { ...ioSide(ctx, { gr: false }), display, controls };
}
