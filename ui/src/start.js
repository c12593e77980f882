// The window's main script: wires the page and starts it. Built with the other files of
// this folder into one script (scripts/build-page.mjs).
import { start } from './actions.js';
import { bind } from './keys.js';

bind();
start();
