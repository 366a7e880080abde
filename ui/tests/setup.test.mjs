// What the page's tests say when the machine lacks what they run with.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const support = path.join(path.dirname(fileURLToPath(import.meta.url)), 'support');

function packagesAbove(dir) {
  for (let d = dir; ; d = path.dirname(d)) {
    if (fs.existsSync(path.join(d, 'node_modules'))) return d;
    if (d === path.dirname(d)) return null;
  }
}

test('without ui/node_modules the harness says in one line what to run', (t) => {
  // A copy of the support folder, where no node_modules folder lies on the way up.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-page-setup-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const found = packagesAbove(root);
  if (found) {
    t.skip(`${found} holds a node_modules folder`);
    return;
  }
  fs.cpSync(support, path.join(root, 'support'), { recursive: true });
  const harness = pathToFileURL(path.join(root, 'support', 'harness.mjs')).href;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', `await import(${JSON.stringify(harness)});`], {
    encoding: 'utf8',
  });
  assert.deepEqual([run.status, run.stdout, run.stderr], [1, '', 'ui/node_modules is missing: run scripts/setup-deps\n']);
});
