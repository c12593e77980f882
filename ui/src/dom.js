// Small writers of the document that change only what differs, so that a background
// fetch with no news leaves the document as it is. Each view uses them on the
// elements it draws.
export const $ = (id) => document.getElementById(id);

export function show(el, on) {
  if (el.hidden === on) el.hidden = !on;
}

export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function setDisabled(el, off) {
  if (el.disabled !== off) el.disabled = off;
}

// The controls Tab moves through inside an element, in order.
export function tabStops(root) {
  return [...root.querySelectorAll('button, input, [href], [tabindex]')]
    .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
}
