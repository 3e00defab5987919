#!/usr/bin/env bash
# The overlay's CPU cost on sway (headless, software rendering): chat messages flow through skypesim
# at 5 per second for SECONDS with lumotalk's overlay on, once as a layer surface of sway's (the
# way it opens in a Wayland session) and once as the X11 overlay window through XWayland (the way
# it opened before, taking every click); the CPU time of lumotalk, sway and Xwayland over that
# time, in % of one core; and lumotalk with the overlay open and nothing flying. Run as root: sway
# runs as an unprivileged user of its own, and so does everything on its displays (XWayland lets
# only sway's user in).
#
#   bash scripts/bench-overlay-wayland.sh [SECONDS]     (default 30; LUMOTALK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bin="$(realpath "${LUMOTALK_BUILD_DIR:-build}/bin")"
user=lumotalk-wayland

if [ "${1:-}" != --inner ]; then
    for program in lumotalk skypesim overlay_x; do
        [ -x "$bin/$program" ] || { echo "build first with -DLUMOTALK_BENCH=ON ($program missing)" >&2; exit 1; }
    done
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    runtime=$(mktemp -d /tmp/lumotalk-bench-sway.XXXXXX)
    chown "$user" "$runtime"
    chmod 700 "$runtime"
    printf 'output HEADLESS-1 resolution 1920x1080\ndefault_border none\nxwayland enable\n' >"$runtime/config"
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
        WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -V -c "$runtime/config" >"$runtime/log" 2>&1 &
    starter=$!
    trap 'kill $(pgrep -u "$user" -x sway) 2>/dev/null || true; wait $starter 2>/dev/null || true; rm -rf "$runtime"' EXIT
    for _ in $(seq 1 100); do grep -q "Running compositor on wayland display" "$runtime/log" && break; sleep 0.1; done
    sway=$(pgrep -u "$user" -x sway)
    # Xwayland listens on the first free display; it starts when the first X client connects.
    display=$(ls -l /tmp/.X11-unix | awk -v u="$user" '$3 == u { sub("^X", "", $NF); print ":" $NF; exit }')
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
        WAYLAND_DISPLAY="$runtime/wayland-1" DISPLAY="$display" SWAY_PID="$sway" LUMOTALK_BIN="$bin" \
        dbus-run-session -- bash "$0" --inner "$seconds"
    exit
fi

seconds=${2:-30}
bin=$LUMOTALK_BIN
hz=$(getconf CLK_TCK)
cpu() { # clock ticks of user + system time of a process, 0 when there is none
    [ -n "${1:-}" ] && [ -r "/proc/$1/stat" ] || { echo 0; return; }
    sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}
pct() { awk -v d="$1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.1f", 100 * d / hz / s }'; }
wait_for() { # command... : up to 10 s
    for _ in $(seq 1 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
printf '%-14s %-6s %10s %8s %10s %8s\n' overlay rate lumotalk% sway% xwayland% total%
row() { # overlay rate lumotalk-ticks sway-ticks xwayland-ticks span
    local l s x
    l=$(pct "$3" "$6")
    s=$(pct "$4" "$6")
    x=$(pct "$5" "$6")
    printf '%-14s %-6s %10s %8s %10s %8s\n' "$1" "$2" "$l" "$s" "$x" \
        "$(awk -v a="$l" -v b="$s" -v c="$x" 'BEGIN { printf "%.1f", a + b + c }')"
}

"$bin/skypesim" --headless >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
wait_for bash -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:com.Skype.API | grep -q 'boolean true'"

for mode in layer-surface xwayland; do
    if [ "$mode" = layer-surface ]; then
        "$bin/lumotalk" >/dev/null 2>&1 &
    else
        env -u WAYLAND_DISPLAY "$bin/lumotalk" >/dev/null 2>&1 & # the X11 overlay window, as before
    fi
    lumotalk=$!
    wait_for xdotool search --name '^Lumotalk2$'
    sleep 2 # attached
    xwayland=$(pgrep -x Xwayland | head -1)
    window=$(xdotool search --name '^Lumotalk2$' | head -1)
    xdotool mousemove --window "$window" 20 14 click 1 # the "Lumotalk" box
    sleep 2
    l0=$(cpu "$lumotalk")
    s0=$(cpu "$SWAY_PID")
    x0=$(cpu "$xwayland")
    sleep 10
    row "$mode" idle $(($(cpu "$lumotalk") - l0)) $(($(cpu "$SWAY_PID") - s0)) $(($(cpu "$xwayland") - x0)) 10
    l0=$(cpu "$lumotalk")
    s0=$(cpu "$SWAY_PID")
    x0=$(cpu "$xwayland")
    "$bin/overlay_x" feed 5 "$seconds" >/dev/null
    row "$mode" 5/s $(($(cpu "$lumotalk") - l0)) $(($(cpu "$SWAY_PID") - s0)) $(($(cpu "$xwayland") - x0)) "$seconds"
    [ "$mode" = layer-surface ] && grim /tmp/overlay-sway-lumotalk.png 2>/dev/null || true
    kill "$lumotalk"
    wait "$lumotalk" 2>/dev/null || true
    sleep 3
done
