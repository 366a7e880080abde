// Keyboard focus, pointer clicks and the menu's keys across the page's whole re-renders.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { everyday, install, status } from './support/fixtures.mjs';
import { useBrowser } from './support/harness.mjs';

const browser = useBrowser();
const HOLD = { hold: true };

const signedIn = everyday({
  paths: ['/mnt/a', '/mnt/b', '/mnt/c'],
  installs: [install('/mnt/b/_retail_')],
});
const signedOut = status({ installs: [install('/g/wow/_retail_')] });

// The focused element as a user would tell it apart, and whether it was marked before the render
// (a mark that a rebuilt element no longer carries).
function focused(session) {
  return session.page.evaluate(() => {
    const a = document.activeElement;
    if (a === document.body) return 'body';
    return {
      tag: a.tagName,
      label: a.closest('label')?.textContent ?? a.textContent,
      path: a.closest('li')?.querySelector('.path')?.textContent ?? null,
      inMenu: a.closest('.menu') !== null,
      old: a.dataset.old ?? null,
    };
  });
}

async function focusAndMark(session, selector) {
  await session.page.focus(selector);
  await session.page.$eval(selector, (n) => {
    n.dataset.old = 'yes';
  });
  const before = await focused(session);
  assert.notEqual(before, 'body', selector);
  return { ...before, old: null };
}

test('focus stays on its control across a status event and the 30 s timer', async () => {
  const cases = [
    [signedIn, [
      ['the menu button', '.dots'],
      ['a card head button', 'button:has-text("Sync now")'],
      ['the footer button', 'footer button'],
      ['the sharing box', '.card label.check input'],
      ['the Remove button of one path among several', 'li:has(.path:text-is("/mnt/c")) button'],
      ['the Remove button of an install row', 'li:has(.path:text-is("/mnt/b/_retail_")) button'],
      ['a menu item', '.menu button.item'],
      ['a menu check item', '.menu label:has-text("Start Quorvantile") input'],
    ]],
    [signedOut, [
      // The banner's button and the menu's item read the same: each keeps its own focus.
      ['the banner button', '.banner button'],
      ['the menu item of the same text', '.menu button.item'],
    ]],
  ];
  for (const [snapshot, controls] of cases) {
    const session = await browser.open({ answers: { status: { value: snapshot } }, clock: 'manual' });
    await session.page.click('.dots');
    for (const [name, selector] of controls) {
      const expected = await focusAndMark(session, selector);
      await session.deliver('status', snapshot);
      assert.deepEqual(await focused(session), expected, `${name}, after a status event`);
      await focusAndMark(session, selector);
      await session.page.clock.runFor(30_000);
      assert.deepEqual(await focused(session), expected, `${name}, after the timer`);
    }
    // Still open: the menu's own keys and focus do not close it.
    assert.equal(await session.page.$$eval('.menu', (m) => m.length), 1);
    await session.finish();
  }
});

test('a control disabled while its call runs gets the focus back once enabled, unless the user moved on', async () => {
  const release = { version: '0.3.0', notes: null };
  const flows = [
    ['footer button', { status: { value: signedIn }, check_update: HOLD }, 'check_update', { value: null }],
    ['.banner.accent button', { update_ready: { value: release }, status: { value: signedIn }, install_update: HOLD }, 'install_update', { error: 'No update is ready' }],
    ['.banner button', { status: { value: signedOut }, sign_in: HOLD }, 'sign_in', { error: 'network: refused' }],
  ];
  const onIt = (session, selector) => session.page.$eval(selector, (b) => [b.textContent, b.disabled, b === document.activeElement]);
  for (const [selector, answers, command, outcome] of flows) {
    const session = await browser.open({ answers });
    await session.page.focus(selector);
    const [label] = await onIt(session, selector);
    await session.page.keyboard.press('Enter');
    // The browser moves the focus off a disabled control in its own time: no assertion on when.
    assert.equal((await onIt(session, selector))[1], true, command);
    // A render while the call runs: the focus is on the button exactly when that render enables
    // it (a rebuilt "Restart to update" is enabled again).
    await session.deliver('status', answers.status.value);
    const [, disabled, has] = await onIt(session, selector);
    assert.equal(has, !disabled, command);
    await session.settle(command, outcome);
    assert.deepEqual(await onIt(session, selector), [label, false, true], command);

    // Again, but meanwhile a click on a plain part of the page takes the focus off the control.
    await session.page.keyboard.press('Enter');
    await session.page.click('.stats');
    await session.settle(command, outcome);
    assert.equal(await focused(session), 'body', command);
    await session.finish();
  }
});

