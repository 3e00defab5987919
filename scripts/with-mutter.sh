#!/usr/bin/env bash
# Runs a command inside a headless mutter (GNOME's compositor, Wayland with XWayland), on a
# runtime folder and session bus of its own; exits with the command's status. The command gets
# mutter's DISPLAY, XAUTHORITY and WAYLAND_DISPLAY.
#
#   bash scripts/with-mutter.sh COMMAND [ARGUMENT...]
set -euo pipefail
runtime=$(mktemp -d /tmp/lumotalk-mutter.XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime STATUS_FILE=$runtime/status
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- mutter --wayland --headless --virtual-monitor 1280x720 -- \
    bash -c '"$@"; echo $? >"$STATUS_FILE"' command "$@" 2> >(grep -v -e '^libmutter-Message' -e 'Window manager warning' >&2)
[ -s "$STATUS_FILE" ] || { echo "mutter ended before the command did" >&2; exit 1; }
exit "$(cat "$STATUS_FILE")"
