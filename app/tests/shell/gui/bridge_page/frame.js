// Runs in a sandboxed frame (an origin of its own) and tries every way to the bridge.
(() => {
  const report = {};
  const attempt = (id) => JSON.stringify({ id, request: JSON.stringify({ command: 'test:from_frame', args: {} }) });
  report.bridge = typeof window.__quorvantile;
  report.handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvantile);
  try { report.parent_bridge = typeof parent.__quorvantile; } catch (_) { report.parent_bridge = 'blocked'; }
  try {
    parent.document.dispatchEvent(new CustomEvent('quorvantile:invoke', { detail: attempt(901) }));
    report.parent_document = 'reached';
  } catch (_) { report.parent_document = 'blocked'; }
  document.dispatchEvent(new CustomEvent('quorvantile:invoke', { detail: attempt(902) }));
  try {
    window.webkit.messageHandlers.quorvantile.postMessage(JSON.stringify({ command: 'test:from_frame', args: {} }));
    report.posted = true;
  } catch (_) { report.posted = false; }
  parent.postMessage(report, '*');
})();
