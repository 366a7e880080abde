// The window's page. It keeps view state only: what it shows comes from the last status snapshot
// and the update events, and every change goes through a named command of the desktop program.
// The view is rebuilt whole after every event, action and timer tick; nothing is diffed or reused.

// ---- page state ---------------------------------------------------------------------------------

const IDLE = Object.freeze({ kind: 'idle' });

let pageStatus = null;
let autostartOn = false;
let appVersion = '';
let readyRelease = null;
/** One of idle, checking, downloading {version, downloaded, total}, latest, failed {error}. */
let updateCheck = IDLE;
let signInError = null;
let signInBusy = false;
let menuOpen = false;

// ---- bridge -------------------------------------------------------------------------------------

// Looked up on each call rather than once: the desktop program defines the bridge at document start,
// and a page reload must not keep a stale object.
function invoke(command, args = {}) {
  return window.__quorvantile.invoke(command, args);
}

function listen(event, handler) {
  const id = window.__quorvantile.callback((message) => handler(message.payload));
  return invoke('shell:listen', { event, target: 'any', handler: id });
}

// For the calls whose outcome the next status shows: a rejection has nothing to add on the page.
function fire(command, args) {
  invoke(command, args).catch(() => {});
}

// The bridge rejects with the command's error text, a plain string.
function rejectionText(reason) {
  return String(reason);
}

// ---- helpers ------------------------------------------------------------------------------------

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (name.startsWith('on') && typeof value === 'function') {
      node.addEventListener(name.slice(2), value);
    } else if (name === 'class') {
      node.className = String(value);
    } else if (typeof value === 'boolean') {
      node[name] = value;
    } else if (value !== null && value !== undefined) {
      node.setAttribute(name, String(value));
    }
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false || child === '') continue;
    // Every outside text enters the document as a text node, never as markup.
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

/** Present: neither null, absent, empty text nor 0. */
function present(value) {
  return value !== null && value !== undefined && value !== '' && value !== 0;
}

function relativeTime(t) {
  const a = Math.max(0, Math.round((renderClock ?? Date.now()) / 1000 - t));
  if (a < 60) return 'just now';
  if (a < 3600) return `${Math.floor(a / 60)} min ago`;
  if (a < 86400) return `${Math.floor(a / 3600)} h ago`;
  const d = Math.floor(a / 86400);
  return d === 1 ? 'yesterday' : `${d} days ago`;
}

const countFormat = new Intl.NumberFormat('en-US');

function formatCount(n) {
  return countFormat.format(n);
}

// In integers: the quotient first (29 / 100 * 100 is 28.999…) loses a percent, and so does the
// product first once the byte counts pass 2^53 / 100.
function progressPercent(downloaded, total) {
  if (!present(total)) return '';
  const whole = Number.isInteger(downloaded) && Number.isInteger(total);
  const percent = whole ? Number((BigInt(downloaded) * 100n) / BigInt(total)) : Math.floor((downloaded * 100) / total);
  return `${Math.min(100, percent)}%`;
}

// Indented continuation lines join the line before; other line breaks stay.
function cleanNotes(notes) {
  if (typeof notes !== 'string') return '';
  return notes.replace(/\r?\n[ \t]+(?=\S)/g, ' ').trim();
}

// Upload states by their wire name. A Map, so that a state named like an Object property
// ("constructor") falls through to its raw value.
const UPLOAD_LABELS = new Map([
  ['pending', 'Waiting to send'],
  ['uploaded', 'Shared'],
  ['duplicate', 'Already shared'],
  ['refused', 'Not sent'],
  ['skipped', 'Sharing was off'],
]);

const LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" fill="#e8b64c">' +
  '<rect x="8" y="50" width="30" height="8" rx="2.5"/>' +
  '<g transform="translate(29 26) rotate(-45)">' +
  '<rect x="-4" y="6" width="8" height="32" rx="4"/>' +
  '<rect x="-16" y="-8" width="32" height="16" rx="4.5"/>' +
  '</g></svg>';
