// What each snapshot shows: banners, stats, cards, rows and the buttons they carry.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { install, NOW, status, upload } from './support/fixtures.mjs';
import { useBrowser } from './support/harness.mjs';

const browser = useBrowser();

async function bannerOf(session) {
  return session.page.$eval('.content > .banner:not(.accent:has(.primary))', (b) => ({
    class: b.className,
    text: b.querySelector('.text').textContent,
    button: b.querySelector(':scope > button')?.textContent ?? null,
  }));
}

test('before the first status the page shows the starting banner, the header and the footer', async () => {
  const session = await browser.open();
  assert.deepEqual(await session.classes('#app > *'), ['bar', 'content', 'bar']);
  assert.deepEqual(await session.page.$$eval('#app > *', (n) => n.map((e) => e.tagName)), ['HEADER', 'DIV', 'FOOTER']);
  assert.deepEqual(await bannerOf(session), { class: 'banner', text: 'Starting…', button: null });
  assert.equal(await session.page.textContent('.wordmark'), 'Quorvantile');
  assert.equal(await session.page.$eval('footer', (f) => f.firstChild.textContent), 'Version 0.2.0-beta.1');
  assert.equal(await session.page.$eval('.mark', (img) => img.alt), '');
  // The logo is an inline image and drew: nothing was fetched for it.
  assert.ok(await session.page.$eval('.mark', (img) => img.src.startsWith('data:image/svg+xml,') && img.naturalWidth > 0));
  const dots = await session.page.$eval('.menu-wrap > button', (b) => ({
    text: b.textContent,
    class: b.className,
    title: b.title,
    popup: b.getAttribute('aria-haspopup'),
    expanded: b.getAttribute('aria-expanded'),
  }));
  assert.deepEqual(dots, { text: '\u22ef', class: 'ghost dots', title: 'Menu', popup: 'menu', expanded: 'false' });
  await session.finish();
});

test('the status banner follows the first rule that matches', async () => {
  const addon = install('/g/wow/_retail_');
  const bare = install('/g/wow/_classic_', { addon: false });
  const cases = [
    ['signing in wins over an error', status({ signed_in: true, error: 'network: timed out', signing_in: { code: 'WXYZ-2345', url: 'https://x/' } }),
      { class: 'banner accent', text: 'Approve this code on the page that opened in your browser: WXYZ-2345', button: null }],
    ['signed in with an error and no installs', status({ signed_in: true, error: 'network: timed out' }),
      { class: 'banner negative', text: 'network: timed out', button: null }],
    ['signed in, an empty error counts as none', status({ signed_in: true, error: '' }),
      { class: 'banner warning', text: "World of Warcraft wasn't found. Add its folder below.", button: null }],
    ['a restart on the install without the addon still counts', status({ signed_in: true, installs: [addon, { ...bare, needs_restart: true }], last_download: NOW - 10 }),
      { class: 'banner warning', text: 'Restart the game once to load network prices.', button: null }],
    ['prices checked', status({ signed_in: true, installs: [bare, addon], last_download: NOW - 150 }),
      { class: 'banner positive', text: 'Prices checked 2 min ago.', button: null }],
    ['a last download of 0 is none', status({ signed_in: true, installs: [addon], last_download: 0 }),
      { class: 'banner', text: 'Getting prices…', button: null }],
    ['no install has the addon', status({ signed_in: true, installs: [bare], last_download: NOW }),
      { class: 'banner warning', text: "The Quorvantile addon isn't installed.", button: null }],
    ['not signed in', status({ installs: [addon] }),
      { class: 'banner warning', text: 'Sign in to share scans and get network prices.', button: 'Sign in' }],
    ['not signed in with an error', status({ error: 'network: refused' }),
      { class: 'banner warning', text: 'network: refused', button: 'Sign in' }],
    ['not signed in with an empty error shows it empty', status({ error: '' }),
      { class: 'banner warning', text: '', button: 'Sign in' }],
  ];
  const session = await browser.open();
  for (const [name, snapshot, expected] of cases) {
    await session.deliver('status', snapshot);
    assert.deepEqual(await bannerOf(session), expected, name);
  }
  await session.deliver('status', cases[0][1]);
  assert.equal(await session.page.textContent('.banner strong.code'), 'WXYZ-2345');
  await session.finish();
});

