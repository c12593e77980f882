// The product list: its sections and cards, each card's main control and status
// line, and the focus across redraws. The only file that draws into #list.
import { $, show } from './dom.js';
import { draw, html, repeat } from './html.js';
import { filterTest, searched, sectionsOf } from './rules.js';
import { state } from './state.js';
import { cardTemplate, pillTemplate, sectionTemplate, statusTemplate } from './templates.js';
import { lang, tr } from './texts.js';
import { drawFilters } from './header_view.js';

// A list seen from its top makes at most FIRST_CARDS new cards at once, which fill
// the first screens, and the rest MORE_CARDS in each frame after: a long new
// catalogue shows in the first frame. Cards already made are never held back, and a
// scrolled list is drawn whole: cutting it short would move what is on screen.
const FIRST_CARDS = 40;
const MORE_CARDS = 60;
// A long list fetches the pictures far below the first screens only as they come near.
const EAGER_PICTURES = 24;

const main = () => document.querySelector('main');

// The products the search and the filter leave.
export const shownProducts = () => searched(state.list, state.search, tr).filter(filterTest(state.filter));

// Cards are keyed by the catalogue they were made from, the language and the product:
// the same catalogue redrawn keeps every card node (a pill, a panel, the filters), a
// new catalogue or language makes them anew.
let keysFrom = null;
let keysLang = null;
let generation = 0;
function keyPrefix() {
  if (keysFrom !== state.list || keysLang !== lang()) {
    keysFrom = state.list;
    keysLang = lang();
    generation += 1;
  }
  return generation + ':';
}

let drawnKeys = new Set(); // the cards of the last drawing
let cardsById = new Map(); // product id → its cards, as last drawn
let moreCards = 0; // the frame that draws the next cards, while some wait

// Draws the filter row and the list again.
export function render(budget) {
  const top = main().scrollTop === 0;
  cancelAnimationFrame(moreCards);
  moreCards = 0;
  drawFilters();
  const shown = shownProducts();
  const listEl = $('list');
  let cut = false;
  keepingFocus(listEl, () => {
    cut = drawList(listEl, shown, budget || (top ? FIRST_CARDS : Infinity));
    const first = new Map();
    for (const p of state.list) if (!first.has(String(p.id))) first.set(String(p.id), p);
    for (const id of cardsById.keys()) drawPill(id, first.get(id) || null);
  });
  // The next cards are made at the start of the frame after the one that shows these.
  if (cut) moreCards = requestAnimationFrame(() => (moreCards = requestAnimationFrame(() => render(MORE_CARDS))));
  show($('empty'), shown.length === 0);
  // Once, when the first frame that shows products has been drawn (bench/window_bench.mjs times start-up by it).
  if (shown.length > 0 && !performance.getEntriesByName('list-drawn').length) {
    requestAnimationFrame(() => setTimeout(() => performance.getEntriesByName('list-drawn').length || performance.mark('list-drawn')));
  }
}

// Each section a list of its own, named by its heading (a heading may not stand among
// the items of a list), then the tail. At most `budget` new cards are made: the list
// then ends before the first card that would be one more, and the answer is true.
function drawList(listEl, shown, budget) {
  const prefix = keyPrefix();
  const seen = new Map();
  const laid = [];
  let fresh = 0;
  let place = 0;
  let cut = false;
  for (const [name, items] of sectionsOf(shown)) {
    const entries = [];
    for (const p of items) {
      const id = String(p.id);
      const n = seen.get(id) || 0;
      seen.set(id, n + 1);
      const key = prefix + id + (n ? '#' + n : '');
      if (!drawnKeys.has(key)) {
        if (fresh >= budget) {
          cut = true;
          break;
        }
        fresh += 1;
      }
      entries.push({ p, key, lazy: place++ >= EAGER_PICTURES });
    }
    if (entries.length) laid.push([name, entries]);
    if (cut) break;
  }
  drawnKeys = new Set(laid.flatMap(([, entries]) => entries.map((e) => e.key)));
  draw(html`${repeat(laid, ([name]) => name, ([name, entries], i) => sectionTemplate(name, i,
    repeat(entries, (e) => e.key, (e) => cardTemplate(e.p, state, e))))}<div class="tail"></div>`, listEl);
  cardsById = new Map();
  for (const card of listEl.querySelectorAll('.card')) {
    const id = card.dataset.id;
    if (cardsById.has(id)) cardsById.get(id).push(card);
    else cardsById.set(id, [card]);
  }
  return cut;
}

