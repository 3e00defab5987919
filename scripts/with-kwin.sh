#!/usr/bin/env bash
# Runs a command inside KWin (KDE Plasma's compositor, Wayland), nested as a 1280x720 window on an
# Xvfb of its own that it fills, with software compositing, a runtime folder and a session bus of
# its own; exits with the command's status. The command gets KWin's WAYLAND_DISPLAY and, in
# LUMOTALK_KWIN_HOST_DISPLAY, the Xvfb: a screenshot of its root window is what KWin composited,
# and its pointer is KWin's pointer (KWin's window lies at 0,0, so the places are the same, times
# the scale). LUMOTALK_KWIN_SCALE (default 1, fractions allowed) is the output's scale: the Xvfb
# and KWin's window are that many times 1280x720 (LUMOTALK_KWIN_SIZE), the output stays 1280x720
# logical pixels. LUMOTALK_KWIN_XWAYLAND=1 also starts KWin's XWayland, whose DISPLAY the command
# gets.
# Debian's kwin_wayland carries a file capability (CAP_SYS_RESOURCE, for its real-time scheduling)
# that a container may not grant, and then it cannot be started at all: a copy without it runs.
#
#   bash scripts/with-kwin.sh COMMAND [ARGUMENT...]
set -euo pipefail
runtime=$(mktemp -d /tmp/lumotalk-kwin.XXXXXX)
chmod 700 "$runtime"
XVFB_PID=""
trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$runtime"' EXIT
cp /usr/bin/kwin_wayland "$runtime/kwin_wayland"

# Xvfb picks a free display and names it once it takes connections.
scale=${LUMOTALK_KWIN_SCALE:-1}
size=${LUMOTALK_KWIN_SIZE:-1280x720}
width=${size%x*}
height=${size#*x}
pixels=$(awk -v s="$scale" -v w="$width" -v h="$height" 'BEGIN { printf "%dx%d", w * s + 0.5, h * s + 0.5 }')
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 "${pixels}x24" -nolisten tcp 2>/dev/null; }
host=""
read -r -t 30 host <&"${XVFB[0]}" || true
[ -n "$host" ] || { echo "Xvfb did not start" >&2; exit 1; }
host=":$host"

# KWin starts one program once it runs, and ends when that program does; it does not pass the
# program's output on, so that goes through a file.
{
    echo '#!/usr/bin/env bash'
    printf 'export LUMOTALK_KWIN_HOST_DISPLAY=%q\n' "$host"
    printf '%q ' "$@"
    printf '>%q 2>&1\necho $? >%q\n' "$runtime/output" "$runtime/status"
} >"$runtime/command"
chmod +x "$runtime/command"
export XDG_RUNTIME_DIR=$runtime
unset DISPLAY WAYLAND_DISPLAY
# KWIN_COMPOSE=Q: its software compositor (its OpenGL one gets no EGL images of X pixmaps on Xvfb).
KWIN_COMPOSE=Q dbus-run-session -- "$runtime/kwin_wayland" --x11-display "$host" --no-lockscreen \
    --no-global-shortcuts ${LUMOTALK_KWIN_XWAYLAND:+--xwayland} --width "$width" --height "$height" \
    --scale "$scale" --socket lumotalk-kwin \
    --exit-with-session "$runtime/command" 2>"$runtime/kwin.log" || true
cat "$runtime/output" 2>/dev/null || true
[ -s "$runtime/status" ] || { echo "KWin ended before the command did:" >&2; tail -20 "$runtime/kwin.log" >&2; exit 1; }
exit "$(cat "$runtime/status")"
