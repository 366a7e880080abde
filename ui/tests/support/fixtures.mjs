// Small builders for the snapshots the desktop program sends; times count back from NOW.
export const NOW = 1_800_000_000;

export function status(fields = {}) {
  return {
    share: true,
    auto_update: true,
    staging: false,
    dev_tools: false,
    paths: [],
    installs: [],
    uploads: [],
    markets: [],
    last_download: null,
    activity: [],
    error: null,
    account: null,
    signed_in: false,
    signing_in: null,
    ...fields,
  };
}

export function install(path, fields = {}) {
  return { path, flavor: path.split('/').pop(), addon: true, accounts: ['ACCOUNT1'], needs_restart: false, ...fields };
}

export function upload(i, fields = {}) {
  return {
    id: String(1000 + i),
    market: 'EU-Silvermoon-Horde',
    time: NOW - 60 * i,
    auctions: 1000 + i,
    status: 'uploaded',
    at: NOW - 60 * i,
    note: null,
    ...fields,
  };
}

/** Signed in, the game found with its addon, prices checked: the everyday state. */
export function everyday(fields = {}) {
  return status({
    signed_in: true,
    account: 'Player#1234',
    paths: [],
    installs: [install('/home/player/Games/world-of-warcraft/drive_c/Program Files/World of Warcraft/_retail_')],
    uploads: [upload(1), upload(2, { status: 'pending' }), upload(3, { status: 'duplicate' })],
    markets: [
      { key: 'EU-Silvermoon-Alliance', generated: NOW - 900, items: 11234 },
      { key: 'EU-Silvermoon-Horde', generated: NOW - 4000, items: 1111 },
    ],
    last_download: NOW - 300,
    activity: [
      { at: NOW - 30, text: 'Uploaded a scan of EU-Silvermoon-Horde' },
      { at: NOW - 400, text: 'Downloaded prices for 2 markets' },
    ],
    ...fields,
  });
}