// A card's main control and status line, drawn into the card's slots: while a download
// runs only they change, in place.
export function drawPill(id, known) {
  const key = String(id);
  const cards = cardsById.get(key) || [];
  const p = known !== undefined ? known : cards.length ? state.list.find((q) => String(q.id) === key) : null;
  if (!p) return;
  for (const card of cards) {
    draw(statusTemplate(p, state), card.querySelector('.status-slot'));
    const slot = card.querySelector('.action');
    keepingFocus(slot, () => draw(pillTemplate(p, state), slot));
  }
}

// The first card of a product, as last drawn.
export const cardOf = (id) => (cardsById.get(String(id)) || [])[0] || null;

export function scrollToCard(id) {
  const card = cardOf(id);
  if (card) card.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

// A missing picture keeps its frame.
// A product without a picture (added to the catalogue after this build) shows the
// placeholder instead of a broken picture; when even that fails, nothing.
export const PLACEHOLDER = 'thumbs/placeholder.svg';
export function pictureFailed(e) {
  const img = e.target;
  if (!(img instanceof HTMLImageElement)) return;
  if (img.getAttribute('src') === PLACEHOLDER) img.style.visibility = 'hidden';
  else img.setAttribute('src', PLACEHOLDER);
}

export function listToTop() {
  main().scrollTop = 0;
}

// ---- The focus ----

// A control of a card as it can be found again after a redraw: the card's product id
// and the control's action (with its version or format).
export function focusKey(el) {
  if (!(el instanceof HTMLElement)) return null;
  const card = el.closest('#list .card');
  if (!card || !el.dataset.action) return null;
  let selector = `[data-action="${CSS.escape(el.dataset.action)}"]`;
  if (el.dataset.v !== undefined) selector += `[data-v="${CSS.escape(el.dataset.v)}"]`;
  if (el.dataset.format !== undefined) selector += `[data-format="${CSS.escape(el.dataset.format)}"]`;
  return { id: card.dataset.id, selector, inPanel: Boolean(el.closest('.panel')) };
}

// The same control if it is there again; else what took its place on the card: the
// download's cancel, the main button, the panel's toggle. From inside the panel the
// main button is never the next place: one more Enter would install.
const FALLBACKS = ['[data-action="cancel"]', '[data-action="install"]', '[data-action="toggle"]'];
const PANEL_FALLBACKS = ['[data-action="cancel"]', '[data-action="toggle"]'];
export function refocus(key) {
  const card = cardOf(key.id);
  if (!card) return;
  for (const selector of [key.selector, ...(key.inPanel ? PANEL_FALLBACKS : FALLBACKS)]) {
    const el = card.querySelector(selector);
    if (el && !el.disabled) {
      el.focus({ preventScroll: true });
      return;
    }
  }
}

// Runs `draw` and gives the focus back to the control of the list that had it, when
// the control went or was turned off.
export function keepingFocus(within, drawing) {
  const active = document.activeElement;
  const key = within.contains(active) ? focusKey(active) : null;
  drawing();
  const now = document.activeElement;
  if (key && (!within.contains(now) || now.disabled)) refocus(key);
}

// The focus on a card's panel toggle.
export function focusToggle(id) {
  const card = cardOf(id);
  if (card && !card.contains(document.activeElement)) card.querySelector('[data-action="toggle"]')?.focus({ preventScroll: true });
}

export function focusToggleAlways(id) {
  cardOf(id)?.querySelector('[data-action="toggle"]')?.focus({ preventScroll: true });
}