test('content parts stand in order, the activity card only with activity', async () => {
  const session = await browser.open();
  const parts = () => session.page.$$eval('.content > *', (nodes) =>
    nodes.map((n) => n.querySelector(':scope > .card-head > .label')?.textContent ?? n.className));
  await session.deliver('status', status());
  assert.deepEqual(await parts(), ['banner warning', 'stats', 'Game', 'Your scans', 'Network prices']);
  await session.deliver('status', status({ activity: [{ at: NOW, text: 'x' }] }));
  assert.deepEqual(await parts(), ['banner warning', 'stats', 'Game', 'Your scans', 'Network prices', 'Activity']);
  assert.deepEqual(await session.texts('.card-body .empty'), [
    'No game folders yet.',
    'No scans yet. Run a full scan from the Quorvantile tab at the auction house, then /reload or log out.',
    'None downloaded yet.',
  ]);
  await session.finish();
});

test('the stats strip counts markets, items, shared scans and the last sync', async () => {
  const statuses = ['pending', 'uploaded', 'duplicate', 'refused', 'skipped'];
  const uploads = Array.from({ length: 25 }, (_, i) => upload(i, { status: statuses[i % 5] }));
  const markets = [
    { key: 'EU-Silvermoon-Horde', generated: NOW, items: 1000 },
    { key: 'US-Stormrage-Alliance', generated: NOW, items: 11345 },
    { key: 'US-Stormrage-Horde', generated: NOW, items: 0 },
  ];
  const stats = (session) => session.page.$$eval('.stats > .stat', (cells) =>
    cells.map((c) => [c.querySelector('.label').textContent, c.querySelector('.value').textContent, c.querySelector('.value').className]));
  const session = await browser.open();
  await session.deliver('status', status({ uploads, markets, last_download: NOW - 7200 }));
  assert.deepEqual(await stats(session), [
    ['Markets', '3', 'value'],
    ['Items priced', '12,345', 'value'],
    ['Scans shared', '10', 'value'],
    ['Last sync', '2 h ago', 'value'],
  ]);
  await session.deliver('status', status({ uploads: [upload(1, { status: 'refused' })] }));
  assert.deepEqual(await stats(session), [
    ['Markets', '0', 'value faint'],
    ['Items priced', '0', 'value faint'],
    ['Scans shared', '0', 'value faint'],
    ['Last sync', 'Never', 'value faint'],
  ]);
  await session.finish();
});

test('game folders: badges, unmatched folders and the folder each Remove button sends', async () => {
  const snapshot = status({
    signed_in: true,
    // "/g/wow" is a text prefix of the sibling "/g/wow-classic" and so owns its install too.
    paths: ['/g/wow', '/mnt/empty', '/g/wow-classic'],
    installs: [
      install('/g/wow/_retail_', { accounts: ['ONE'] }),
      install('/g/wow-classic/_classic_', { accounts: [] }),
      install('/opt/other/_retail_', { addon: false }),
      install('/opt/other/_ptr_', { accounts: ['A', 'B'] }),
    ],
  });
  const session = await browser.open();
  await session.deliver('status', snapshot);
  const rows = await session.page.$$eval('ul.folders > li', (items) =>
    items.map((li) => [
      li.querySelector('.path').textContent,
      li.querySelector('.badge').className,
      li.querySelector('.badge').textContent,
      li.querySelector('button')?.className ?? null,
    ]));
  assert.deepEqual(rows, [
    ['/g/wow/_retail_', 'badge', '1 account', 'ghost small danger'],
    ['/g/wow-classic/_classic_', 'badge', '0 accounts', 'ghost small danger'],
    ['/opt/other/_retail_', 'badge negative', 'Addon missing', null],
    ['/opt/other/_ptr_', 'badge', '2 accounts', null],
    ['/mnt/empty', 'badge warning', 'No game found', 'ghost small danger'],
  ]);
  for (const button of await session.page.$$('ul.folders button')) {
    assert.equal(await button.textContent(), 'Remove');
    await button.click();
  }
  const removed = (await session.calls()).filter((c) => c.command === 'remove_path').map((c) => c.args);
  assert.deepEqual(removed, [{ path: '/g/wow' }, { path: '/g/wow' }, { path: '/mnt/empty' }]);
  await session.finish();
});