test('the menu by keyboard: roles, Enter keeps the focus on its button, arrows, Home, End and Escape', async () => {
  const session = await browser.open({ answers: { status: { value: signedIn } } });
  const at = async () => {
    const f = await focused(session);
    return f === 'body' ? f : f.label;
  };
  await session.page.focus('.dots');
  await session.page.keyboard.press('Enter');
  assert.equal(await session.page.$eval('.dots', (b) => b.getAttribute('aria-expanded')), 'true');
  assert.equal(await at(), '\u22ef');
  assert.deepEqual(await session.page.$$eval('.menu > *, .menu input', (nodes) => nodes.map((n) => [n.className, n.getAttribute('role')])), [
    ['menu-account', null],
    ['item', 'menuitem'],
    ['menu-line', 'separator'],
    ['check item', null],
    ['', 'menuitemcheckbox'],
    ['check item', null],
    ['', 'menuitemcheckbox'],
  ]);
  const moves = [
    ['ArrowDown', 'Sign out'],
    ['ArrowDown', 'Check for updates automatically'],
    ['ArrowDown', 'Start Quorvantile with my computer'],
    ['ArrowDown', 'Sign out'],
    ['ArrowUp', 'Start Quorvantile with my computer'],
    ['ArrowUp', 'Check for updates automatically'],
    ['Home', 'Sign out'],
    ['End', 'Start Quorvantile with my computer'],
  ];
  for (const [key, label] of moves) {
    await session.page.keyboard.press(key);
    assert.equal(await at(), label, key);
  }
  await session.page.keyboard.press('Escape');
  assert.equal(await session.page.$$eval('.menu', (m) => m.length), 0);
  assert.equal(await at(), '\u22ef');
  // Up on the closed menu's button opens it at the last entry; an item that closes the menu hands
  // the focus back to the button.
  await session.page.keyboard.press('ArrowUp');
  assert.equal(await at(), 'Start Quorvantile with my computer');
  await session.page.keyboard.press('Home');
  await session.page.keyboard.press('Enter');
  assert.equal(await session.page.$$eval('.menu', (m) => m.length), 0);
  assert.equal(await at(), '\u22ef');
  assert.deepEqual((await session.commands()).slice(7), ['sign_out']);
  // A disabled entry is passed over: while a sign-in waits, Down goes to the first check item.
  await session.deliver('status', status({ signing_in: { code: 'C', url: 'https://x/' } }));
  await session.page.keyboard.press('ArrowDown');
  assert.equal(await at(), 'Check for updates automatically');
  await session.finish();
});

test('a click across a render counts once; a click outside the open menu closes it and acts', async () => {
  const session = await browser.open({ answers: { status: { value: signedIn } } });
  const press = async (selector) => {
    await session.page.locator(selector).scrollIntoViewIfNeeded();
    const box = await session.page.locator(selector).boundingBox();
    await session.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await session.page.mouse.down();
  };
  const rendered = (text) => session.page.waitForFunction((t) => document.querySelector('.content .banner').textContent === t, text);
  const sent = async () => (await session.calls()).slice(7).map((c) => [c.command, c.args]);

  // Events during the press: the view waits, the click lands, then the last event shows.
  await press('button:has-text("Sync now")');
  await session.deliver('update-progress', { version: '0.3.0', downloaded: 1, total: 4 });
  await session.deliver('status', everyday({ ...signedIn, error: 'network: timed out' }));
  assert.equal(await session.page.textContent('.content .banner'), 'Prices checked 5 min ago.');
  await session.page.mouse.up();
  await rendered('network: timed out');
  assert.equal(await session.page.textContent('footer .update-state'), 'Downloading 0.3.0… 25%');
  assert.deepEqual(await sent(), [['sync_now', {}]]);

  await press('li:has(.path:text-is("/mnt/c")) button');
  await session.deliver('status', signedIn);
  await session.page.mouse.up();
  await rendered('Prices checked 5 min ago.');
  assert.deepEqual((await sent()).slice(1), [['remove_path', { path: '/mnt/c' }]]);

  // Pressed on the button and released beside it is no click, and the held render still runs.
  await press('button:has-text("Sync now")');
  await session.deliver('status', everyday({ ...signedIn, error: 'second' }));
  const beside = await session.page.locator('.card:has(button:has-text("Sync now")) .card-head > .label').boundingBox();
  await session.page.mouse.move(beside.x + 5, beside.y + 5);
  await session.page.mouse.up();
  await rendered('second');
  assert.equal((await sent()).length, 2);

  await session.page.click('.dots');
  await session.page.click('button:has-text("Sync now")');
  await session.page.waitForFunction(() => !document.querySelector('.menu'));
  assert.deepEqual((await sent()).slice(2), [['sync_now', {}]]);
  await session.finish();
});

test('a press whose release never reaches the page holds renders only until a move without buttons or a blur', async () => {
  const session = await browser.open({ answers: { status: { value: signedIn } } });
  const banner = () => session.page.textContent('.content .banner');
  const ends = [
    ['a move without buttons', () => document.body.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 7, buttons: 0 }))],
    ['the window\'s blur', () => window.dispatchEvent(new Event('blur'))],
  ];
  for (const [name, end] of ends) {
    await session.page.evaluate(() => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 7, buttons: 1 })));
    await session.deliver('status', everyday({ ...signedIn, error: name }));
    assert.equal(await banner(), 'Prices checked 5 min ago.', name);
    await session.page.evaluate(end);
    await session.page.waitForFunction((t) => document.querySelector('.content .banner').textContent === t, name);
    await session.deliver('status', signedIn);
    assert.equal(await banner(), 'Prices checked 5 min ago.', name);
  }
  await session.finish();
});
