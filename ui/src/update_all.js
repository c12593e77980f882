// "Update all": the updates the search leaves, run one after another through the
// product actions, with the run's progress, its queue that can be steered and its one
// summary.
import { CANCELLED } from './bridge.js';
import { cancelDownload, refresh, run } from './actions.js';
import { allRunEnded, allRunHeldFocus, allRunStarted } from './header_view.js';
import { render } from './list_view.js';
import { toast } from './overlays.js';
import { needsUpdate, searched } from './rules.js';
import { clearQueue, dequeue, queue, setAllRun, state } from './state.js';
import { t, tr } from './texts.js';

// The updates the search leaves, one after another: the waiting ones say so and can be
// taken out of the queue, the filter row tells how far it is ("2 of 4") and offers to
// cancel the rest, and one message at the end names what was updated and what failed.
export async function updateAll() {
  if (state.busy.size > 0 || state.queued.size > 0) return;
  const todo = searched(state.list, state.search, tr).filter(needsUpdate);
  queue(todo.map((p) => p.id));
  setAllRun({ at: 0, total: todo.length });
  const fromButton = allRunHeldFocus();
  render();
  allRunStarted(fromButton);
  const updated = [];
  let cancelled = 0;
  const failures = [];
  for (const p of todo) {
    // Taken out of the queue, or "Cancel all": left as it is.
    if (!state.queued.has(p.id)) continue;
    dequeue(p.id);
    if (state.busy.has(p.id)) continue;
    setAllRun({ at: state.allRun.at + 1, total: todo.length });
    const outcome = await run(p, 'install', p.latest, true);
    if (outcome === 'done') updated.push(p.name);
    else if (outcome === CANCELLED) cancelled += 1;
    else failures.push(outcome);
  }
  clearQueue();
  setAllRun(null);
  const parts = [t('{n} updated', { n: updated.length })];
  if (failures.length) parts.push(t('{n} failed', { n: failures.length }));
  if (cancelled) parts.push(t('{n} cancelled', { n: cancelled }));
  const lines = [parts.join(', ')];
  if (updated.length) lines.push(t('Updated: {names}. Restart your DAW or rescan the plug-ins.', { names: updated.join(', ') }));
  toast([...lines, ...failures].join('\n'), failures.length > 0);
  const heldFocus = allRunHeldFocus();
  await refresh();
  allRunEnded(heldFocus);
}

// "Cancel all": the waiting products leave the queue and the running download stops.
export function cancelAll() {
  const running = [...state.busy.keys()];
  clearQueue();
  render();
  for (const id of running) cancelDownload({ id });
}
