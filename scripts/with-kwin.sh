#!/usr/bin/env bash
# Runs a command inside a virtual KWin (KDE Plasma's compositor, Wayland), on a runtime folder and
# session bus of its own; exits with the command's status. The command gets KWin's WAYLAND_DISPLAY.
# Debian's kwin_wayland carries a file capability (CAP_SYS_RESOURCE, for its real-time scheduling)
# that a container may not grant, and then it cannot be started at all: a copy without it runs.
#
#   bash scripts/with-kwin.sh COMMAND [ARGUMENT...]
set -euo pipefail
runtime=$(mktemp -d /tmp/lumotalk-kwin.XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
cp /usr/bin/kwin_wayland "$runtime/kwin_wayland"
# KWin starts one program once it runs, and ends when that program does; it does not pass the
# program's output on, so that goes through a file.
{
    echo '#!/usr/bin/env bash'
    printf '%q ' "$@"
    printf '>%q 2>&1\necho $? >%q\n' "$runtime/output" "$runtime/status"
} >"$runtime/command"
chmod +x "$runtime/command"
export XDG_RUNTIME_DIR=$runtime
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- "$runtime/kwin_wayland" --virtual --no-lockscreen --no-global-shortcuts \
    --width 1280 --height 720 --socket lumotalk-kwin --exit-with-session "$runtime/command" \
    2>"$runtime/kwin.log" || true
cat "$runtime/output" 2>/dev/null || true
[ -s "$runtime/status" ] || { echo "KWin ended before the command did:" >&2; tail -20 "$runtime/kwin.log" >&2; exit 1; }
exit "$(cat "$runtime/status")"
