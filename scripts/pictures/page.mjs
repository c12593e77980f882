// The plug-in window around a face: title bar, display well, optional side
// meters, control strip and status line, laid out at fixed pixel sizes so the
// display drawing knows its exact size before the browser lays it out.

import { THEMES, esc, rng, knob, sharedDefs } from './kit.mjs';

export const SIZES = {
  // The large picture of the window, shown in the viewer.
  shot: { w: 1200, h: 720, bar: 50, controls: 184, foot: 28, pad: 14, gap: 12, scale: 1 },
  // The card's picture: the same face, tighter, rendered at 860 × 480 and
  // scaled to 344 × 192 (twice the card's 172 × 96 frame).
  thumb: { w: 860, h: 480, bar: 46, controls: 134, foot: 0, pad: 12, gap: 10, scale: 0.4 },
};

const PRESETS = ['Default', 'Gentle Glue', 'Mix Bus', 'Vocal Air', 'Tight Low End', 'Wide Master',
  'Punchy Drums', 'Clean Lift', 'Warm Tape', 'Broadcast', 'Night Drive', 'Subtle Polish'];

const ICONS = {
  undo: '<path d="M9 14 4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>',
  redo: '<path d="m15 14 5-5-5-5"/><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13"/>',
  power: '<path d="M12 3v8"/><path d="M6.3 6.8a8 8 0 1 0 11.4 0"/>',
  cog: '<circle cx="12" cy="12" r="3.2"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  menu: '<path d="M4 7h16M4 12h16M4 17h16"/>',
};
const icon = (name, cls = '') => `<svg class="ic ${cls}" viewBox="0 0 24 24">${ICONS[name]}</svg>`;