const LOGO = `data:image/svg+xml,${encodeURIComponent(LOGO_SVG)}`;

// ---- building blocks ----------------------------------------------------------------------------

function banner(kind, content, action) {
  return el(
    'div',
    { class: kind ? `banner ${kind}` : 'banner' },
    el('div', { class: 'text' }, ...content),
    action,
  );
}

function card(title, headAction, ...body) {
  return el(
    'section',
    { class: 'card' },
    el('div', { class: 'card-head' }, el('span', { class: 'label' }, title), headAction),
    ...body,
  );
}

function dataTable(columns, rows) {
  return el(
    'table',
    {},
    el(
      'thead',
      {},
      el('tr', {}, ...columns.map((c) => el('th', { class: c.num ? 'label num' : 'label' }, c.title))),
    ),
    el('tbody', {}, ...rows),
  );
}

function checkItem(label, state, action) {
  const box = el('input', {
    type: 'checkbox',
    role: 'menuitemcheckbox',
    checked: state,
    onchange: () => {
      const value = box.checked;
      action(value).catch(() => {
        box.checked = !value;
      });
    },
  });
  return el('label', { class: 'check item' }, box, label);
}

// ---- header and menu ----------------------------------------------------------------------------

function header() {
  return el(
    'header',
    { class: 'bar' },
    el('img', { class: 'mark', alt: '', src: LOGO }),
    el('span', { class: 'wordmark' }, 'Quorvantile'),
    el('div', { class: 'spacer' }),
    el(
      'div',
      { class: 'menu-wrap' },
      el(
        'button',
        {
          class: menuOpen ? 'ghost dots open' : 'ghost dots',
          title: 'Menu',
          'aria-haspopup': 'menu',
          'aria-expanded': menuOpen ? 'true' : 'false',
          onclick: () => setMenuOpen(!menuOpen),
          onkeydown: onMenuButtonKey,
        },
        '\u22ef',
      ),
      menuOpen ? menu() : null,
    ),
  );
}

function menu() {
  const s = pageStatus;
  const account = s?.signed_in
    ? [
        el(
          'div',
          { class: 'menu-account' },
          el('div', { class: 'label' }, 'Signed in as'),
          el('div', {}, s.account ?? 'Battle.net account'),
        ),
        el(
          'button',
          {
            class: 'item',
            role: 'menuitem',
            onclick: () => {
              fire('sign_out');
              setMenuOpen(false);
            },
          },
          'Sign out',
        ),
      ]
    : [
        el(
          'button',
          {
            class: 'item',
            role: 'menuitem',
            disabled: signInBusy || present(s?.signing_in),
            onclick: () => {
              onSignIn();
              setMenuOpen(false);
            },
          },
          'Sign in',
        ),
      ];
  return el(
    'div',
    { class: 'menu', role: 'menu', onkeydown: onMenuKey },
    ...account,
    el('div', { class: 'menu-line', role: 'separator' }),
    checkItem('Check for updates automatically', s ? s.auto_update : true, (value) =>
      invoke('set_auto_update', { autoUpdate: value }),
    ),
    checkItem('Start Quorvantile with my computer', autostartOn, (value) =>
      invoke('set_autostart', { enabled: value }).then(() => {
        autostartOn = value;
      }),
    ),
  );
}

// ---- content ------------------------------------------------------------------------------------

function updateBanner() {
  const notes = cleanNotes(readyRelease.notes);
  return banner(
    'accent',
    [
      el('p', {}, `Quorvantile ${readyRelease.version} is ready.`),
      notes ? el('p', { class: 'notes' }, notes) : null,
    ],
    el('button', { class: 'primary', onclick: onInstallUpdate }, 'Restart to update'),
  );
}

