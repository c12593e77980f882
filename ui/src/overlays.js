// What lies over the page: the message (toast), the question dialog and the picture
// viewer.
import { $, show, tabStops } from './dom.js';
import { draw } from './html.js';
import { splitFailure } from './format.js';
import { focusKey, refocus } from './list_view.js';
import { prefsFilesTemplate, shotTemplate } from './templates.js';
import { message, t } from './texts.js';

// A message goes by itself after a while; an error stays until it is closed, so that
// it can be read, selected and copied. The close button has no text of its own: the
// toast's text is the message alone.
let toastTimer = null;
// `details`: the libraries' words under a failure, behind a button that shows them on
// a line of their own, to be read or copied; shown at once when `showDetails`.
export function toast(text, bad, details = '', showDetails = false) {
  const el = $('toast');
  let words = el.querySelector('.words');
  let close = el.querySelector('.close');
  let more = el.querySelector('.more');
  let extra = el.querySelector('.details');
  if (!words) {
    words = document.createElement('span');
    words.className = 'words';
    more = document.createElement('button');
    more.type = 'button';
    more.className = 'more link';
    extra = document.createElement('span');
    extra.className = 'details';
    extra.id = 'toast-details';
    more.setAttribute('aria-controls', extra.id);
    more.addEventListener('click', () => {
      const open = extra.hidden;
      extra.hidden = !open;
      more.setAttribute('aria-expanded', String(open));
    });
    close = document.createElement('button');
    close.type = 'button';
    close.className = 'close';
    close.addEventListener('click', () => {
      el.hidden = true;
    });
    el.replaceChildren(words, more, close, extra);
  }
  words.textContent = text;
  extra.textContent = details;
  extra.hidden = !(details && showDetails);
  // Drawn by the style sheet from data-label: the toast's text stays the message alone.
  more.dataset.label = t('Details');
  more.setAttribute('aria-label', t('Details'));
  more.title = t('What the system said');
  more.setAttribute('aria-expanded', String(!extra.hidden));
  show(more, Boolean(details));
  close.setAttribute('aria-label', t('Close the message'));
  close.title = t('Close the message');
  show(close, Boolean(bad));
  el.className = bad ? 'toast bad' : 'toast';
  el.setAttribute('role', bad ? 'alert' : 'status');
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = null;
  if (bad) return;
  toastTimer = setTimeout(() => {
    el.hidden = true;
    toastTimer = null;
  }, 3500);
}

// A failure's toast: its sentence in the window's language after `prefix`, the
// libraries' words as its details.
export function failureToast(err, prefix = '') {
  const { main, details } = splitFailure(err);
  toast(prefix + message(main), true, details);
}

// `body` is a text (shown as one paragraph) or a template; never markup. A dialog that
// destroys something (`danger`) draws its button red and starts on Cancel, so that
// Enter right after it opens keeps everything. Tab stays inside the dialog, and the
// focus goes back where it was when the dialog closes.
let closeDialog = null;
export function dialog(options) {
  const o = options || {};
  // A question still on screen is answered "no" rather than left hanging.
  if (closeDialog) closeDialog(false);
  const opener = document.activeElement;
  const openerKey = focusKey(opener);
  const modal = $('modal');
  const title = $('modal-title');
  const body = $('modal-body');
  const yes = $('modal-yes');
  const no = $('modal-no');
  title.textContent = o.title || '';
  show(title, Boolean(o.title));
  // A question without a title is named by its own text.
  modal.querySelector('.box').setAttribute('aria-labelledby', o.title ? 'modal-title' : 'modal-body');
  if (typeof o.body === 'string') {
    const para = document.createElement('p');
    para.textContent = o.body;
    body.replaceChildren(para);
  } else {
    // A fresh holder each time: the body's last contents may be a text's paragraph.
    const holder = document.createElement('div');
    if (o.body) draw(o.body, holder);
    body.replaceChildren(...holder.childNodes);
  }
  yes.textContent = o.yes == null ? t('OK') : o.yes;
  if (o.no !== null) no.textContent = o.no === undefined ? t('Cancel') : o.no;
  show(no, o.no !== null);
  yes.className = o.danger ? 'primary danger' : 'primary';
  show(modal, true);
  (body.querySelector('input') || (o.danger && o.no !== null ? no : yes)).focus();

  return new Promise((resolve) => {
    const onYes = () => done(true);
    const onNo = () => done(false);
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        done(false);
      } else if (e.key === 'Enter' && e.target instanceof HTMLInputElement && modal.contains(e.target)) {
        e.preventDefault();
        done(true);
      } else if (e.key === 'Tab' || e.code === 'Tab') { // WebKitGTK names Shift+Tab "Unidentified"
        const stops = tabStops(modal);
        if (!stops.length) return;
        const at = stops.indexOf(document.activeElement);
        const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
        e.preventDefault();
        stops[next].focus();
      }
    };
    function done(answer) {
      show(modal, false);
      yes.removeEventListener('click', onYes);
      no.removeEventListener('click', onNo);
      document.removeEventListener('keydown', onKey, true);
      closeDialog = null;
      if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body) {
        opener.focus({ preventScroll: true });
      } else if (openerKey) {
        refocus(openerKey);
      }
      resolve(answer);
    }
    yes.addEventListener('click', onYes);
    no.addEventListener('click', onNo);
    document.addEventListener('keydown', onKey, true);
    closeDialog = done;
  });
}

