// The document, the policy it runs under, and how the view lays out at the window's sizes.
// Screenshots of the main states go to the build folder's test-artifacts for a look by eye.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { everyday, install, NOW, status, upload } from './support/fixtures.mjs';
import { artifactPath, DIST, useBrowser } from './support/harness.mjs';

const browser = useBrowser();
const SIZES = [
  { width: 760, height: 640 },
  { width: 600, height: 420 },
];
const LONG_PATH =
  '/home/player/.local/share/Steam/steamapps/compatdata/2147483647/pfx/drive_c/Program Files (x86)/' +
  'World of Warcraft/_classic_era_ptr_and_a_very_long_flavor_folder_name_without_spaces_at_all_';

// The longest market key there is: a realm of 32 characters.
const LONG_MARKET = 'EU-ArgentDawnAndTheScarletCrusade12-Alliance';
const LONG_ERROR =
  "Couldn't check for updates: error sending request for url (https://releases.quorvantile.example/app/linux/x86_64/latest.json): " +
  'client error (Connect): tcp connect error: Connection refused (os error 111); the manifest cached on 2026-12-14 could not be ' +
  'verified either: key id 5EE1D7F0C3 is not known.';
assert.equal(LONG_ERROR.length, 300);

function crowded(fields = {}) {
  return everyday({
    paths: ['/home/player/Games/wow', '/mnt/games/empty-folder-the-user-added'],
    installs: [
      install(LONG_PATH, { accounts: ['A', 'B', 'C'] }),
      install('/home/player/Games/wow/_retail_', { addon: false }),
    ],
    markets: [
      { key: LONG_MARKET, generated: NOW - 900, items: 123456789012345 },
      { key: 'US-Stormrage-Horde', generated: NOW - 7200, items: 98765 },
    ],
    uploads: [
      upload(1, { market: LONG_MARKET }),
      upload(2, { market: LONG_MARKET, status: 'pending' }),
      upload(3, { status: 'refused', note: 'too old' }),
      upload(4, { status: 'skipped' }),
    ],
    activity: [
      { at: NOW - 30, text: `Uploaded a scan of ${LONG_MARKET}` },
      { at: NOW - 400, text: `Wrote the prices into ${LONG_PATH}/Interface/AddOns/Quorvantile_Data` },
    ],
    ...fields,
  });
}

test('the built folder holds the document and two assets named by their content', async () => {
  const assets = fs.readdirSync(path.join(DIST, 'assets')).sort();
  assert.equal(assets.length, 2);
  const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  for (const name of assets) {
    const [, hash, ext] = name.match(/^index-([0-9a-f]{10})\.(css|js)$/);
    const bytes = fs.readFileSync(path.join(DIST, 'assets', name));
    assert.equal(crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 10), hash, name);
    assert.ok(html.includes(`"/assets/${name}"`), `${name} is referred to (${ext})`);
  }
  assert.doesNotMatch(html, /\/src\//);
});

test('the document: language, head in order, one main#app, no inline script', async () => {
  const session = await browser.open();
  const doc = await session.page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    title: document.title,
    head: [...document.head.querySelectorAll('script, link')].map((n) => [
      n.tagName, n.type || n.rel, n.hasAttribute('crossorigin'), (n.getAttribute('src') ?? n.getAttribute('href')).replace(/-[0-9a-f]+\./, '-#.'),
    ]),
    body: [...document.body.children].map((n) => `${n.tagName}#${n.id}`),
    inlineScripts: [...document.scripts].filter((s) => !s.src || s.textContent.trim()).length,
    handlerAttributes: [...document.querySelectorAll('*')].flatMap((n) => [...n.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
  }));
  assert.deepEqual(doc, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1.0',
    title: 'Quorvantile',
    head: [['SCRIPT', 'module', true, '/assets/index-#.js'], ['LINK', 'stylesheet', true, '/assets/index-#.css']],
    body: ['MAIN#app'],
    inlineScripts: 0,
    handlerAttributes: [],
  });
  await session.finish();
});

test('the policy is in force: inline scripts and outside requests are blocked', async () => {
  const session = await browser.open();
  const outcome = await session.page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__ran = true';
    document.body.append(script);
    let fetched = 'no';
    try {
      await fetch('http://127.0.0.2:9/x');
      fetched = 'yes';
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
    return { ran: window.__ran ?? false, fetched, violations: window.__qvFake.violations.map((v) => v.split(' ')[0]) };
  });
  assert.deepEqual(outcome, { ran: false, fetched: 'no', violations: ['script-src-elem', 'connect-src'] });
  await session.page.close();
});

test('no element has curved corners', async () => {
  const session = await browser.open({ answers: { update_ready: { value: { version: '0.3.0', notes: 'x' } }, status: { value: crowded() } } });
  await session.page.click('.dots');
  const curved = await session.page.$$eval('*', (nodes) =>
    nodes.filter((n) => getComputedStyle(n).borderRadius !== '0px').map((n) => n.tagName + '.' + n.className));
  assert.deepEqual(curved, []);
  await session.finish();
});

