#!/usr/bin/env bash
# Runs a tray test binary away from the user's own desktop:
#
#   run-private-bus.sh bus <binary> [args]     on a fresh private bus (scripts/private-bus), no display
#   run-private-bus.sh nobus <binary> [args]   with no session bus at all, on a private Xvfb
#
# HOME and the XDG folders point at a fresh temporary folder, removed on every exit; the X server
# is stopped by its process id.
set -euo pipefail

usage() { echo "usage: $0 bus|nobus <test-binary> [test arguments...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
mode=$1
binary=$2
shift 2
case "$mode" in bus|nobus) ;; *) usage ;; esac

root=$(mktemp -d "${TMPDIR:-/tmp}/qv-tray-test.XXXXXX")
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME=$root/home
export XDG_DATA_HOME=$root/data
export XDG_CONFIG_HOME=$root/config
export XDG_CACHE_HOME=$root/cache
export XDG_RUNTIME_DIR=$root/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# GTK's accessibility bridge and settings would look for a bus of their own.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

case "$mode" in
bus)
    # A bus that starts no service: only the test and its watcher live on it.
    bash "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/private-bus" "$binary" "$@"
    ;;
nobus)
    # An address where nothing listens: GLib finds no session bus and does not start one.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-bus-here"
    # Xvfb picks a free display itself and writes its number to fd 3.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
    xvfb_pid=$!
    tries=0
    until [ -s "$root/display" ]; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$root/xvfb.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$root/display")"
    "$binary" "$@"
    ;;
esac
