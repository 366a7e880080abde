#!/usr/bin/env bash
# Runs a command inside dbus-run-session on a private bus that can activate no service, so nothing
# (a keyring, the accessibility bus, a portal) is started on it with the real HOME, and the
# program finds no Secret Service: its session stays in the test's state.json.
#
#   private-bus.sh COMMAND [ARGS...]
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/qv-gui-bus.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
status=0
dbus-run-session --config-file="$dir/bus.conf" -- "$@" || status=$?
exit "$status"