function statusBanner(s) {
  const text = (content) => [el('p', {}, content)];
  if (present(s.signing_in)) {
    return banner('accent', [
      el(
        'p',
        {},
        'Approve this code on the page that opened in your browser: ',
        el('strong', { class: 'code' }, s.signing_in.code),
      ),
    ]);
  }
  if (s.signed_in) {
    if (present(s.error)) return banner('negative', text(s.error));
    if (s.installs.length === 0) {
      return banner('warning', text("World of Warcraft wasn't found. Add its folder below."));
    }
    if (s.installs.some((i) => i.addon)) {
      if (s.installs.some((i) => i.needs_restart)) {
        return banner('warning', text('Restart the game once to load network prices.'));
      }
      if (present(s.last_download)) {
        return banner('positive', text(`Prices checked ${relativeTime(s.last_download)}.`));
      }
      return banner(null, text('Getting prices…'));
    }
    return banner('warning', text("The Quorvantile addon isn't installed."));
  }
  const invitation = [signInError, s.error, 'Sign in to share scans and get network prices.'].find(
    (v) => v !== null && v !== undefined,
  );
  return banner(
    'warning',
    text(invitation),
    el(
      'button',
      { class: 'primary', disabled: signInBusy, onclick: onSignIn },
      signInBusy ? 'Signing in…' : 'Sign in',
    ),
  );
}

function stat(label, value, faint) {
  return el(
    'div',
    { class: 'stat' },
    el('div', { class: 'label' }, label),
    el('div', { class: faint ? 'value faint' : 'value' }, value),
  );
}

function statsStrip(s) {
  const items = s.markets.reduce((sum, m) => sum + m.items, 0);
  const shared = s.uploads.filter((u) => u.status === 'uploaded' || u.status === 'duplicate').length;
  const synced = present(s.last_download);
  return el(
    'div',
    { class: 'stats' },
    stat('Markets', formatCount(s.markets.length), s.markets.length === 0),
    stat('Items priced', formatCount(items), items === 0),
    stat('Scans shared', formatCount(shared), shared === 0),
    stat('Last sync', synced ? relativeTime(s.last_download) : 'Never', !synced),
  );
}

function removeButton(folder) {
  return el(
    'button',
    { class: 'ghost small danger', onclick: () => fire('remove_path', { path: folder }) },
    'Remove',
  );
}

function gameCard(s) {
  // A plain text prefix, as the desktop program matches the folders the user added.
  const holds = (folder, install) => install.path.startsWith(folder);
  const rows = [];
  for (const install of s.installs) {
    const n = install.accounts.length;
    const owner = s.paths.find((folder) => holds(folder, install));
    rows.push(
      el(
        'li',
        {},
        el('span', { class: 'path' }, install.path),
        install.addon
          ? el('span', { class: 'badge' }, n === 1 ? `${n} account` : `${n} accounts`)
          : el('span', { class: 'badge negative' }, 'Addon missing'),
        owner === undefined ? null : removeButton(owner),
      ),
    );
  }
  for (const folder of s.paths) {
    if (s.installs.some((install) => holds(folder, install))) continue;
    rows.push(
      el(
        'li',
        {},
        el('span', { class: 'path' }, folder),
        el('span', { class: 'badge warning' }, 'No game found'),
        removeButton(folder),
      ),
    );
  }
  return card(
    'Game',
    el('button', { class: 'small', onclick: onAddGameFolder }, 'Add game folder'),
    el(
      'div',
      { class: 'card-body' },
      rows.length > 0
        ? el('ul', { class: 'folders' }, ...rows)
        : el('p', { class: 'empty' }, 'No game folders yet.'),
    ),
  );
}

