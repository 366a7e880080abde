#pragma once
// The scripts the bridge puts into the top frame of our own page at document start.
//
// The raw message handler lives in a script world of its own, so neither the page's scripts nor
// any frame inside it can post to it. Worlds share the document but no script objects, so the
// page's `window.__quorvantile` (in the page's world) and the relay (in ours) talk through DOM
// events whose details are JSON texts; strings cross worlds unchanged, objects would not.

#include <string_view>

namespace qv::app::shell {

inline constexpr std::string_view bridge_world = "quorvantile";
inline constexpr std::string_view bridge_handler = "quorvantile";

// In the page's world: invoke and callback, and the hidden entry through which events arrive.
inline constexpr std::string_view page_bridge_script = R"js((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__quorvantile')) return;
  // Taken before any page script runs, so a page that replaces them cannot bend the bridge.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const doc = document;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  listen.call(doc, 'quorvantile:reply', (event) => {
    event.stopImmediatePropagation();
    let reply;
    try { reply = parse(event.detail); } catch (_) { return; }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (!reply.ok) { waiting.reject(String(reply.error)); return; }
    let value;
    try { value = parse(reply.value); } catch (error) { waiting.reject(String(error)); return; }
    waiting.resolve(value);
  }, true);

  const invoke = (command, args) => new Promise((resolve, reject) => {
    let request;
    try {
      request = stringify({ command: String(command), args: args === undefined || args === null ? {} : args });
    } catch (error) {
      reject(String(error && error.message !== undefined ? error.message : error));
      return;
    }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Custom('quorvantile:invoke', { detail: stringify({ id, request }) }));
  });

  const callback = (fn) => {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };

  const bridge = { invoke, callback };
  Object.defineProperty(bridge, '__deliver', {
    value: (handler, event) => { const fn = callbacks.get(handler); if (fn) fn(event); },
  });
  Object.defineProperty(window, '__quorvantile', { value: Object.freeze(bridge), enumerable: false });
})();
)js";

// In our world: hands each request to the message handler and its answer back to the page.
inline constexpr std::string_view relay_script = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quorvantile;
  document.addEventListener('quorvantile:invoke', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (typeof call.request !== 'string') return;
    const answer = (reply) => document.dispatchEvent(
      new CustomEvent('quorvantile:reply', { detail: JSON.stringify(reply) }));
    handler.postMessage(call.request).then(
      (value) => answer({ id: call.id, ok: true, value }),
      // WebKit rejects with an Error; the page gets the plain text.
      (error) => answer({ id: call.id, ok: false,
                          error: error && error.message !== undefined ? error.message : String(error) }));
  }, true);
})();
)js";

// Delivers one event to a page handler: the payload arrives as a JSON text argument and is
// parsed here, never written into the script.
inline constexpr std::string_view deliver_event_body =
    "const bridge = window.__quorvantile;"
    "if (bridge && bridge.__deliver) bridge.__deliver(handler, { event, id, payload: JSON.parse(payload) });";

}  // namespace qv::app::shell