test('the scans table lists the first eight uploads with labels, colours and notes', async () => {
  const uploads = [
    upload(1, { status: 'pending', note: 'retry in 60 s' }),
    upload(2, { status: 'uploaded', auctions: 1234567 }),
    upload(3, { status: 'duplicate' }),
    upload(4, { status: 'refused', note: 'scan vanished' }),
    upload(5, { status: 'skipped' }),
    upload(6, { status: 'constructor' }),
    upload(7, { status: 'uploaded', time: NOW - 90000 }),
    upload(8, { status: 'uploaded', time: NOW - 3 * 86400 }),
    ...Array.from({ length: 17 }, (_, i) => upload(9 + i, { market: 'US-Late-Horde' })),
  ];
  const session = await browser.open();
  await session.deliver('status', status({ uploads }));
  assert.deepEqual(await session.page.$$eval('table:has(td.state) th', (h) => h.map((c) => [c.textContent, c.className])), [
    ['Market', 'label'], ['Scanned', 'label'], ['Auctions', 'label num'], ['', 'label'],
  ]);
  const rows = await session.page.$$eval('table:has(td.state) tbody tr', (trs) =>
    trs.map((tr) => [...tr.cells].map((td) => `${td.className}|${td.textContent}|${td.getAttribute('title') ?? '-'}`)));
  assert.equal(rows.length, 8);
  assert.deepEqual(rows.map((r) => r[3]), [
    'state pending|Waiting to send|retry in 60 s',
    'state uploaded|Shared|',
    'state duplicate|Already shared|',
    'state refused|Not sent|scan vanished',
    'state skipped|Sharing was off|',
    'state constructor|constructor|',
    'state uploaded|Shared|',
    'state uploaded|Shared|',
  ]);
  // The market cell may cut a long key: its title holds the whole.
  assert.deepEqual(rows[1].slice(0, 3), ['|EU-Silvermoon-Horde|EU-Silvermoon-Horde', 'dim|2 min ago|-', 'num|1,234,567|-']);
  assert.deepEqual(rows.slice(6).map((r) => r[1]), ['dim|yesterday|-', 'dim|3 days ago|-']);
  // Colours by state; an unknown state keeps the normal text colour.
  const colours = await session.page.$$eval('td.state', (cells) => cells.map((c) => getComputedStyle(c).color));
  const [warning, positive, negative, faint, normal] =
    ['rgb(232, 163, 61)', 'rgb(95, 203, 138)', 'rgb(240, 112, 90)', 'rgb(110, 102, 91)', 'rgb(237, 230, 218)'];
  assert.deepEqual(colours, [warning, positive, positive, negative, faint, normal, positive, positive]);
  await session.finish();
});

test('markets and activity tables', async () => {
  const activity = Array.from({ length: 12 }, (_, i) => ({ at: NOW - 600 * i, text: `entry ${i}` }));
  const session = await browser.open();
  await session.deliver('status', status({
    markets: [
      { key: 'EU-Silvermoon-Alliance', generated: NOW - 5 * 3600, items: 98765 },
      { key: 'R12-Realm1-Neutral', generated: NOW, items: 7 },
    ],
    activity,
  }));
  const markets = await session.page.$$eval('section.card:nth-of-type(3) tbody tr', (trs) =>
    trs.map((tr) => [...tr.cells].map((td) => `${td.className}|${td.textContent}`)));
  assert.deepEqual(markets, [
    ['|EU-Silvermoon-Alliance', 'num|98,765', 'dim|5 h ago'],
    ['|R12-Realm1-Neutral', 'num|7', 'dim|just now'],
  ]);
  assert.deepEqual(await session.page.$$eval('section.card:nth-of-type(3) th', (h) => h.map((c) => c.className)), ['label', 'label num', 'label']);
  const entries = await session.page.$$eval('ul.activity > li', (lis) =>
    lis.map((li) => [li.firstChild.tagName, li.firstChild.textContent, li.lastChild.textContent]));
  assert.equal(entries.length, 10);
  assert.deepEqual(entries[0], ['TIME', 'just now', 'entry 0']);
  assert.deepEqual(entries[9], ['TIME', '1 h ago', 'entry 9']);
  await session.finish();
});

