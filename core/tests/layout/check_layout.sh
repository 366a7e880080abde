#!/usr/bin/env bash
# The arrows of the code base point down only: app/ sees the core through its façade
# (core/include/qv) alone, and only sync/ sees the engine; and each small job is written once:
# UTF-8's sequence table in core/src/text, semantic versions in app/config/semantic_version.cpp.
# Prints every line that breaks a rule and fails when there is one.
# Usage: check_layout.sh [source root, default this repository]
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

sources=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c')

# UTF-8's lead bytes end at F4 (U+10FFFF): a literal of it, as a number or a character, is the
# mark of a sequence table, and the one table is text/utf8.h's.
dirs=()
for dir in core app tools bench; do [ -d "$dir" ] && dirs+=("$dir"); done
utf8_tables=$(grep -rnE -e '0[xX][fF]4([^[:xdigit:]]|$)' -e "'\\\\[xX][fF]4'" "${sources[@]}" "${dirs[@]}" |
  grep -v '^core/src/text/' || true)
if [ -n "$utf8_tables" ]; then
  echo "a UTF-8 lead-byte table outside core/src/text (ask text/ or <qv/text.h>):"
  echo "$utf8_tables"
  failed=1
fi

# One semantic-version parser in app/: no other file of the program names the three numbers or
# defines a parse function of versions. The tests may read the fields.
if [ -d app ]; then
  own=app/config/semantic_version
  definition='^[[:space:]]*[[:alpha:]][[:alnum:]_:<>, ]*[[:space:]*&]+[[:alnum:]_:]*(semver|semantic_version)[[:alnum:]_]*[[:space:]]*\([^;=]*\)[[:space:]]*(const[[:space:]]*)?\{'
  while IFS= read -r file; do
    case $file in "$own".h | "$own".cpp | app/tests/*) continue ;; esac
    if grep -qw major "$file" && grep -qw minor "$file" && grep -qw patch "$file"; then
      echo "$file: names major, minor and patch (semantic versions are $own.h's)"
      failed=1
    fi
    if hits=$(grep -nE "$definition" "$file"); then
      echo "$file: defines a semantic-version parser (the one is $own.cpp's):"
      echo "$hits"
      failed=1
    fi
  done < <(grep -rlE '.' "${sources[@]}" app || true)
fi

exit "$failed"