function scansCard(s) {
  const share = el('input', {
    type: 'checkbox',
    checked: s.share,
    // Not turned back on failure: the next status shows what the program holds.
    onchange: () => fire('set_share', { share: share.checked }),
  });
  const body =
    s.uploads.length > 0
      ? dataTable(
          [{ title: 'Market' }, { title: 'Scanned' }, { title: 'Auctions', num: true }, { title: '' }],
          s.uploads.slice(0, 8).map((u) =>
            el(
              'tr',
              {},
              el('td', { title: u.market }, u.market),
              el('td', { class: 'dim' }, relativeTime(u.time)),
              el('td', { class: 'num' }, formatCount(u.auctions)),
              el(
                'td',
                { class: `state ${u.status}`, title: u.note ?? '' },
                UPLOAD_LABELS.get(u.status) ?? u.status,
              ),
            ),
          ),
        )
      : el(
          'div',
          { class: 'card-body' },
          el(
            'p',
            { class: 'empty' },
            'No scans yet. Run a full scan from the Quorvantile tab at the auction house, then /reload or log out.',
          ),
        );
  return card(
    'Your scans',
    null,
    el(
      'div',
      { class: 'card-body' },
      el('label', { class: 'check' }, share, 'Share my scans with the Quorvantile network'),
    ),
    body,
  );
}

function pricesCard(s) {
  const body =
    s.markets.length > 0
      ? dataTable(
          [{ title: 'Market' }, { title: 'Items', num: true }, { title: 'Updated' }],
          s.markets.map((m) =>
            el(
              'tr',
              {},
              el('td', { title: m.key }, m.key),
              el('td', { class: 'num' }, formatCount(m.items)),
              el('td', { class: 'dim' }, relativeTime(m.generated)),
            ),
          ),
        )
      : el('div', { class: 'card-body' }, el('p', { class: 'empty' }, 'None downloaded yet.'));
  return card(
    'Network prices',
    el('button', { class: 'small', onclick: () => fire('sync_now') }, 'Sync now'),
    body,
  );
}

function activityCard(s) {
  return card(
    'Activity',
    null,
    el(
      'div',
      { class: 'card-body' },
      el(
        'ul',
        { class: 'activity' },
        ...s.activity.slice(0, 10).map((a) => el('li', {}, el('time', {}, relativeTime(a.at)), a.text)),
      ),
    ),
  );
}

function contentParts() {
  const s = pageStatus;
  if (!s) return [banner(null, [el('p', {}, 'Starting…')])];
  return [
    readyRelease ? updateBanner() : null,
    statusBanner(s),
    statsStrip(s),
    gameCard(s),
    scansCard(s),
    pricesCard(s),
    s.activity.length > 0 ? activityCard(s) : null,
  ];
}

// ---- footer -------------------------------------------------------------------------------------

function updateState() {
  const u = updateCheck;
  if (u.kind === 'failed') return [u.error, 'negative'];
  if (readyRelease) return [`${readyRelease.version} is ready`, null];
  if (u.kind === 'checking') return ['Checking for updates…', null];
  if (u.kind === 'downloading') {
    return [`Downloading ${u.version}… ${progressPercent(u.downloaded, u.total)}`, null];
  }
  if (u.kind === 'latest') return ['You have the latest version', 'positive'];
  return ['', null];
}

function footer() {
  const [text, tone] = updateState();
  const busy = updateCheck.kind === 'checking' || updateCheck.kind === 'downloading';
  return el(
    'footer',
    { class: 'bar' },
    appVersion ? `Version ${appVersion}` : '',
    el('div', { class: 'spacer' }),
    el('span', { class: tone ? `update-state ${tone}` : 'update-state' }, text),
    readyRelease
      ? null
      : el('button', { class: 'small', disabled: busy, onclick: onCheckForUpdates }, 'Check for updates'),
  );
}

// ---- render -------------------------------------------------------------------------------------

// A render between a pointer's press and its release would replace the element under it and the
// click would be lost (progress events come once per received chunk). So renders wait while a
// pointer is down, and the last one runs after the click of that release has been handled.
const pointersDown = new Set();
let renderHeld = false;

