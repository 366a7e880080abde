// The start-up, the events and the user's flows, against scripted answers of the bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { everyday, NOW, status } from './support/fixtures.mjs';
import { useBrowser } from './support/harness.mjs';

const browser = useBrowser();
const HOLD = { hold: true };
const RELEASE = { version: '0.3.0', notes: '  Faster uploads.\n  Fewer restarts.\n\tFor all.\n\nNew price view.\n' };

const footerState = (session) =>
  session.page.$eval('footer .update-state', (s) => [s.className, s.textContent]);
const checkButton = (session) =>
  session.page.$eval('footer', (f) => {
    const b = f.querySelector('button');
    return b ? [b.textContent, b.disabled] : null;
  });

test('start-up calls its steps in order and shows the status it got', async () => {
  const session = await browser.open({ answers: { status: HOLD } });
  const calls = await session.calls();
  assert.deepEqual(calls.map((c) => [c.command, c.args]), [
    ['shell:listen', { event: 'status', target: 'any', handler: 1 }],
    ['shell:listen', { event: 'update', target: 'any', handler: 2 }],
    ['shell:listen', { event: 'update-progress', target: 'any', handler: 3 }],
    ['update_ready', {}],
    ['shell:version', {}],
    ['autostart', {}],
    ['status', {}],
  ]);
  // Still waiting for the status: the first render only.
  assert.deepEqual(await session.texts('.content .banner'), ['Starting…']);
  assert.equal(await session.page.$eval('footer', (f) => f.firstChild.nodeType === Node.ELEMENT_NODE), true);
  await session.settle('status', { value: everyday() });
  assert.equal(await session.page.textContent('.content .banner'), 'Prices checked 5 min ago.');
  assert.equal(await session.page.$eval('footer', (f) => f.firstChild.textContent), 'Version 0.2.0-beta.1');
  await session.finish();
});

test('a status event during start-up survives a null answer of "status"', async () => {
  const session = await browser.open({ answers: { status: HOLD } });
  await session.deliver('status', everyday({ account: 'FromEvent' }));
  await session.settle('status', { value: null });
  await session.page.click('.dots');
  assert.equal(await session.page.textContent('.menu-account'), 'Signed in asFromEvent');
  await session.finish();
});

test('a rejected start-up call stops the later steps', async () => {
  const cases = [
    ['shell:listen', [{ value: 1 }, { error: 'no' }], ['shell:listen', 'shell:listen'], 1],
    ['update_ready', { error: 'no' }, ['shell:listen', 'shell:listen', 'shell:listen', 'update_ready'], 1],
    ['autostart', { error: 'no' }, ['shell:listen', 'shell:listen', 'shell:listen', 'update_ready', 'shell:version', 'autostart'], 1],
    ['status', { error: 'no' }, ['shell:listen', 'shell:listen', 'shell:listen', 'update_ready', 'shell:version', 'autostart', 'status'], 1],
  ];
  for (const [command, outcome, expected, handlers] of cases) {
    const session = await browser.open({ answers: { [command]: outcome }, clock: 'manual' });
    assert.deepEqual(await session.commands(), expected, command);
    // No second render: the version stays off the footer.
    assert.equal(await session.page.$eval('footer', (f) => f.firstChild.nodeType === Node.ELEMENT_NODE), true, command);
    // The subscriptions made before the failure still render.
    assert.equal(await session.deliver('status', everyday({ last_download: NOW - 30 })), handlers, command);
    assert.equal(await session.page.textContent('.content .banner'), 'Prices checked just now.', command);
    // No timer: the relative time only moves with the next event.
    await session.page.clock.runFor(61_000);
    assert.equal(await session.page.textContent('.content .banner'), 'Prices checked just now.', command);
    // No document listeners: only the menu button closes the menu.
    await session.page.click('.dots');
    await session.page.mouse.click(300, 300);
    await session.page.keyboard.press('Escape');
    assert.equal(await session.page.$$eval('.menu', (m) => m.length), 1, command);
    await session.page.click('.dots');
    assert.equal(await session.page.$$eval('.menu', (m) => m.length), 0, command);
    await session.finish();
  }
});

test('the 30 s timer keeps relative times current without calling anything', async () => {
  const session = await browser.open({ answers: { status: { value: everyday({ last_download: NOW - 30 }) } }, clock: 'manual' });
  const before = (await session.calls()).length;
  assert.equal(await session.page.textContent('.content .banner'), 'Prices checked just now.');
  await session.page.clock.runFor(30_000);
  assert.equal(await session.page.textContent('.content .banner'), 'Prices checked 1 min ago.');
  await session.page.clock.runFor(60_000);
  assert.equal(await session.page.textContent('.content .banner'), 'Prices checked 2 min ago.');
  assert.equal((await session.calls()).length, before);
  await session.finish();
});

