#!/usr/bin/env bash
# The soak of real processes: skypesim and lumotalk on a private session bus and a private X
# display, a random history driven through the simulator's control interface, then the
# invariants checked from the simulator's state (docs/soak.md).
#
#   scripts/soak.sh [minutes]          default 2; SOAK_SEED=<n> replays a history
#   SOAK_BUILD=<dir>                   the build to take the programs from (default: build)
#   SOAK_SETTLE=<seconds>              least time to settle after the actions (default 75)
#   SOAK_KEEP=1                        keep the work folder (logs, lumotalk's data) even on success
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-2}
build=${SOAK_BUILD:-$root/build}
settle=${SOAK_SETTLE:-75}
seed=${SOAK_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}

for program in lumotalk skypesim soakdriver; do
    if [ ! -x "$build/bin/$program" ]; then
        echo "soak: $build/bin/$program is missing; build it first:" >&2
        echo "  cmake --build $build --target lumotalk skypesim soakdriver" >&2
        exit 2
    fi
done
for tool in dbus-run-session Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is needed (scripts/deps.sh)" >&2; exit 2; }
done

# A private session bus: nothing here meets the desktop's client or another run's simulator.
if [ -z "${LUMOTALK_SOAK_BUS:-}" ]; then
    export LUMOTALK_SOAK_BUS=1 SOAK_SEED=$seed
    exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumotalk-soak.XXXXXX")
# Lumotalk's settings and the add's record stay in the work folder, whoever runs this (root in CI).
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

pids=()
finish() {
    local status=$?
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -eq 0 ] && [ -z "${SOAK_KEEP:-}" ]; then
        rm -rf "$work"
    else
        echo "soak: logs and lumotalk's data kept in $work"
    fi
    exit "$status"
}
trap finish EXIT

# A private X display: the server picks a free number and writes it once it accepts clients.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 150); do
    grep -q . "$work/display" 2>/dev/null && break
    sleep 0.1
done
grep -q . "$work/display" || { echo "soak: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(head -1 "$work/display")"

"$build/bin/skypesim" --headless --world "$root/tests/soak/world.json" >"$work/skypesim.log" 2>&1 &
skypesim=$!
pids=("$skypesim" "${pids[@]}")
gdbus wait --session --timeout 15 com.Skype.API >/dev/null || { echo "soak: skypesim did not start" >&2; exit 2; }

"$build/bin/lumotalk" >"$work/lumotalk.log" 2>&1 &
lumotalk=$!
pids=("$lumotalk" "${pids[@]}") # ended first, while the client is still there

# "Use Remote_Reboot" has no setting outside the window: it is ticked as a user would, by a click
# (the box sits at x 335..461, y 2..25 of the main window's tool bar). The driver checks it took.
reboot=()
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$lumotalk" --name '^Lumotalk2$' 2>/dev/null |
    head -1) || true
if [ -n "$window" ]; then
    xdotool mousemove --window "$window" 345 13 click 1
    reboot=(--remote-reboot)
else
    echo "soak: Lumotalk's window did not show; /remote_reboot is left out" >&2
fi

status=0
"$build/bin/soakdriver" --seed "$seed" --minutes "$minutes" --settle-seconds "$settle" \
    --lumotalk-pid "$lumotalk" --skypesim-pid "$skypesim" \
    --record "$XDG_DATA_HOME/Lumotalk/add-in-progress.json" "${reboot[@]}" |
    tee "$work/history.log" || status=$?
# Lumotalk's own log, as its window shows it at the end (with any box it opened).
if command -v import >/dev/null; then
    import -window root "$work/screen-at-end.png" 2>/dev/null || true
fi
exit "$status"