// The control that last had keyboard focus. A render replaces it, and a control loses the focus
// while it is disabled (a pressed "Check for updates" while its call runs): the next render that
// shows it enabled gives the focus back, unless the user has put it elsewhere meanwhile.
let lastFocused = null;

/**
 * What makes a control the same one in the next render: its kind, where it sits (the menu, a card
 * by its title, a banner, the header or the footer), its label and, in a folder row, the path.
 */
function controlKey(node) {
  if (!(node instanceof HTMLButtonElement || node instanceof HTMLInputElement)) return null;
  const card = node.closest('.card');
  const place = node.closest('.menu')
    ? 'menu'
    : card
      ? `card ${card.querySelector('.card-head > .label').textContent}`
      : (node.closest('.banner, header, footer')?.localName ?? '');
  const label = node instanceof HTMLInputElement ? node.closest('label')?.textContent : node.textContent;
  const path = node.closest('li')?.querySelector('.path')?.textContent ?? null;
  return JSON.stringify([node.localName, place, label, path]);
}

function returnFocus(app, key) {
  if (key === null) return;
  // Out of a menu that closed, back to the button that opens it.
  const target = JSON.parse(key)[1] === 'menu' && !menuOpen
    ? app.querySelector('.dots')
    : [...app.querySelectorAll('button, input')].find((node) => controlKey(node) === key);
  if (target && !target.disabled) target.focus({ preventScroll: true });
}

// While the window is hidden nobody sees a render, and each one leaves a whole page of garbage that
// the web process then spends seconds collecting. So renders wait until the page is visible again,
// and the one that runs then reads the clock of the last render that waited: the first frame shown
// is what the page would have shown had it rendered all along.
let renderClock = null;
let waitedAt = null;

function renderWhenShown() {
  if (document.visibilityState === 'hidden' || waitedAt === null) return;
  renderClock = waitedAt;
  waitedAt = null;
  try {
    render();
  } finally {
    renderClock = null;
  }
}

document.addEventListener('visibilitychange', renderWhenShown);

function render() {
  if (document.visibilityState === 'hidden') {
    waitedAt = Date.now();
    return;
  }
  waitedAt = null;
  if (pointersDown.size > 0) {
    renderHeld = true;
    return;
  }
  renderHeld = false;
  const app = document.getElementById('app');
  const focused = app.contains(document.activeElement) ? controlKey(document.activeElement) : lastFocused;
  const previous = app.querySelector(':scope > .content');
  const scrollTop = previous ? previous.scrollTop : 0;
  const content = el('div', { class: 'content' }, ...contentParts());
  app.replaceChildren(header(), content, footer());
  content.scrollTop = scrollTop;
  returnFocus(app, focused);
}

function releasePointer(pointerId) {
  if (pointerId === undefined) pointersDown.clear();
  else pointersDown.delete(pointerId);
  // A task of its own, so that the click this release makes reaches the element it was pressed on.
  if (pointersDown.size === 0 && renderHeld) setTimeout(() => renderHeld && render(), 0);
}

document.addEventListener(
  'pointerdown',
  (event) => {
    pointersDown.add(event.pointerId);
    // A press elsewhere than on a control leaves the focus on nothing, as the user chose.
    lastFocused = null;
  },
  true,
);
document.addEventListener('pointerup', (event) => releasePointer(event.pointerId), true);
document.addEventListener('pointercancel', (event) => releasePointer(event.pointerId), true);
// Some releases never reach the page (one on a scroll bar, one after the window lost the pointer):
// a move without buttons or the window's blur ends the press all the same.
document.addEventListener(
  'pointermove',
  (event) => {
    if (event.buttons === 0 && pointersDown.has(event.pointerId)) releasePointer(event.pointerId);
  },
  true,
);
window.addEventListener('blur', () => releasePointer());
document.addEventListener('focusin', (event) => {
  lastFocused = controlKey(event.target);
});

