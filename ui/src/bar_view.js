// The manager's update bar under the header.
import { $, setDisabled, setText, show } from './dom.js';
import { draw } from './html.js';
import { state } from './state.js';
import { appButtonText, appUpdateTemplate, packaged } from './templates.js';

export function drawAppButton() {
  setText($('app-download'), appButtonText(state));
}

export function showAppUpdate() {
  const bar = $('app-update');
  const release = state.appUpdate;
  show(bar, Boolean(release) && !state.appLater);
  if (!release) return;
  draw(appUpdateTemplate(release, state), $('app-update-text'));
  const notes = release.notes == null ? '' : String(release.notes);
  if (bar.title !== notes) bar.title = notes;
  setDisabled($('app-later'), state.updating);
  setDisabled($('app-download'), state.updating);
  show($('app-download'), !packaged(state));
  show($('app-cancel'), state.updating);
  drawAppButton();
}
