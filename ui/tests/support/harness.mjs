// Runs the built page in headless Chromium against a fake of the desktop program's bridge.
// The page is served from a loopback server with the window's content security policy; every
// request that would leave that origin is blocked and recorded, and each test fails on one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { NOW } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceRoot = path.join(here, '../../..');
// ctest hands these in; the fallbacks fit a run of node --test from ui/ after a build in build/dev.
export const DIST = path.resolve(process.env.QV_PAGE_DIST ?? path.join(sourceRoot, 'build/dev/ui/dist'));
export const ARTIFACTS = path.resolve(process.env.QV_PAGE_ARTIFACTS ?? path.join(sourceRoot, 'build/dev/ui/test-artifacts'));

// The driver is the one package the tests install; without it every file would fail on an import
// error that does not say what to do.
const { chromium } = await import('playwright-core').catch((error) => {
  if (error?.code !== 'ERR_MODULE_NOT_FOUND') throw error;
  console.error('ui/node_modules is missing: run scripts/setup-deps');
  process.exit(1);
});

// The policy the desktop program compiles in and sends with the document, read from its one
// definition so that the tests run the page under exactly that policy.
const CSP_FILE = path.resolve(process.env.QV_PAGE_CSP_FILE ?? path.join(sourceRoot, 'app/config/content_security_policy.txt'));
export const CSP = fs.readFileSync(CSP_FILE, 'utf8').trim();

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

/** Serves the build folder on 127.0.0.1; a path that is not a file gets the document. */
export async function startServer(dist = DIST) {
  assert.ok(fs.existsSync(path.join(dist, 'index.html')), `no built page in ${dist}`);
  const server = http.createServer((request, response) => {
    const { pathname } = new URL(request.url, 'http://127.0.0.1');
    let file = path.join(dist, path.normalize(decodeURIComponent(pathname)));
    if (!file.startsWith(dist + path.sep) || !fs.statSync(file, { throwIfNoEntry: false })?.isFile()) {
      file = path.join(dist, 'index.html');
    }
    response.writeHead(200, {
      'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'content-security-policy': CSP,
      'cache-control': 'no-store',
    });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Debian's Chromium with a fresh profile; the driver never fetches a browser of its own. The
 * browser gets a home and XDG folders of its own too, so that nothing lands in the user's.
 */
export async function launchBrowser() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-page-browser-'));
  const home = path.join(root, 'home');
  for (const dir of ['config', 'cache', 'data']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  const context = await chromium.launchPersistentContext(path.join(root, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 760, height: 640 },
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_DATA_HOME: path.join(home, 'data'),
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    },
  });
  for (const page of context.pages()) await page.close();
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

/** One server and one browser for the tests of a file. */
export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return { open: (options) => openPage(env, options) };
}

// Runs in the page before its script. `answers` maps a command to an outcome or a list of outcomes
// (taken in turn, the last one repeating): {value}, {error} (a rejection with that text) or
// {hold: true} (pending until the test settles it).
function fakeBridge({ answers }) {
  const calls = [];
  const handlers = new Map();
  const listeners = new Map();
  const held = [];
  const violations = [];
  let nextCallback = 1;
  let nextEvent = 1;
  const queues = new Map(Object.entries(answers).map(([k, v]) => [k, Array.isArray(v) ? [...v] : [v]]));
  const defaults = {
    'shell:version': { value: '0.2.0-beta.1' },
    update_ready: { value: null },
    autostart: { value: false },
    status: { value: null },
  };
  const outcomeFor = (command) => {
    const queue = queues.get(command);
    if (queue && queue.length > 0) return queue.length > 1 ? queue.shift() : queue[0];
    return defaults[command] ?? { value: null };
  };
  const settleWith = (outcome, resolve, reject) => ('error' in outcome ? reject(outcome.error) : resolve(outcome.value));

  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));

  window.__qvFake = {
    calls,
    violations,
    /** How many lines the text of a node takes: one client rectangle per line box. */
    lines(node) {
      const range = document.createRange();
      range.selectNodeContents(node);
      return range.getClientRects().length;
    },
    deliver(event, payload) {
      const ids = listeners.get(event) ?? [];
      for (const id of ids) handlers.get(id)({ event, id: nextEvent++, payload });
      return ids.length;
    },
    settle(command, outcome) {
      const index = held.findIndex((h) => h.command === command);
      if (index < 0) throw new Error(`no held call of ${command}`);
      const [h] = held.splice(index, 1);
      settleWith(outcome, h.resolve, h.reject);
    },
  };

  window.__quorvantile = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)), frozen: Object.isFrozen(args) });
      const outcome = outcomeFor(command);
      return new Promise((resolve, reject) => {
        if (outcome.hold) {
          held.push({ command, resolve, reject });
        } else if (command === 'shell:listen' && !('error' in outcome)) {
          if (!listeners.has(args.event)) listeners.set(args.event, []);
          listeners.get(args.event).push(args.handler);
          resolve(nextEvent++);
        } else {
          settleWith(outcome, resolve, reject);
        }
      });
    },
    callback(fn) {
      const id = nextCallback++;
      handlers.set(id, fn);
      return id;
    },
  };
}

/**
 * Opens the page with the given bridge answers. `clock`: "fixed" (Date.now stays at NOW, timers
 * run) or "manual" (time moves only by `session.page.clock.runFor`); `now` in milliseconds.
 */
export async function openPage(env, { answers = {}, viewport, clock = 'fixed', now = NOW * 1000, go = true } = {}) {
  const { origin } = env.server;
  const page = await env.browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const outside = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith('data:') && new URL(url).origin !== origin) outside.push(url);
  });
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (new URL(url).origin === origin) return route.continue();
    outside.push(url);
    return route.abort();
  });
  if (clock === 'manual') await page.clock.install({ time: now });
  else await page.clock.setFixedTime(now);
  await page.addInitScript(fakeBridge, { answers });

  const session = {
    page,
    origin,
    goto: () => page.goto(`${origin}/`),
    calls: () => page.evaluate(() => window.__qvFake.calls),
    commands: async () => (await session.calls()).map((c) => c.command),
    /** Delivers an event to the page's handlers; answers how many handlers got it. */
    deliver: (event, payload) => page.evaluate(([e, p]) => window.__qvFake.deliver(e, p), [event, payload]),
    settle: (command, outcome) => page.evaluate(([c, o]) => window.__qvFake.settle(c, o), [command, outcome]),
    texts: (selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent)),
    classes: (selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.className)),
    async finish() {
      const violations = await page.evaluate(() => window.__qvFake.violations);
      assert.deepEqual(violations, [], 'content security policy violations');
      assert.deepEqual(outside, [], 'requests that left the page origin');
      assert.deepEqual(errors, [], 'script errors');
      await page.close();
    },
  };
  if (go) await session.goto();
  return session;
}

export function artifactPath(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}