export function ask(text, yes, danger) {
  return dialog({ body: text, yes, no: t('Cancel'), danger: Boolean(danger) });
}

export function askToDelete(title, files) {
  return dialog({ title, body: prefsFilesTemplate(files), yes: t('Delete'), danger: true });
}

export const dialogOpen = () => !$('modal').hidden;
export const viewerOpen = () => Boolean(document.querySelector('.shot'));

// ---- The picture viewer ----

// Over the whole window. Picture 1 ships with the page; pictures 2 to 8 are used when
// present, so they are probed in the background and join the order as they arrive.
export function showShot(p) {
  const id = encodeURIComponent(p.id);
  const sources = new Map([[1, 'shots/' + id + '.jpg']]);
  let known = [1];
  let current = 1;
  let replaced = false;
  let open = true;

  const overlay = document.createElement('div');
  overlay.className = 'shot';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  overlay.setAttribute('aria-label', String(p.name == null ? '' : p.name));
  draw(shotTemplate(p), overlay);
  const img = overlay.querySelector('img');
  const caption = overlay.querySelector('figcaption');
  const prev = overlay.querySelector('.prev');
  const next = overlay.querySelector('.next');

  function drawShot(load) {
    const pos = known.indexOf(current);
    if (load) img.setAttribute('src', sources.get(current));
    caption.textContent = String(p.name == null ? '' : p.name) +
      (known.length > 1 ? ' · ' + (pos + 1) + ' / ' + known.length : '');
    prev.hidden = known.length < 2;
    next.hidden = known.length < 2;
  }

  function step(by) {
    if (known.length < 2) return;
    const pos = known.indexOf(current);
    current = known[(pos + by + known.length) % known.length];
    drawShot(true);
  }

  function close() {
    if (!open) return;
    open = false;
    overlay.remove();
    window.removeEventListener('keydown', onKey, true);
    if (opener && opener.isConnected) opener.focus();
  }

  // Tab goes round the viewer's own buttons and never behind it.
  function cycle(backwards) {
    const stops = [...overlay.querySelectorAll('button')].filter((b) => !b.hidden);
    const at = stops.indexOf(document.activeElement);
    const to = at < 0 ? (backwards ? stops.length - 1 : 0) : (at + (backwards ? -1 : 1) + stops.length) % stops.length;
    stops[to].focus();
  }

  // Registered on the window ahead of the dialog's handler: the viewer lies on top.
  function onKey(e) {
    if (e.key === 'Escape') close();
    else if (e.key === 'Tab') cycle(e.shiftKey);
    else if (e.key === 'ArrowRight') step(1);
    else if (e.key === 'ArrowLeft') step(-1);
    else return;
    e.preventDefault();
    e.stopPropagation();
  }

  // Only picture 1 is ever shown unprobed; when it is missing the card's thumbnail
  // stands in, once.
  img.addEventListener('error', () => {
    if (current !== 1 || replaced || img.getAttribute('src') !== sources.get(1)) return;
    replaced = true;
    sources.set(1, 'thumbs/' + id + '.jpg');
    img.setAttribute('src', sources.get(1));
  });

  overlay.addEventListener('click', (e) => {
    if (e.target.closest('.close')) {
      close();
      return;
    }
    const nav = e.target.closest('.nav');
    if (nav) step(nav === prev ? -1 : 1);
    else if (e.target === img && known.length > 1) step(1);
    else close();
  });

  const opener = document.activeElement;
  document.body.appendChild(overlay);
  window.addEventListener('keydown', onKey, true);
  drawShot(true);
  overlay.tabIndex = -1;
  overlay.querySelector('.close').focus();

  for (let k = 2; k <= 8; k++) {
    const src = 'shots/' + id + '-' + k + '.jpg';
    const probe = new Image();
    probe.onload = () => {
      if (!open) return;
      sources.set(k, src);
      known = [...known, k].sort((a, b) => a - b);
      drawShot(false);
    };
    probe.src = src;
  }
}
