// The one way from markup to nodes in this page: lit-html's templates, which escape
// every value they are given (a value from the server, the native side or the user
// can never become markup), and its keyed list. No other file sets innerHTML or
// parses markup.
import { html, nothing, render, svg } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';

export { html, nothing, repeat, svg };

// Draws a template into a container, changing only what differs from its last drawing
// there. What the document's own markup put in the container goes at the first drawing.
const drawn = new WeakSet();
export function draw(template, container) {
  if (!drawn.has(container)) {
    container.replaceChildren();
    drawn.add(container);
  }
  render(template, container);
}
