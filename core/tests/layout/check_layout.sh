#!/usr/bin/env bash
# The arrows of the code base point down only: app/ sees the core through its façade
# (core/include/qv) alone, and only sync/ sees the engine. Prints every include that breaks a rule
# and fails when there is one. Usage: check_layout.sh [source root, default this repository]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
src="$root/core/src"
failed=0

complain() {
  echo "$1"
  failed=1
}

# The included names of a file, one per line as "line:name", quotes and brackets removed.
includes() {
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$1" |
    sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1:\2/' || true
}

# Leaf folders and the core's top-level files: nothing of sync/, and no engine by name.
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  [[ $rel == sync/* ]] && continue
  while IFS=: read -r line name; do
    [ -z "$name" ] && continue
    if [[ $name == sync/* || $name == */sync/* ]]; then
      complain "core/src/$rel:$line: a leaf includes $name"
    fi
  done < <(includes "$file")
  if grep -nw 'SyncEngine' "$file" >/dev/null; then
    complain "core/src/$rel:$(grep -nw -m1 'SyncEngine' "$file" | cut -d: -f1): a leaf names SyncEngine"
  fi
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

# app/: only <qv/...> of the core; no header of core/src, however it is spelled.
if [ -d "$root/app" ]; then
  while IFS= read -r -d '' file; do
    rel=${file#"$root"/}
    while IFS=: read -r line name; do
      [ -z "$name" ] && continue
      if [[ $name == *core/src/* || $name == *core/testkit/* ]]; then
        complain "$rel:$line: includes the core's private $name"
      elif [[ $name != qv/* && -f "$src/$name" ]]; then
        complain "$rel:$line: includes the core's private $name (app/ sees only <qv/...>)"
      fi
    done < <(includes "$file")
  done < <(find "$root/app" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)
fi

exit "$failed"