function css(T, S) {
  return `
  * { box-sizing: border-box; }
  html, body { margin: 0; width: ${S.w}px; height: ${S.h}px; overflow: hidden; background: ${T.bg}; }
  body { font: 13px/1.3 -apple-system, "Segoe UI", "DejaVu Sans", Arial, sans-serif; color: ${T.text}; }
  .win { position: relative; width: ${S.w}px; height: ${S.h}px; display: flex; flex-direction: column;
    background: linear-gradient(180deg, ${T.bg}, ${T.bg} 60%, ${T.panel} 220%); }
  .bar { height: ${S.bar}px; flex: none; display: flex; align-items: center; gap: 12px; padding: 0 16px;
    background: linear-gradient(180deg, ${T.panel}, ${T.bar}); border-bottom: 1px solid rgba(0,0,0,0.45);
    box-shadow: inset 0 1px 0 rgba(255,255,255,0.05); }
  .mark { width: 28px; height: 28px; border-radius: 50%; border: 3px solid ${T.accent}; color: ${T.accent2};
    display: grid; place-items: center; font-weight: 800; font-size: 13px; flex: none; }
  .title { display: flex; align-items: baseline; gap: 10px; white-space: nowrap; }
  .title b { font-size: 19px; font-weight: 700; letter-spacing: 0.02em; color: ${T.accent2}; }
  .title span { color: ${T.dim}; font-size: 12px; letter-spacing: 0.08em; text-transform: uppercase; }
  .badge { font-size: 10px; font-weight: 700; letter-spacing: 0.1em; color: ${T.accent}; border: 1px solid ${T.accent};
    border-radius: 4px; padding: 1px 5px; opacity: 0.85; }
  .grow { flex: 1; }
  .preset { display: flex; align-items: center; gap: 10px; height: 28px; padding: 0 12px; min-width: 210px;
    background: ${T.well}; border: 1px solid ${T.line}; border-radius: 6px; color: ${T.displayText ?? T.text}; }
  .preset .name { flex: 1; text-align: center; }
  .preset i { color: ${T.dim}; font-style: normal; }
  .ab { display: flex; border: 1px solid ${T.line}; border-radius: 6px; overflow: hidden; }
  .ab span { padding: 4px 9px; color: ${T.dim}; font-weight: 700; font-size: 12px; }
  .ab span.on { background: ${T.raised}; color: ${T.accent2}; }
  .ic { width: 18px; height: 18px; fill: none; stroke: ${T.dim}; stroke-width: 2; stroke-linecap: round; stroke-linejoin: round; flex: none; }
  .ic.hot { stroke: ${T.accent}; }
  .os { font-size: 11px; font-weight: 700; color: ${T.dim}; border: 1px solid ${T.line}; border-radius: 5px; padding: 3px 6px; }
  .body { flex: 1; display: flex; gap: ${S.gap}px; padding: ${S.pad}px ${S.pad}px 0; min-height: 0; }
  .display { position: relative; border-radius: 8px; background: ${T.well}; overflow: hidden;
    box-shadow: inset 0 0 0 1px ${T.line}, inset 0 10px 24px rgba(0,0,0,0.45); }
  .display > svg { display: block; }
  .display .ax, .display text { font: 11px "DejaVu Sans Condensed", "DejaVu Sans", sans-serif; }
  .side { display: flex; gap: 6px; padding: 8px 6px; border-radius: 8px; background: ${T.panel};
    box-shadow: inset 0 0 0 1px ${T.line}; }
  .meter { display: flex; flex-direction: column; align-items: center; gap: 4px; }
  .m-label, .k-label { font-size: 10.5px; font-weight: 700; letter-spacing: 0.12em; color: ${T.dim}; text-transform: uppercase; }
  .m-value { font-size: 11px; color: ${T.text}; font-variant-numeric: tabular-nums; }
  .controls { height: ${S.controls}px; flex: none; display: flex; align-items: center; gap: 14px; padding: ${S.pad}px; }
  .group { height: 100%; display: flex; align-items: center; justify-content: space-around; gap: 6px; padding: 8px 12px;
    background: ${T.panel}; border-radius: 8px; box-shadow: inset 0 0 0 1px ${T.line}, 0 1px 0 rgba(255,255,255,0.03); }
  .group.fill { flex: 1; }
  .group-title { writing-mode: vertical-rl; transform: rotate(180deg); font-size: 10px; font-weight: 700; letter-spacing: 0.18em;
    color: ${T.accent}; text-transform: uppercase; opacity: 0.9; }
  .knob { display: flex; flex-direction: column; align-items: center; gap: 1px; min-width: 70px; }
  .k-value { font-size: 12px; color: ${T.text}; font-variant-numeric: tabular-nums; white-space: nowrap; }
  .tabs { display: inline-flex; background: ${T.well}; border: 1px solid ${T.line}; border-radius: 999px; padding: 3px; }
  .tabs span { padding: 4px 12px; border-radius: 999px; color: ${T.displayDim ?? T.dim}; font-size: 11px; font-weight: 700; letter-spacing: 0.08em; }
  .tabs span.on { background: ${T.accent}; color: ${T.ink}; }
  .stack { display: flex; flex-direction: column; gap: 10px; align-items: center; justify-content: center; }
  .btn { padding: 6px 14px; border-radius: 6px; border: 1px solid ${T.line}; color: ${T.dim}; font-size: 11px; font-weight: 700;
    letter-spacing: 0.1em; text-transform: uppercase; background: ${T.raised}; white-space: nowrap; }
  .btn.on { color: ${T.accent2}; border-color: ${T.accent}; box-shadow: 0 0 10px ${T.accent}44; }
  .readout { font-size: 28px; font-weight: 700; color: ${T.accent2}; font-variant-numeric: tabular-nums; letter-spacing: 0.02em; }
  .readout small { font-size: 13px; color: ${T.dim}; font-weight: 600; margin-left: 4px; }
  .foot { height: ${S.foot}px; flex: none; display: flex; align-items: center; gap: 18px; padding: 0 16px;
    font-size: 11px; color: ${T.dim}; border-top: 1px solid rgba(0,0,0,0.35); background: ${T.bar}; }
  .foot b { color: ${T.text}; font-weight: 600; }
  .pads { display: grid; grid-template-columns: repeat(4, 1fr); gap: 8px; }
  .pad { width: 84px; height: 52px; border-radius: 6px; background: ${T.raised}; border: 1px solid ${T.line};
    display: flex; flex-direction: column; justify-content: space-between; padding: 5px 7px; font-size: 10.5px; font-weight: 700;
    letter-spacing: 0.08em; color: ${T.dim}; box-shadow: inset 0 -8px 14px rgba(0,0,0,0.2); }
  .pad em { font-style: normal; font-weight: 500; color: ${T.faint}; letter-spacing: 0; }
  .pad.on { background: linear-gradient(180deg, ${T.accent2}, ${T.accent}); color: ${T.ink}; border-color: ${T.accent2};
    box-shadow: 0 0 16px ${T.accent}66; }
  .pad.on em { color: ${T.ink}; opacity: 0.7; }
  .pad.hit { border-color: ${T.accent}; color: ${T.accent2}; }
  table.taps { border-collapse: collapse; font-size: 12px; font-variant-numeric: tabular-nums; }
  table.taps th { font-size: 10px; letter-spacing: 0.12em; color: ${T.dim}; font-weight: 700; text-align: right; padding: 0 10px 4px; }
  table.taps td { text-align: right; padding: 2px 10px; color: ${T.text}; border-top: 1px solid ${T.line}; }
  table.taps td:first-child, table.taps th:first-child { text-align: left; color: ${T.accent2}; font-weight: 700; }
  table.taps tr.off td { color: ${T.faint}; }
  ${S === SIZES.thumb ? `
  .knob { min-width: 64px; } .k-value { font-size: 13px; } .k-label { font-size: 11px; }
  .title b { font-size: 22px; } .mark { width: 30px; height: 30px; font-size: 14px; }
  ` : ''}
  `;
}

