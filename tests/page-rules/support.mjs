// The page's pure files in Node, without a browser: a jsdom document stands in for the
// window's where templates are drawn, with the texts script loaded into it as the
// window loads it.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

export const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const dom = new JSDOM('<!doctype html><html><body></body></html>', { runScripts: 'outside-only', url: 'http://page.test/' });
const { window } = dom;
window.eval(readFileSync(path.join(SOURCE_DIR, 'ui', 'i18n.js'), 'utf8'));
for (const name of ['window', 'document', 'Node', 'HTMLElement', 'DocumentFragment', 'NodeFilter']) {
  globalThis[name] = name === 'window' ? window : window[name];
}

// A file of ui/src, imported once the document is in place.
export const page = (file) => import(path.join(SOURCE_DIR, 'ui', 'src', file));

export function setLang(lang) {
  window.zqmI18n.lang = lang;
}

// A product record as the products command gives it; `versions` newest first.
export function product(id, { name = id, description = 'Limiter', category = 'Dynamics', free = false,
  vst3 = null, au = null, system = null, versions = ['1.0.0'], size = 3800000 } = {}) {
  const history = versions.map((version) => ({
    version, platform: 'macos', url: `https://dl.example/${version}.zip`, sha256: 'ab'.repeat(32), size,
    notes: '', created: 1765843200, signature: '',
  }));
  return { id, name, description, category, free, installed: { vst3, au }, system: { vst3: system, au: null },
    latest: history[0] || null, history };
}

// A page state as the page holds it, with `extra` over it.
export function pageState(extra = {}) {
  return {
    about: { platform: 'macos', formats: ['vst3', 'au'] }, list: [], openId: null, busy: new Map(),
    progress: new Map(), transfer: new Map(), queued: new Set(), places: new Map(), prefsCount: new Map(),
    appUpdate: null, canSelf: false, updating: false, updatePct: null, ...extra,
  };
}

// A template drawn into a fresh element of the document.
export async function drawn(template) {
  const { draw } = await page('html.js');
  const holder = document.createElement('div');
  draw(template, holder);
  return holder;
}
