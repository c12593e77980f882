/*
 * Gives the page a frozen window.zqmShell object for calling the application and hearing its
 * events. invoke posts a name and its arguments as JSON text and settles a promise from the ok,
 * result and error fields of the JSON reply. listen files handlers under an event name, and the
 * non-enumerable __deliver passes them each pair of a batch in order. Without the zqmShell message
 * handler the script defines nothing.
 */
#pragma once
// The script injected into the page at document start. It runs before any page
// script and is not subject to the page's content security policy.

namespace vpm::shell {

// Each listen call wraps its handler in a new entry, so a function registered twice runs twice and
// each returned remover drops only its own registration. deliver walks a copy of the set, so
// handlers may add or remove entries while it runs.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zqmShell;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  const reason = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  const invoke = (name, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = JSON.stringify({name: String(name), args: args === undefined ? {} : args});
    } catch (e) {
      reject(reason(e));
      return;
    }
    post(message).then((text) => {
      let answer;
      try {
        answer = JSON.parse(text);
      } catch (e) {
        reject('the application gave an unreadable answer');
        return;
      }
      if (answer && answer.ok === true) resolve(answer.result);
      else reject(String(answer && answer.error));
    }, (e) => reject(reason(e)));
  });

  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('the event handler must be a function');
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = {handler};
    entries.add(entry);
    return Promise.resolve(() => { entries.delete(entry); });
  };

  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const entries = listeners.get(event);
      if (!entries) continue;
      for (const entry of Array.from(entries)) {
        try {
          entry.handler({event, payload});
        } catch (e) {
          // One failing handler must not keep the others or the rest of the batch.
          queueMicrotask(() => { throw e; });
        }
      }
    }
  };

  const shell = {invoke, listen};
  Object.defineProperty(shell, '__deliver', {value: deliver});
  Object.defineProperty(window, 'zqmShell', {value: Object.freeze(shell), enumerable: true});
})();
)JS";

}  // namespace vpm::shell