// Builds the whole HTML document of one picture.
// face(ctx) returns { side?(h): html, sideW?: number, display(w, h): svg, controls: html, badge?, foot? }.
export function pictureHtml(product, face, { size = 'shot', theme = 'graphite', variant = 1 } = {}) {
  const S = SIZES[size];
  const T = THEMES[theme];
  const thumb = size === 'thumb';
  const r = rng(`${product.id}`);
  const ctx = {
    r, T, thumb, product, variant,
    knob: (o) => knob(T, { ...o, size: o.size ?? (thumb ? 50 : 58) }),
    controlsH: S.controls - 2 * S.pad,
  };
  const f = face(ctx);
  const sideW = !thumb && f.side ? f.sideW : 0;
  const dw = S.w - 2 * S.pad - (sideW ? sideW + S.gap : 0);
  const dh = S.h - S.bar - S.controls - S.foot - S.pad;
  const preset = variant === 1 ? PRESETS[r.int(0, PRESETS.length - 1)] : PRESETS[(r.int(0, 99) + variant) % PRESETS.length];
  const version = product.releases?.find((x) => x.platform === 'macos')?.version ?? '1.0.0';

  const header = `<header class="bar">
      <div class="mark">${esc(product.name.slice(0, 1).toUpperCase())}</div>
      <div class="title"><b>${esc(product.name)}</b>${thumb ? '' : `<span>${esc(product.description)}</span>`}</div>
      ${f.badge && !thumb ? `<span class="badge">${esc(f.badge)}</span>` : ''}
      <div class="grow"></div>
      ${thumb ? '' : `${icon('undo')}${icon('redo')}`}
      <div class="preset"><i>‹</i><span class="name">${esc(preset)}</span><i>›</i></div>
      ${thumb ? '' : `<div class="ab"><span class="on">A</span><span>B</span></div><span class="os">2×</span>${icon('cog')}`}
      ${icon('power', 'hot')}
    </header>`;
  const foot = S.foot ? `<footer class="foot">
      <span><b>${esc(product.name)}</b> ${esc(version)}</span>
      <div class="grow"></div>
      ${(f.foot ?? ['Latency <b>0.0 ms</b>', 'Oversampling <b>2×</b>', 'CPU <b>3%</b>']).map((x) => `<span>${x}</span>`).join('')}
    </footer>` : '';

  return `<!doctype html><html><head><meta charset="utf-8"><style>${css(T, S)}</style></head><body>
    ${sharedDefs(T)}
    <div class="win">
      ${header}
      <div class="body">
        <div class="display" style="width:${dw}px;height:${dh}px">${f.display(dw, dh)}</div>
        ${sideW ? `<div class="side" style="width:${sideW}px;height:${dh}px">${f.side(dh)}</div>` : ''}
      </div>
      <div class="controls">${f.controls}</div>
      ${foot}
    </div>
  </body></html>`;
}
