#!/usr/bin/env bash
# The overlay's CPU cost on a real X server (a private Xvfb with openbox), without and with picom:
# chat messages flow through skypesim at 5 and at 50 per second for SECONDS with lumotalk's overlay
# on; the CPU time of lumotalk, of the X server and of the compositor over that time, in % of one
# core. Then, in the same run and on the same X server, the same for the plain design (one label per
# comment, never dropped) as a real window. Also: lumotalk with the overlay open and nothing flying,
# and what reshaping the window costs the X server per tick, to the rectangles or to the drawn text.
#
#   bash scripts/bench-overlay-x.sh [SECONDS]     (default 30; LUMOTALK_BUILD_DIR, default build)
#
# LUMOTALK_BASELINE=path/to/lumotalk also measures another build (row "before") in the same run;
# LUMOTALK_BENCH_STEPS=1 also measures this build with the overlay off (row "off": what the
# messages cost without it) and with the comments painted by the widget (row "widget": frames at
# the screen's pace, pixels sent every frame) to tell the steps apart.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bin="${LUMOTALK_BUILD_DIR:-build}/bin"
for program in lumotalk skypesim overlay_x; do
    [ -x "$bin/$program" ] || { echo "build first: bash scripts/build.sh ($program missing)" >&2; exit 1; }
done

if [ -z "${LUMOTALK_BENCH_ON_BUS:-}" ]; then
    export LUMOTALK_BENCH_ON_BUS=1
    exec dbus-run-session -- bash "$0" "$@"
fi

pids=()
unset DISPLAY # always a private X server, so its CPU time is ours alone
source scripts/xdisplay.sh
start_xdisplay
xserver=$XVFB_PID
pids+=("$xserver")
trap 'for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done' EXIT
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1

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

compositor=""
start_compositor() {
    picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
    compositor=$!
    pids+=("$compositor")
    sleep 2
}
stop_compositor() {
    kill "$compositor" 2>/dev/null || true
    wait "$compositor" 2>/dev/null || true
    compositor=""
    sleep 1
}

variants=()
[ -n "${LUMOTALK_BASELINE:-}" ] && variants+=("before=$LUMOTALK_BASELINE")
[ -n "${LUMOTALK_BENCH_STEPS:-}" ] && variants+=("off=$bin/lumotalk" "widget=$bin/lumotalk")
variants+=("overlay=$bin/lumotalk")

printf '%-9s %-6s %-10s %10s %10s %11s %8s\n' compositor rate window program% xserver% compositor% total%
row() { # compositor rate window program-ticks x-ticks comp-ticks span
    local p x c
    p=$(pct "$4" "$7")
    x=$(pct "$5" "$7")
    c=$(pct "$6" "$7")
    printf '%-9s %-6s %-10s %10s %10s %11s %8s\n' "$1" "$2" "$3" "$p" "$x" "$c" \
        "$(awk -v a="$p" -v b="$x" -v c="$c" 'BEGIN { printf "%.1f", a + b + c }')"
}

for mode in none picom; do
    [ "$mode" = picom ] && start_compositor

    for variant in "${variants[@]}"; do
        name=${variant%%=*}
        program=${variant#*=}
        drawing=""
        if [ "$name" = widget ]; then drawing=widget; fi
        "$bin/skypesim" --headless >/dev/null 2>&1 &
        sim=$!
        pids+=("$sim")
        wait_for bash -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:com.Skype.API | grep -q 'boolean true'"
        LUMOTALK_OVERLAY_DRAWING=$drawing "$program" >/dev/null 2>&1 &
        lumotalk=$!
        pids+=("$lumotalk")
        wait_for xdotool search --name '^Lumotalk2$'
        sleep 2 # attached
        window=$(xdotool search --name '^Lumotalk2$' | head -1)
        # The "Lumotalk" box is the tool bar's first control; "off" leaves it: the messages' cost
        # without the overlay (the bus, the main window's log).
        if [ "$name" != off ]; then
            xdotool mousemove --window "$window" 20 14 click 1
            wait_for xdotool search --name '^Lumotalk overlay$' || { echo "the overlay did not open" >&2; exit 1; }
        fi
        sleep 1

        l0=$(cpu "$lumotalk")
        x0=$(cpu "$xserver")
        c0=$(cpu "$compositor")
        sleep 10
        row "$mode" idle "$name" $(($(cpu "$lumotalk") - l0)) $(($(cpu "$xserver") - x0)) \
            $(($(cpu "$compositor") - c0)) 10

        for rate in 5 50; do
            l0=$(cpu "$lumotalk")
            x0=$(cpu "$xserver")
            c0=$(cpu "$compositor")
            "$bin/overlay_x" feed "$rate" "$seconds" >/dev/null
            row "$mode" "$rate/s" "$name" $(($(cpu "$lumotalk") - l0)) $(($(cpu "$xserver") - x0)) \
                $(($(cpu "$compositor") - c0)) "$seconds"
            sleep 3 # the last comments leave
        done
        kill "$lumotalk" "$sim"
        wait "$lumotalk" "$sim" 2>/dev/null || true
        sleep 1
    done

    for rate in 5 50; do
        x0=$(cpu "$xserver")
        c0=$(cpu "$compositor")
        "$bin/overlay_x" labels "$rate" "$seconds" >"/tmp/overlay_x_labels.$$" &
        labels=$!
        wait "$labels"
        g=$(awk -v hz="$hz" -F'[= ]' '{ printf "%d", $2 * hz }' "/tmp/overlay_x_labels.$$")
        ticks=$(awk -F'[= ]' '{ print $6 }' "/tmp/overlay_x_labels.$$")
        rm -f "/tmp/overlay_x_labels.$$"
        row "$mode" "$rate/s" labels "$g" $(($(cpu "$xserver") - x0)) $(($(cpu "$compositor") - c0)) "$seconds"
        echo "          (the label window managed $ticks of its 100 ticks a second)"
    done

    [ "$mode" = picom ] && stop_compositor
done

echo
echo "Reshaping at 50 comments per second without a compositor (10 s after 3 s of stream):"
for style in rects pixels; do
    "$bin/overlay_x" shape "$style" 50 10 "$xserver" 2>/dev/null
done