test('while hidden the page renders nothing, and on showing draws what it would have drawn all along', async () => {
  // The same events and ticks, once with the window hidden in between and once shown throughout.
  const run = async (hide) => {
    const session = await browser.open({ answers: { status: { value: everyday({ last_download: NOW - 30 }) } }, clock: 'manual' });
    const setHidden = (hidden) => session.page.evaluate((h) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    const marked = () => session.page.$$eval('.content[data-mark]', (n) => n.length);
    await session.page.$eval('.content', (c) => { c.dataset.mark = 'before'; });
    if (hide) await setHidden(true);
    await session.page.clock.runFor(30_000);
    await session.deliver('status', everyday({ last_download: NOW + 10 }));
    // The tick at 60 s is the last render before showing: 50 s after the download, "just now";
    // the clock at showing, 65 s after it, would say "1 min ago".
    await session.page.clock.runFor(45_000);
    const untouched = await marked();
    if (hide) await setHidden(false);
    const shown = await session.page.innerHTML('#app');
    const banner = await session.page.textContent('.content .banner');
    await session.page.clock.runFor(15_000);
    const after = await session.page.textContent('.content .banner');
    await session.finish();
    return { untouched, shown, banner, after };
  };
  const hidden = await run(true);
  const visible = await run(false);
  assert.equal(hidden.untouched, 1, 'rendered while hidden');
  assert.equal(visible.untouched, 0);
  assert.equal(hidden.banner, 'Prices checked just now.');
  assert.equal(hidden.shown, visible.shown);
  // The timer goes on as before once shown.
  assert.equal(hidden.after, 'Prices checked 1 min ago.');
  assert.equal(visible.after, hidden.after);
});

test('sign in: busy while the call runs, its error until the next attempt', async () => {
  const session = await browser.open({
    answers: { status: { value: status({ error: 'from the status' }) }, sign_in: [HOLD, HOLD] },
  });
  const banner = () => session.page.$eval('.content .banner', (b) => [b.querySelector('.text').textContent, b.querySelector('button').textContent, b.querySelector('button').disabled]);
  assert.deepEqual(await banner(), ['from the status', 'Sign in', false]);
  await session.page.click('.banner button');
  assert.deepEqual(await banner(), ['from the status', 'Signing in…', true]);
  await session.page.click('.dots');
  assert.equal(await session.page.$eval('.menu button.item', (b) => b.disabled), true);
  await session.settle('sign_in', { error: 'network: the site did not answer' });
  assert.deepEqual(await banner(), ['network: the site did not answer', 'Sign in', false]);
  await session.deliver('status', status({ error: 'a later pass' }));
  assert.deepEqual(await banner(), ['network: the site did not answer', 'Sign in', false]);
  // The menu item starts the next attempt, which clears the error, and closes the menu.
  await session.page.click('.menu button.item');
  assert.equal(await session.page.$$eval('.menu', (m) => m.length), 0);
  assert.deepEqual(await banner(), ['a later pass', 'Signing in…', true]);
  await session.settle('sign_in', { value: null });
  assert.deepEqual(await banner(), ['a later pass', 'Sign in', false]);
  assert.deepEqual((await session.calls()).filter((c) => c.command === 'sign_in').map((c) => c.args), [{}, {}]);
  await session.finish();
});

test('check for updates: checking, downloading, then the ready release', async () => {
  const session = await browser.open({ answers: { status: { value: everyday() }, check_update: HOLD } });
  assert.deepEqual(await footerState(session), ['update-state', '']);
  await session.page.click('footer button');
  assert.deepEqual(await footerState(session), ['update-state', 'Checking for updates…']);
  assert.deepEqual(await checkButton(session), ['Check for updates', true]);
  const progress = [
    [{ version: '0.3.0', downloaded: 512, total: 2048 }, 'Downloading 0.3.0… 25%'],
    [{ version: '0.3.0', downloaded: 2047, total: 2048 }, 'Downloading 0.3.0… 99%'],
    [{ version: '0.3.0', downloaded: 4096, total: 2048 }, 'Downloading 0.3.0… 100%'],
    // Exact percentages that a quotient in floating point puts one lower.
    [{ version: '0.3.0', downloaded: 29, total: 100 }, 'Downloading 0.3.0… 29%'],
    [{ version: '0.3.0', downloaded: 57, total: 100 }, 'Downloading 0.3.0… 57%'],
    [{ version: '0.3.0', downloaded: 290000, total: 1000000 }, 'Downloading 0.3.0… 29%'],
    // Past 2^53 / 100 the product 100 × downloaded rounds up to the next percent (31).
    [{ version: '0.3.0', downloaded: 5584463537939415, total: 18014398509481984 }, 'Downloading 0.3.0… 30%'],
    [{ version: '0.3.0', downloaded: 4096, total: null }, 'Downloading 0.3.0… '],
    [{ version: '0.3.0', downloaded: 4096, total: 0 }, 'Downloading 0.3.0… '],
  ];
  for (const [payload, text] of progress) {
    await session.deliver('update-progress', payload);
    assert.deepEqual(await footerState(session), ['update-state', text]);
    assert.deepEqual(await checkButton(session), ['Check for updates', true]);
  }
  await session.settle('check_update', { value: RELEASE });
  assert.deepEqual(await footerState(session), ['update-state', '0.3.0 is ready']);
  assert.equal(await checkButton(session), null);
  const banner = await session.page.$eval('.content > .banner:first-child', (b) => ({
    class: b.className,
    paragraphs: [...b.querySelectorAll('p')].map((p) => [p.className, p.textContent]),
    button: [b.querySelector(':scope > button').className, b.querySelector(':scope > button').textContent],
  }));
  assert.deepEqual(banner, {
    class: 'banner accent',
    paragraphs: [['', 'Quorvantile 0.3.0 is ready.'], ['notes', 'Faster uploads. Fewer restarts. For all.\n\nNew price view.']],
    button: ['primary', 'Restart to update'],
  });
  await session.finish();
});

test('check for updates: latest and failed, and the update event', async () => {
  const session = await browser.open({
    answers: { status: { value: everyday() }, check_update: [{ value: null }, { error: "Couldn't check for updates: 404" }] },
  });
  await session.page.click('footer button');
  assert.deepEqual(await footerState(session), ['update-state positive', 'You have the latest version']);
  await session.page.click('footer button');
  assert.deepEqual(await footerState(session), ['update-state negative', "Couldn't check for updates: 404"]);
  assert.deepEqual(await checkButton(session), ['Check for updates', false]);
  // A release announced by the updater: idle again, white-space notes give no notes paragraph.
  await session.deliver('update', { version: '0.4.0', notes: ' \n\t ' });
  assert.deepEqual(await footerState(session), ['update-state', '0.4.0 is ready']);
  assert.equal(await checkButton(session), null);
  assert.deepEqual(await session.texts('.banner.accent p'), ['Quorvantile 0.4.0 is ready.']);
  await session.finish();
});

test('a failed install enables its button again and shows the error in the footer', async () => {
  const session = await browser.open({
    answers: { update_ready: { value: { version: '0.3.0', notes: null } }, status: { value: everyday() }, install_update: HOLD },
  });
  assert.deepEqual(await session.texts('.banner.accent p'), ['Quorvantile 0.3.0 is ready.']);
  await session.page.click('.banner.accent button');
  assert.equal(await session.page.$eval('.banner.accent button', (b) => b.disabled), true);
  await session.settle('install_update', { error: 'No update is ready' });
  assert.equal(await session.page.$eval('.banner.accent button', (b) => b.disabled), false);
  assert.deepEqual(await footerState(session), ['update-state negative', 'No update is ready']);
  assert.deepEqual(await session.texts('.banner.accent p'), ['Quorvantile 0.3.0 is ready.']);
  assert.equal(await checkButton(session), null);
  await session.finish();
});

test('check items turn back when their call rejects, without a render', async () => {
  const session = await browser.open({
    answers: {
      status: { value: everyday({ auto_update: true }) },
      set_autostart: [{ error: 'no autostart folder' }, { value: null }],
      set_auto_update: { error: 'worker gone' },
    },
  });
  await session.page.click('.dots');
  const boxes = () => session.page.$$eval('.menu input', (inputs) => inputs.map((i) => i.checked));
  // A render replaces the content element, so a mark on it shows that none happened.
  await session.page.$eval('.content', (c) => { c.dataset.kept = 'yes'; });
  await session.page.click('.menu label:has-text("Start Quorvantile")');
  assert.deepEqual(await boxes(), [true, false]);
  await session.page.click('.menu label:has-text("Check for updates")');
  assert.deepEqual(await boxes(), [true, false]);
  assert.equal(await session.page.$eval('.content', (c) => c.dataset.kept), 'yes');
  // The failed call left the page state alone: a render still shows autostart off.
  await session.deliver('status', everyday({ auto_update: true }));
  assert.deepEqual(await boxes(), [true, false]);
  await session.page.$eval('.content', (c) => { c.dataset.kept = 'yes'; });
  await session.page.click('.menu label:has-text("Start Quorvantile")');
  assert.deepEqual(await boxes(), [true, true]);
  assert.equal(await session.page.$eval('.content', (c) => c.dataset.kept), 'yes');
  // The successful one changed it; the menu stayed open throughout.
  await session.deliver('status', everyday({ auto_update: true }));
  assert.deepEqual(await boxes(), [true, true]);
  const sent = (await session.calls()).filter((c) => c.command.startsWith('set_')).map((c) => [c.command, c.args]);
  assert.deepEqual(sent, [
    ['set_autostart', { enabled: true }],
    ['set_auto_update', { autoUpdate: false }],
    ['set_autostart', { enabled: true }],
  ]);
  await session.finish();
});

test('the sharing box keeps the user\'s change when its call rejects', async () => {
  const session = await browser.open({ answers: { status: { value: everyday({ share: true }) }, set_share: { error: 'worker gone' } } });
  const box = '.card label.check input';
  await session.page.click(box);
  assert.equal(await session.page.$eval(box, (b) => b.checked), false);
  assert.deepEqual((await session.calls()).filter((c) => c.command === 'set_share').map((c) => c.args), [{ share: false }]);
  assert.equal(await session.page.$eval('.card label.check', (l) => l.className), 'check');
  await session.deliver('status', everyday({ share: true }));
  assert.equal(await session.page.$eval(box, (b) => b.checked), true);
  await session.finish();
});

test('adding a game folder asks the dialog and sends only a chosen folder', async () => {
  const session = await browser.open({
    answers: { status: { value: everyday() }, 'shell:pick_folder': [{ value: null }, { value: '/home/player/Games/wow' }] },
  });
  const tail = async () => (await session.calls()).slice(7);
  await session.page.click('button:has-text("Add game folder")');
  assert.deepEqual(await tail(), [
    { command: 'shell:pick_folder', args: { directory: true, title: 'Choose your World of Warcraft folder' }, frozen: true },
  ]);
  await session.page.click('button:has-text("Add game folder")');
  assert.deepEqual((await tail()).slice(1).map((c) => [c.command, c.args]), [
    ['shell:pick_folder', { directory: true, title: 'Choose your World of Warcraft folder' }],
    ['add_path', { path: '/home/player/Games/wow' }],
  ]);
  await session.finish();
});

test('the menu: toggles, stays open inside, closes outside and on Escape; plain actions', async () => {
  const session = await browser.open({ answers: { status: { value: everyday() } } });
  const open = () => session.page.$eval('.dots', (b) => [b.className, b.getAttribute('aria-expanded'), !!document.querySelector('.menu-wrap > .menu')]);
  assert.deepEqual(await open(), ['ghost dots', 'false', false]);
  await session.page.click('.dots');
  assert.deepEqual(await open(), ['ghost dots open', 'true', true]);
  await session.page.click('.menu-account');
  assert.deepEqual(await open(), ['ghost dots open', 'true', true]);
  // A press outside closes it, in the render that runs once the button is released.
  await session.page.mouse.move(300, 400);
  await session.page.mouse.down();
  assert.deepEqual(await open(), ['ghost dots open', 'true', true]);
  await session.page.mouse.up();
  await session.page.waitForFunction(() => !document.querySelector('.menu'));
  assert.deepEqual(await open(), ['ghost dots', 'false', false]);
  await session.page.click('.dots');
  await session.page.keyboard.press('Escape');
  assert.deepEqual(await open(), ['ghost dots', 'false', false]);
  await session.page.click('.dots');
  await session.page.click('.dots');
  assert.deepEqual(await open(), ['ghost dots', 'false', false]);
  await session.page.click('.dots');
  await session.page.click('.menu button:has-text("Sign out")');
  assert.deepEqual(await open(), ['ghost dots', 'false', false]);
  await session.page.click('button:has-text("Sync now")');
  assert.deepEqual((await session.calls()).slice(7).map((c) => [c.command, c.args]), [['sign_out', {}], ['sync_now', {}]]);
  await session.finish();
});

test('a render keeps the content\'s scroll offset', async () => {
  const many = Array.from({ length: 30 }, (_, i) => ({ at: NOW - i, text: `entry ${i}` }));
  const session = await browser.open({
    viewport: { width: 600, height: 420 },
    answers: { status: { value: everyday({ paths: Array.from({ length: 12 }, (_, i) => `/mnt/folder-${i}`), activity: many }) } },
  });
  await session.page.$eval('.content', (c) => { c.scrollTop = 250; c.dataset.old = 'yes'; });
  await session.deliver('status', everyday({ paths: Array.from({ length: 12 }, (_, i) => `/mnt/folder-${i}`), activity: many }));
  // A new content element, scrolled to where the old one was.
  assert.deepEqual(await session.page.$eval('.content', (c) => [c.dataset.old ?? null, c.scrollTop]), [null, 250]);
  await session.finish();
});
