// Exercises the bridge from the page's side and hands everything it saw to "test:report"; the
// native side of the test judges it.
const bridge = window.__quorvantile;
const tricky = 'ünï "q" </script> \u2028 \\ end';

const outcome = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error, type: typeof error };
  }
};

const run = async () => {
  const results = {};
  results.version = await outcome(bridge.invoke('shell:version'));
  results.echo = await outcome(bridge.invoke('test:echo', { text: tricky, n: 5, nested: { list: [1, 2, 3] } }));
  results.fail = await outcome(bridge.invoke('test:fail', {}));
  results.unknown = await outcome(bridge.invoke('test:unknown'));
  results.shell_other = await outcome(bridge.invoke('shell:open', { path: 'https://example.invalid/' }));
  results.bad_listen = await outcome(bridge.invoke('shell:listen', { target: 'any', handler: 1 }));
  results.missing_state = await outcome(bridge.invoke('shell:pick_folder', { directory: true, title: 'x' }));
  results.raw_handler_visible =
    !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvantile);

  const events = [];
  let allArrived;
  const arrived = new Promise((resolve) => { allArrived = resolve; });
  const handler = bridge.callback((event) => {
    events.push(event);
    if (events.length === 100) allArrived();
  });
  results.listen = await outcome(bridge.invoke('shell:listen', { event: 'tick', target: 'any', handler }));
  results.emit = await outcome(bridge.invoke('test:emit', { count: 100, text: tricky }));
  await arrived;
  results.events = events.map((event) => event.payload.n);
  results.event_names = [...new Set(events.map((event) => event.event))];
  results.event_ids = [...new Set(events.map((event) => event.id))];
  results.event_texts_intact = events.every((event) => event.payload.text === tricky);

  results.window_open = window.open('qv://localhost/index.html') === null;
  results.navigation_before = location.href;
  location.href = 'https://example.invalid/elsewhere';

  results.frame = await new Promise((resolve) => {
    window.addEventListener('message', (event) => resolve(event.data), { once: true });
    // A frame of another scheme is never loaded at all.
    const foreign = document.createElement('iframe');
    foreign.src = 'qv-other://frame/frame.html';
    foreign.style.display = 'none';
    document.body.append(foreign);
    // A sandboxed frame has an origin of its own while its address is ours.
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.src = '/frame.html';
    frame.style.display = 'none';
    document.body.append(frame);
  });

  document.getElementById('status').textContent = 'bridge test reported';
  await bridge.invoke('test:report', { results, tricky });
};

run();
