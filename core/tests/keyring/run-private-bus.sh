#!/usr/bin/env bash
# Runs the keyring test binary on a private session bus, never on the user's own bus or keyring.
#
#   run-private-bus.sh keyring <binary>   a fresh gnome-keyring, unlocked, on a dbus-run-session bus
#   run-private-bus.sh none <binary>      a bus that cannot start any service, so no Secret Service
#
# HOME and the XDG folders point at a fresh temporary folder, removed on every exit. DISPLAY and
# WAYLAND_DISPLAY are unset: with them, a missing or locked keyring opens a prompt and the test
# blocks on it. The binary reads its mode from QV_KEYRING_MODE.
set -euo pipefail

usage() { echo "usage: $0 keyring|none <test-binary> [test arguments...]" >&2; exit 2; }

# Inside dbus-run-session (mode keyring): start the keyring daemon on this bus, wait until it owns
# the Secret Service name, check that its default collection exists and is unlocked, run the
# binary, stop the daemon by its process id.
inside_keyring_bus() {
    local binary=$1; shift
    local password=quorvantile-test
    # --foreground keeps the daemon our own child, so $! is its process id.
    printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$QV_BUS_ROOT/keyring.log" 2>&1 &
    echo $! >"$QV_BUS_ROOT/keyring.pid"
    local keyring_pid=$!

    local tries=0
    until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
            grep -q true; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
            echo "gnome-keyring-daemon did not come up on the private bus:" >&2
            cat "$QV_BUS_ROOT/keyring.log" >&2
            return 1
        fi
        sleep 0.1
    done

    local default_path locked
    default_path=$(gdbus call --session --dest org.freedesktop.secrets \
        --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.ReadAlias default | sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
    if [ -z "$default_path" ] || [ "$default_path" = "/" ]; then
        echo "the private keyring has no default collection" >&2
        return 1
    fi
    locked=$(gdbus call --session --dest org.freedesktop.secrets --object-path "$default_path" \
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked)
    case "$locked" in
        *false*) ;;
        *) echo "the private keyring's default collection $default_path is locked: $locked" >&2; return 1 ;;
    esac

    local rc=0
    "$binary" "$@" || rc=$?
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
    rm -f "$QV_BUS_ROOT/keyring.pid"
    return "$rc"
}

if [ "${1:-}" = "--inside-keyring-bus" ]; then
    shift
    inside_keyring_bus "$@"
    exit $?
fi

[ $# -ge 2 ] || usage
mode=$1
binary=$2
shift 2
case "$mode" in keyring|none) ;; *) usage ;; esac

root=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring-bus.XXXXXX")
bus_pid=""
cleanup() {
    local pid
    if [ -f "$root/keyring.pid" ]; then
        pid=$(cat "$root/keyring.pid")
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    fi
    if [ -n "$bus_pid" ]; then
        kill "$bus_pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export QV_BUS_ROOT=$root
export HOME=$root/home
export XDG_DATA_HOME=$root/data
export XDG_CONFIG_HOME=$root/config
export XDG_CACHE_HOME=$root/cache
export XDG_RUNTIME_DIR=$root/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SECRET_SERVICE_BUS_NAME GNOME_KEYRING_CONTROL
export QV_KEYRING_MODE=$mode

case "$mode" in
keyring)
    dbus-run-session -- bash "$0" --inside-keyring-bus "$binary" "$@"
    ;;
none)
    # A session bus with no service directories: nothing can be activated on it, so a request
    # for org.freedesktop.secrets fails at once instead of starting a keyring.
    cat >"$root/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$root/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    {
        read -r address
        read -r bus_pid
    } < <(dbus-daemon --config-file="$root/bus.conf" --fork --print-address=1 --print-pid=1)
    if [ -z "${address:-}" ] || [ -z "${bus_pid:-}" ]; then
        echo "the private bus did not start" >&2
        exit 1
    fi
    export DBUS_SESSION_BUS_ADDRESS=$address
    "$binary" "$@"
    ;;
esac
