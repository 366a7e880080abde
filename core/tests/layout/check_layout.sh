#!/usr/bin/env bash
# The arrows of the code base point down only: app/ sees the core through its façade
# (core/include/qv) alone, and only sync/ sees the engine. Prints every include that breaks a rule
# and fails when there is one. Usage: check_layout.sh [source root, default this repository]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
cd "$root"
failed=0
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]'

# Leaf folders and the core's top-level files: nothing of sync/, and no engine by name.
leaf_breaks=$(grep -rnE "${include}([^\">]*/)?sync/" core/src --include='*.h' --include='*.cpp' | grep -v '^core/src/sync/' || true)
engine_names=$(grep -rnw 'SyncEngine' core/src --include='*.h' --include='*.cpp' | grep -v '^core/src/sync/' || true)
if [ -n "$leaf_breaks" ]; then
  echo "a leaf includes sync/:"
  echo "$leaf_breaks"
  failed=1
fi
if [ -n "$engine_names" ]; then
  echo "a leaf names SyncEngine:"
  echo "$engine_names"
  failed=1
fi

# app/: only <qv/...> of the core; no header of core/src (or of the testkit), however it is spelled.
if [ -d app ]; then
  while IFS= read -r hit; do
    [ -z "$hit" ] && continue
    name=$(sed -E "s/.*${include}([^\">]*).*/\1/" <<<"${hit#*:*:}")
    if [[ $name == *core/src/* || $name == *core/testkit/* ]] || [[ $name != qv/* && -f core/src/$name ]]; then
      echo "${hit%%:*}: includes the core's private $name (app/ sees only <qv/...>)"
      failed=1
    fi
  done < <(grep -rnE "$include" app --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' || true)
fi

exit "$failed"
