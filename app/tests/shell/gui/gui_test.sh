#!/usr/bin/env bash
# Runs one gui test program under its own Xvfb and private session bus, with HOME and the XDG
# folders in a temporary directory (scripts/private-bus, which stops both servers by their ids).
# Usage: gui_test.sh <program> <args...>
set -euo pipefail
export GDK_BACKEND=x11
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/private-bus" --home --xvfb -- "$@"
