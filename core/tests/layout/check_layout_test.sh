#!/usr/bin/env bash
# The layout check itself: it passes a clean tree and fails each kind of broken arrow, so the rule
# cannot silently stop being checked.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check_layout.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/core/src/sync" "$work/tree/core/src/prices" "$work/tree/core/src/text" "$work/tree/core/include/qv" \
    "$work/tree/app/src/updates" "$work/tree/app/config" "$work/tree/app/tests"
  printf '#pragma once\nnamespace qv::core { struct SyncEngine {}; }\n' >"$work/tree/core/src/sync/engine.h"
  printf '#include "sync/engine.h"\n#include "prices/price_stage.h"\n' >"$work/tree/core/src/sync/pass.cpp"
  printf '#pragma once\n// the price stage\n' >"$work/tree/core/src/prices/price_stage.h"
  printf '#include "prices/price_stage.h"\n#include <string>\n' >"$work/tree/core/src/prices/price_stage.cpp"
  printf '#pragma once\n' >"$work/tree/core/include/qv/core.h"
  printf '#include <qv/core.h>\n#include <string>\n#include "lib/run.h"\n' >"$work/tree/app/src/main.cpp"
  # The one UTF-8 table and the one version parser, where they belong, and their callers.
  printf 'inline int length(unsigned char b0) { return b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 1; }\n' \
    >"$work/tree/core/src/text/utf8.h"
  printf 'struct SemanticVersion { unsigned major, minor, patch; };\n' >"$work/tree/app/config/semantic_version.h"
  printf 'std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {\n}\n' \
    >"$work/tree/app/config/semantic_version.cpp"
  printf '#include "config/semantic_version.h"\nvoid check() {\n    auto offered = parse_semantic_version(v);\n    if (!parse_semantic_version(v)) {\n    }\n}\n' \
    >"$work/tree/app/src/updates/updater.cpp"
  printf 'TEST(V, F) { EXPECT_EQ(v.major + v.minor + v.patch, 3u); }\n' >"$work/tree/app/tests/version_test.cpp"
  printf '%s\n' 'const char* top = "\xf4\x8f\xbf\xbf";' >"$work/tree/app/tests/text_test.cpp"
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
  'app/src/lib/json_text.cpp|    } else if (lead >= 0xF0 && lead <= 0xF4) {|a UTF-8 lead-byte table in app/'
  'core/src/json/scanner.cpp|        if (b0 == 0xf4) hi = 0x8f;|a lower-case UTF-8 lead byte in a core folder'
  "core/src/prices/price_stage.cpp|constexpr unsigned char top = '\\xF4';|a UTF-8 lead byte as a character"
  'app/src/updates/semver.h|struct SemVer { std::uint64_t major = 0, minor = 0, patch = 0; };|app/ declares a second version record'
  'app/src/updates/updater.cpp|std::expected<Version, std::string> parse_semver(std::string_view text) {|app/ defines a second version parser'
  'app/config/config.cpp|    static Version read_semantic_version_text(std::string_view text) const {|a version parser as an indented member'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file text name <<<"$entry"
  fresh_tree
  mkdir -p "$(dirname "$work/tree/$file")"
  printf '%s\n' "$text" >>"$work/tree/$file"
  expect 1 "$name"
done