// ---- flows --------------------------------------------------------------------------------------

function setMenuOpen(open) {
  menuOpen = open;
  render();
}

// The menu button pattern: Down and Up move through the entries (wrapping round), Home and End go
// to the first and the last; Down or Up on the menu button opens the menu at the first or the last.
function menuEntries() {
  return [...document.querySelectorAll('.menu [role^="menuitem"]')].filter((entry) => !entry.disabled);
}

function onMenuButtonKey(event) {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  event.preventDefault();
  if (!menuOpen) setMenuOpen(true);
  const entries = menuEntries();
  entries[event.key === 'ArrowDown' ? 0 : entries.length - 1]?.focus();
}

function onMenuKey(event) {
  const entries = menuEntries();
  const at = entries.indexOf(document.activeElement);
  const to = { ArrowDown: at + 1, ArrowUp: Math.max(at, 0) - 1, Home: 0, End: entries.length - 1 }[event.key];
  if (to === undefined || entries.length === 0) return;
  event.preventDefault();
  entries[(to + entries.length) % entries.length].focus();
}

async function onSignIn() {
  signInError = null;
  signInBusy = true;
  render();
  try {
    // The code to approve arrives with the next status, not with this answer.
    await invoke('sign_in');
  } catch (reason) {
    signInError = rejectionText(reason);
  }
  signInBusy = false;
  render();
}

async function onCheckForUpdates() {
  updateCheck = { kind: 'checking' };
  render();
  try {
    const info = await invoke('check_update');
    if (info !== null && info !== undefined) {
      readyRelease = info;
      updateCheck = IDLE;
    } else {
      updateCheck = { kind: 'latest' };
    }
  } catch (reason) {
    updateCheck = { kind: 'failed', error: rejectionText(reason) };
  }
  render();
}

async function onInstallUpdate(event) {
  const button = event.currentTarget;
  button.disabled = true;
  try {
    // On success the program restarts and this page ends with it.
    await invoke('install_update');
  } catch (reason) {
    button.disabled = false;
    updateCheck = { kind: 'failed', error: rejectionText(reason) };
    render();
  }
}

async function onAddGameFolder() {
  try {
    const path = await invoke(
      'shell:pick_folder',
      Object.freeze({ directory: true, title: 'Choose your World of Warcraft folder' }),
    );
    if (typeof path === 'string') await invoke('add_path', { path });
  } catch {
    // The next status shows whether the folder was added.
  }
}

// ---- start-up -----------------------------------------------------------------------------------

async function startPage() {
  render();
  // Each step waits for the one before; the first rejection ends the start-up silently, and the
  // subscriptions made until then keep working.
  try {
    await listen('status', (status) => {
      pageStatus = status;
      render();
    });
    await listen('update', (info) => {
      readyRelease = info;
      updateCheck = IDLE;
      render();
    });
    await listen('update-progress', (progress) => {
      updateCheck = {
        kind: 'downloading',
        version: progress.version,
        downloaded: progress.downloaded,
        total: progress.total,
      };
      render();
    });
    readyRelease = await invoke('update_ready');
    appVersion = await invoke('shell:version');
    autostartOn = await invoke('autostart');
    const status = await invoke('status');
    // Null until the first pass has finished: keep what a "status" event may have brought meanwhile.
    if (status !== null && status !== undefined) pageStatus = status;
  } catch {
    return;
  }
  render();
  document.addEventListener('mousedown', (event) => {
    if (!menuOpen) return;
    const target = event.target;
    if (target instanceof Element && target.closest('.menu-wrap')) return;
    setMenuOpen(false);
  });
  document.addEventListener('keydown', (event) => {
    if (menuOpen && event.key === 'Escape') setMenuOpen(false);
  });
  // Keeps the relative times current; it calls nothing on the native side.
  setInterval(render, 30000);
}

startPage();