test('relative times round to the nearest second, then floor to their unit', async () => {
  // Half a second past NOW, so that every age below ends in .5 and rounds upwards.
  const cases = [
    [NOW + 100, 'just now'],
    [NOW - 58, 'just now'],
    [NOW - 59, '1 min ago'],
    [NOW - 3598, '59 min ago'],
    [NOW - 3599, '1 h ago'],
    [NOW - 86399, 'yesterday'],
    [NOW - 2 * 86400 + 2, 'yesterday'],
    [NOW - 2 * 86400 + 1, '2 days ago'],
    [NOW - 400 * 86400, '400 days ago'],
  ];
  const session = await browser.open({ now: NOW * 1000 + 500 });
  await session.deliver('status', status({ activity: cases.map(([at], i) => ({ at, text: String(i) })) }));
  assert.deepEqual(await session.texts('ul.activity time'), cases.map(([, text]) => text));
  await session.finish();
});

test('the menu offers what the sign-in state allows', async () => {
  const menu = (session) => session.page.$eval('.menu', (m) => ({
    role: m.getAttribute('role'),
    account: m.querySelector('.menu-account')?.innerText.split('\n') ?? null,
    items: [...m.querySelectorAll('.item')].map((i) => [i.tagName, i.textContent, i.tagName === 'BUTTON' ? i.disabled : i.querySelector('input').checked]),
  }));
  const session = await browser.open({ answers: { autostart: { value: true } } });
  await session.page.click('.dots');
  assert.deepEqual(await menu(session), {
    role: 'menu',
    account: null,
    items: [
      ['BUTTON', 'Sign in', false],
      ['LABEL', 'Check for updates automatically', true],
      ['LABEL', 'Start Quorvantile with my computer', true],
    ],
  });
  const cases = [
    [status({ signed_in: true, account: 'Player#1234', auto_update: false }), ['SIGNED IN AS', 'Player#1234'], ['BUTTON', 'Sign out', false], false],
    [status({ signed_in: true, account: null }), ['SIGNED IN AS', 'Battle.net account'], ['BUTTON', 'Sign out', false], true],
    [status({ signing_in: { code: 'C', url: 'https://x/' } }), null, ['BUTTON', 'Sign in', true], true],
  ];
  for (const [snapshot, account, first, autoUpdate] of cases) {
    await session.deliver('status', snapshot);
    const shown = await menu(session);
    assert.deepEqual(shown.account, account);
    assert.deepEqual(shown.items[0], first);
    assert.equal(shown.items[1][2], autoUpdate);
    assert.deepEqual(await session.classes('.menu > *'), [...(account ? ['menu-account'] : []), 'item', 'menu-line', 'check item', 'check item']);
  }
  await session.finish();
});

test('outside texts show as text, never as markup', async () => {
  const markup = '<img src="x" onerror="window.__pwned=1"><b>bold</b>';
  const session = await browser.open({ answers: { update_ready: { value: { version: '9.9.9', notes: markup } } } });
  await session.deliver('status', status({
    signed_in: true,
    account: markup,
    error: markup,
    paths: [markup],
    installs: [install(`/g/${markup}/_retail_`, { accounts: [markup] })],
    uploads: [upload(1, { market: markup, status: markup, note: markup })],
    markets: [{ key: markup, generated: NOW, items: 1 }],
    activity: [{ at: NOW, text: markup }],
  }));
  await session.page.click('.dots');
  assert.equal(await session.page.$$eval('#app img, #app b', (n) => n.filter((e) => !e.classList.contains('mark')).length), 0);
  assert.equal(await session.page.textContent('.banner.negative .text'), markup);
  assert.equal(await session.page.textContent('.banner .notes'), markup);
  assert.equal(await session.page.textContent('ul.activity li'), `just now${markup}`);
  assert.equal(await session.page.evaluate(() => window.__pwned), undefined);
  await session.finish();
});
