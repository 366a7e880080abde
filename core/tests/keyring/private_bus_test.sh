#!/usr/bin/env bash
# What the bus tests take on trust from scripts/private-bus: the command's exit status comes back
# (else a failing test binary would pass), the home is a fresh one, nothing can be activated on
# the bus, the keyring is there only when asked for, and every server and the temporary folder
# are gone afterwards. Usage: private_bus_test.sh [source root]
set -uo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
private_bus="$root/scripts/private-bus"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The exit status, with and without the extras.
for options in "" "--home" "--home --keyring" "--no-bus --xvfb"; do
    # shellcheck disable=SC2086
    bash "$private_bus" $options -- bash -c 'exit 7' 2>/dev/null
    status=$?
    [ "$status" -eq 7 ] || fail "private-bus $options returned $status for a command that exits 7"
done
bash "$private_bus" --keyring --no-bus true 2>/dev/null && fail "--keyring with --no-bus was accepted"

# Inside one run: report the environment and the script's servers, check the bus from within.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
real_home=$HOME
# shellcheck disable=SC2016
bash "$private_bus" --home --keyring --xvfb -- bash -c '
    echo "home $HOME"
    echo "runtime_mode $(stat -c %a "$XDG_RUNTIME_DIR")"
    echo "home_entries $(ls -A "$HOME" | wc -l)"
    echo "display ${DISPLAY:-none}"
    for pid in $(ps -o pid= --ppid "$PPID"); do [ "$pid" != $$ ] && echo "server $pid"; done
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.ListActivatableNames | sed "s/^/activatable /"
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | sed "s/^/secrets /"
' >"$report" 2>&1 || fail "a run with --home --keyring --xvfb failed: $(cat "$report")"

value() { sed -n "s/^$1 //p" "$report"; }
home=$(value home)
[ -n "$home" ] && [ "$home" != "$real_home" ] || fail "HOME was not replaced: '$home'"
[ "$(value runtime_mode)" = 700 ] || fail "XDG_RUNTIME_DIR is not private: $(value runtime_mode)"
[ "$(value home_entries)" = 0 ] || fail "the home was not fresh"
[[ $(value display) == :* ]] || fail "no private display: $(value display)"
[ "$(value activatable)" = "(['org.freedesktop.DBus'],)" ] || fail "the bus can activate: $(value activatable)"
[ "$(value secrets)" = "(true,)" ] || fail "--keyring gave no Secret Service: $(value secrets)"
servers=$(value server)
[ "$(wc -w <<<"$servers")" -ge 3 ] || fail "expected the bus, the keyring and Xvfb among: $servers"
for pid in $servers; do
    kill -0 "$pid" 2>/dev/null && fail "process $pid of the run is still alive: $(ps -o cmd= -p "$pid")"
done
[ -n "$home" ] && [ -e "$(dirname "$home")" ] && fail "the temporary folder $(dirname "$home") is left"

# Without --keyring nothing owns the Secret Service; with --no-bus there is no bus at all.
secrets=$(bash "$private_bus" --home -- gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets)
[ "$secrets" = "(false,)" ] || fail "a Secret Service without --keyring: $secrets"
bash "$private_bus" --no-bus -- gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId >/dev/null 2>&1 &&
    fail "--no-bus still reached a bus"

[ "$failures" -eq 0 ] && echo "private-bus: all checks passed"
exit $((failures > 0))