for (const size of SIZES) {
  const tag = `${size.width}x${size.height}`;

  test(`at ${tag} a long path wraps, a long value is cut and the stats keep equal widths`, async () => {
    const session = await browser.open({ viewport: size, answers: { status: { value: crowded() } } });
    const geometry = await session.page.evaluate(() => {
      const content = document.querySelector('.content');
      const path = document.querySelector('.folders .path');
      const value = document.querySelectorAll('.stat .value')[1];
      return {
        overflowX: content.scrollWidth - content.clientWidth,
        pathLines: Math.round(path.getBoundingClientRect().height / parseFloat(getComputedStyle(path).lineHeight)),
        pathInside: path.getBoundingClientRect().right <= path.parentElement.getBoundingClientRect().right,
        valueCut: value.scrollWidth > value.clientWidth && getComputedStyle(value).textOverflow === 'ellipsis',
        statWidths: [...document.querySelectorAll('.stat')].map((s) => Math.round(s.getBoundingClientRect().width)),
        scrolls: content.scrollHeight > content.clientHeight,
        footerBottom: document.querySelector('footer').getBoundingClientRect().bottom,
      };
    });
    assert.equal(geometry.overflowX, 0);
    assert.ok(geometry.pathLines >= 2, `path on ${geometry.pathLines} line(s)`);
    assert.ok(geometry.pathInside);
    assert.ok(geometry.valueCut);
    assert.ok(Math.max(...geometry.statWidths) - Math.min(...geometry.statWidths) <= 1, String(geometry.statWidths));
    assert.ok(geometry.scrolls);
    assert.equal(geometry.footerBottom, size.height);
    await session.page.screenshot({ path: artifactPath(`signed-in-${tag}.png`) });
    await session.page.$eval('.content', (c) => { c.scrollTop = c.scrollHeight; });
    await session.page.screenshot({ path: artifactPath(`signed-in-scrolled-${tag}.png`) });
    await session.finish();
  });

  test(`at ${tag} nothing scrolls sideways: a 32-character realm is cut, long paths wrap`, async () => {
    const error = `${LONG_PATH}/WTF/Account/ACCOUNT1/SavedVariables/Quorvantile.lua: Permission denied (os error 13)`;
    const session = await browser.open({ viewport: size, answers: { status: { value: crowded({ error }) } } });
    const layout = await session.page.evaluate(() => {
      const { lines } = window.__qvFake;
      const content = document.querySelector('.content');
      // Every element stays inside its part of the content (a card, a banner, the stats).
      const outside = [...content.children].flatMap((part) => {
        const right = part.getBoundingClientRect().right + 0.5;
        return [...part.querySelectorAll('*')].filter((n) => n.getBoundingClientRect().right > right).map((n) => `${n.tagName}.${n.className}`);
      });
      const cells = [...document.querySelectorAll('tbody td:first-child')].map((td) => ({
        title: td.title,
        text: td.textContent,
        cut: td.scrollWidth > td.clientWidth,
        ellipsis: getComputedStyle(td).textOverflow === 'ellipsis',
        oneLine: td.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(td).lineHeight),
      }));
      return {
        overflowX: content.scrollWidth - content.clientWidth,
        outside,
        cells,
        bannerLines: lines(document.querySelector('.banner.negative p').firstChild),
        activityLines: [...document.querySelectorAll('.activity li')].map((li) => lines(li.lastChild)),
      };
    });
    assert.equal(layout.overflowX, 0);
    assert.deepEqual(layout.outside, []);
    for (const cell of layout.cells) {
      assert.equal(cell.title, cell.text);
      assert.ok(cell.oneLine && cell.ellipsis, JSON.stringify(cell));
    }
    // The scans table, whose status column leaves the least room, cuts the longest key in the
    // smallest window; the initial one has room for it whole.
    assert.equal(layout.cells[0].text, LONG_MARKET);
    assert.equal(layout.cells[0].cut, size.width === 600);
    assert.ok(layout.bannerLines >= 2, `banner on ${layout.bannerLines} line(s)`);
    assert.ok(layout.activityLines[1] >= 2, `activity entry on ${layout.activityLines[1]} line(s)`);
    await session.page.screenshot({ path: artifactPath(`long-texts-${tag}.png`) });
    await session.page.locator('table:has(td.state)').scrollIntoViewIfNeeded();
    await session.page.screenshot({ path: artifactPath(`long-texts-scans-${tag}.png`) });
    await session.finish();
  });

  test(`at ${tag} badges and Remove buttons line up, whether a row has a Remove button or not`, async () => {
    const session = await browser.open({ viewport: size, answers: { status: { value: crowded() } } });
    const rows = await session.page.$$eval('ul.folders > li', (items) =>
      items.map((li) => [li.querySelector('.badge'), li.querySelector('button')].map((n) => (n ? Math.round(n.getBoundingClientRect().left) : null))));
    assert.deepEqual(rows.map(([, button]) => button !== null), [false, true, true]);
    assert.equal(new Set(rows.map(([badge]) => badge)).size, 1, JSON.stringify(rows));
    assert.equal(rows[1][1], rows[2][1]);
    await session.finish();
  });

  test(`at ${tag} a 300-character update error shows whole in the footer`, async () => {
    const flows = [
      ['check-failed', { status: { value: crowded() }, check_update: { error: LONG_ERROR } }, 'footer button'],
      ['install-failed', {
        update_ready: { value: { version: '0.3.0', notes: null } },
        status: { value: crowded() },
        install_update: { error: LONG_ERROR },
      }, '.banner.accent button'],
    ];
    for (const [name, answers, button] of flows) {
      const session = await browser.open({ viewport: size, answers });
      await session.page.click(button);
      const footer = await session.page.evaluate(() => {
        const { lines } = window.__qvFake;
        const bar = document.querySelector('footer');
        const state = bar.querySelector('.update-state');
        const box = state.getBoundingClientRect();
        const frame = bar.getBoundingClientRect();
        return {
          text: state.textContent,
          whole: state.scrollWidth <= state.clientWidth && state.scrollHeight <= state.clientHeight,
          inside: box.top >= frame.top && box.bottom <= frame.bottom && box.right <= frame.right,
          lines: lines(state.firstChild),
          versionOneLine: lines(bar.firstChild) === 1,
          barBottom: frame.bottom,
          barOverflowX: bar.scrollWidth - bar.clientWidth,
          contentHeight: document.querySelector('.content').clientHeight,
        };
      });
      assert.equal(footer.text, LONG_ERROR, name);
      assert.ok(footer.whole && footer.inside && footer.versionOneLine, `${name}: ${JSON.stringify(footer)}`);
      assert.ok(footer.lines >= 2, `${name}: ${footer.lines} line(s)`);
      assert.equal(footer.barBottom, size.height, name);
      assert.equal(footer.barOverflowX, 0, name);
      // The bar grows with the text but leaves the content most of the window.
      assert.ok(footer.contentHeight >= size.height / 2, `${name}: content ${footer.contentHeight} px high`);
      await session.page.screenshot({ path: artifactPath(`${name}-${tag}.png`) });
      await session.finish();
    }
  });

  test(`at ${tag} the open menu lies above the content, under the button's right edge`, async () => {
    const session = await browser.open({ viewport: size, answers: { status: { value: crowded() } } });
    await session.page.click('.dots');
    const placed = await session.page.evaluate(() => {
      const button = document.querySelector('.dots').getBoundingClientRect();
      const menu = document.querySelector('.menu');
      const box = menu.getBoundingClientRect();
      const probe = document.elementFromPoint(box.left + 20, box.bottom - 10);
      return {
        rightEdge: box.right - button.right,
        gap: box.top - button.bottom,
        width: box.width >= 280,
        onTop: menu.contains(probe),
        overContent: box.bottom > document.querySelector('.content').getBoundingClientRect().top,
      };
    });
    assert.deepEqual(placed, { rightEdge: 0, gap: 6, width: true, onTop: true, overContent: true });
    await session.page.screenshot({ path: artifactPath(`menu-${tag}.png`) });
    await session.finish();
  });

  test(`at ${tag} screenshots of the other main states`, async () => {
    const states = [
      ['starting', {}, null],
      ['signed-out', { status: { value: status({ error: 'network: could not reach the site (timed out after 15 s)' }) } }, null],
      ['signing-in', { status: { value: status({ signing_in: { code: 'WXYZ-2345', url: 'https://x/' } }) } }, null],
      ['update-ready', {
        update_ready: { value: { version: '0.3.0', notes: 'Faster uploads.\n  Fewer restarts of the game.\n\nA new price view for every market.' } },
        status: { value: crowded({ installs: [install(LONG_PATH, { needs_restart: true })] }) },
      }, null],
      ['downloading', { status: { value: crowded() }, check_update: { hold: true } }, async (session) => {
        await session.page.click('footer button');
        await session.deliver('update-progress', { version: '0.3.0', downloaded: 1536, total: 4096 });
      }],
    ];
    for (const [name, answers, act] of states) {
      const session = await browser.open({ viewport: size, answers });
      if (act) await act(session);
      const fit = await session.page.evaluate(() => {
        const content = document.querySelector('.content');
        const footer = document.querySelector('footer');
        const state = footer.querySelector('.update-state');
        return {
          overflowX: content.scrollWidth - content.clientWidth,
          footerHeight: footer.getBoundingClientRect().height,
          footerOneLine: state.getBoundingClientRect().height <= parseFloat(getComputedStyle(state).lineHeight) + 1,
          footerOverflowX: footer.scrollWidth - footer.clientWidth,
        };
      });
      assert.deepEqual(fit, { overflowX: 0, footerHeight: 36, footerOneLine: true, footerOverflowX: 0 }, name);
      await session.page.screenshot({ path: artifactPath(`${name}-${tag}.png`) });
      await session.finish();
    }
  });
}
