#!/usr/bin/env bash
# The layout check itself: it passes a clean tree and fails each kind of broken arrow, so the rule
# cannot silently stop being checked.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check_layout.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/core/src/sync" "$work/tree/core/src/prices" "$work/tree/core/include/qv" "$work/tree/app/src"
  printf '#pragma once\nnamespace qv::core { struct SyncEngine {}; }\n' >"$work/tree/core/src/sync/engine.h"
  printf '#include "sync/engine.h"\n#include "prices/price_stage.h"\n' >"$work/tree/core/src/sync/pass.cpp"
  printf '#pragma once\n// the price stage\n' >"$work/tree/core/src/prices/price_stage.h"
  printf '#include "prices/price_stage.h"\n#include <string>\n' >"$work/tree/core/src/prices/price_stage.cpp"
  printf '#pragma once\n' >"$work/tree/core/include/qv/core.h"
  printf '#include <qv/core.h>\n#include <string>\n#include "lib/run.h"\n' >"$work/tree/app/src/main.cpp"
}

expect() {
  local want=$1 name=$2
  local got=0
  bash "$check" "$work/tree" >"$work/out" 2>&1 || got=1
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name (exit $got, wanted $want)"
    cat "$work/out"
    exit 1
  fi
  echo "ok: $name"
}

fresh_tree
expect 0 "a clean tree passes"

cases=(
  'core/src/prices/price_stage.h|#include "sync/engine.h"|a leaf header includes sync/'
  'core/src/prices/price_stage.cpp|  #  include <sync/pass.h>|a spaced angle include of sync/'
  'core/src/error.cpp|#include "sync/engine.h"|a top-level file includes sync/'
  'core/src/prices/price_stage.cpp|void f(qv::core::SyncEngine&);|a leaf names the engine'
  'app/src/main.cpp|#include "prices/price_stage.h"|app/ includes a core header by its src path'
  'app/src/main.cpp|#include <sync/engine.h>|app/ includes a core header in brackets'
  'app/src/main.cpp|#include "../../core/src/prices/price_stage.h"|app/ includes core/src by a relative path'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file text name <<<"$entry"
  fresh_tree
  mkdir -p "$(dirname "$work/tree/$file")"
  printf '%s\n' "$text" >>"$work/tree/$file"
  expect 1 "$name"
done
