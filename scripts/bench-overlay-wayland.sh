#!/usr/bin/env bash
# The overlay's cost on sway (headless, software rendering): chat messages flow through skypesim at
# 5 and at 50 per second for SECONDS each with lumotalk's overlay on, once with each comment on a
# subsurface of its own (the overlay's drawing), once painted into the layer surface's buffers
# (its fallback, LUMOTALK_OVERLAY_DRAWING=painted) and once as an X11 window through XWayland
# (lumotalk without WAYLAND_DISPLAY, the way the overlay opened before the layer surface), side by
# side in the same run; first on a 1920x1080 output at scale 1, then on a 3840x2160 output at
# scale 2. Measured: the CPU time of lumotalk, sway and Xwayland over that time, in % of one core
# (and first the compositor's with none of our programs running, its own idle);
# lumotalk's resident memory with the overlay open and nothing flying (idle) and the most it
# reached while comments flew, sampled every 0.2 s; and sway's, whose share of the pictures'
# memory it maps. Then, on sway, what it repaints: 10 s more at each rate with outputdamagelog
# reading sway's screen copy damage (apart from the CPU figures, since each copy costs sway a
# whole-screen read): frames a second, the mean area repainted per frame in % of the output, and
# the frames that repainted at least 90 % of it. Run as root: sway runs as an unprivileged user of
# its own, and so does everything on its displays (XWayland lets only sway's user in).
#
# LUMOTALK_BENCH_COMPOSITOR=kwin measures in KWin instead (scripts/with-kwin.sh, nested on an Xvfb
# with its software compositor and its XWayland, everything as root), at 1920x1080 logical pixels
# times the scale; there "compositor" is kwin_wayland, which also draws into its X window.
#
#   bash scripts/bench-overlay-wayland.sh [SECONDS]     (default 30; LUMOTALK_BUILD_DIR, default build;
#                                                        LUMOTALK_BENCH_SCALES, default "1 2";
#                                                        LUMOTALK_BENCH_DRAWINGS, default "subsurfaces painted x11";
#                                                        LUMOTALK_BENCH_COMPOSITOR, default sway;
#                                                        LUMOTALK_BENCH_RUNS, default 1)
#
# With LUMOTALK_BENCH_RUNS=N the whole benchmark runs N times, each run printed as it ends, and then
# each case's median of the N (its CPU and memory figures each on their own). Runs of the same case
# differ, in KWin by a fifth and more, so a ratio near a goal is judged on medians.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bin="$(realpath "${LUMOTALK_BUILD_DIR:-build}/bin")"
user=lumotalk-wayland
runs=${LUMOTALK_BENCH_RUNS:-1}

if [ "${1:-}" != --inner ] && [ "$runs" -gt 1 ]; then
    all=$(mktemp)
    trap 'rm -f "$all"' EXIT
    for run in $(seq 1 "$runs"); do
        echo "run $run of $runs"
        LUMOTALK_BENCH_RUNS=1 bash "$0" "$seconds" | tee -a "$all"
    done
    echo "median of $runs runs"
    awk '
        function median(list,    n, v, i, j, t) {
            n = split(list, v, " ")
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n % 2 ? v[(n + 1) / 2] : sprintf("%.2f", (v[n / 2] + v[n / 2 + 1]) / 2)
        }
        $1 == "drawing" { if (!header) header = $0; next }
        NF == 10 && $4 ~ /^[0-9.]+$/ {
            key = $1 " " $2 " " $3
            if (!(key in seen)) { seen[key] = 1; order[++cases] = key }
            for (c = 4; c <= 10; c++) values[key, c] = values[key, c] " " $c
        }
        END {
            print header
            for (i = 1; i <= cases; i++) {
                split(order[i], k, " ")
                printf "%-12s %-5s %-6s %9s %11s %9s %7s %9s %9s %14s\n", k[1], k[2], k[3],
                    median(values[order[i], 4]), median(values[order[i], 5]), median(values[order[i], 6]),
                    median(values[order[i], 7]), median(values[order[i], 8]), median(values[order[i], 9]),
                    median(values[order[i], 10])
            }
        }' "$all"
    exit
fi

if [ "${1:-}" != --inner ]; then
    for program in lumotalk skypesim overlay_x outputdamagelog; do
        [ -x "$bin/$program" ] || { echo "build first with -DLUMOTALK_BENCH=ON ($program missing)" >&2; exit 1; }
    done
    printf '%-12s %-5s %-6s %9s %11s %9s %7s %9s %9s %14s\n' drawing scale rate lumotalk% compositor% \
        xwayland% total% "RSS MB" "+RSS MB" "compositor +MB"
    if [ "${LUMOTALK_BENCH_COMPOSITOR:-sway}" = kwin ]; then
        for scale in ${LUMOTALK_BENCH_SCALES:-1 2}; do
            home=$(mktemp -d /tmp/lumotalk-bench-kwin.XXXXXX)
            LUMOTALK_KWIN_SCALE=$scale LUMOTALK_KWIN_SIZE=1920x1080 LUMOTALK_KWIN_XWAYLAND=1 \
                bash scripts/with-kwin.sh env HOME="$home" LUMOTALK_BIN="$bin" SCALE="$scale" COMPOSITOR=kwin \
                DRAWINGS="${LUMOTALK_BENCH_DRAWINGS:-subsurfaces painted x11}" dbus-run-session -- \
                bash "$PWD/scripts/bench-overlay-wayland.sh" --inner "$seconds" | grep -v '^drawing'
            rm -rf "$home"
        done
        exit
    fi
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    for scale in ${LUMOTALK_BENCH_SCALES:-1 2}; do
        runtime=$(mktemp -d /tmp/lumotalk-bench-sway.XXXXXX)
        chown "$user" "$runtime"
        chmod 700 "$runtime"
        # sway names its XWayland display to what its configuration starts.
        printf 'output HEADLESS-1 resolution %dx%d scale %d\ndefault_border none\nxwayland enable\n' \
            $((1920 * scale)) $((1080 * scale)) "$scale" >"$runtime/config"
        printf 'exec sh -c '"'"'echo "$DISPLAY" >%s/display.tmp; mv %s/display.tmp %s/display'"'"'\n' \
            "$runtime" "$runtime" "$runtime" >>"$runtime/config"
        runuser -u "$user" -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
            WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -V -c "$runtime/config" >"$runtime/log" 2>&1 &
        starter=$!
        # Only this run's sway: others (tests, another run) may run as the same user.
        trap 'kill $(pgrep -P $starter -x sway) 2>/dev/null || true; wait $starter 2>/dev/null || true; rm -rf "$runtime"' EXIT
        for _ in $(seq 1 100); do [ -s "$runtime/display" ] && break; sleep 0.1; done
        sway=$(pgrep -P "$starter" -x sway)
        display=$(cat "$runtime/display")
        runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
            WAYLAND_DISPLAY="$runtime/wayland-1" DISPLAY="$display" COMPOSITOR_PID="$sway" LUMOTALK_BIN="$bin" \
            SCALE="$scale" DRAWINGS="${LUMOTALK_BENCH_DRAWINGS:-subsurfaces painted x11}" dbus-run-session -- bash "$0" --inner "$seconds"
        [ "$scale" = 2 ] && cp "$runtime/shot.png" /tmp/overlay-sway-lumotalk-scale2.png 2>/dev/null || true
        [ "$scale" = 1 ] && cp "$runtime/shot.png" /tmp/overlay-sway-lumotalk.png 2>/dev/null || true
        kill "$sway" 2>/dev/null || true
        wait "$starter" 2>/dev/null || true
        rm -rf "$runtime"
        trap - EXIT
    done
    exit
fi

seconds=${2:-30}
bin=$LUMOTALK_BIN
if [ "${COMPOSITOR:-sway}" = kwin ]; then # the kwin_wayland this runs in
    COMPOSITOR_PID=$$
    while [ "$COMPOSITOR_PID" -gt 1 ] && [ "$(cat "/proc/$COMPOSITOR_PID/comm")" != kwin_wayland ]; do
        COMPOSITOR_PID=$(awk '{ print $4 }' "/proc/$COMPOSITOR_PID/stat")
    done
    xwayland_of() { pgrep -P "$COMPOSITOR_PID" -x Xwayland | head -1; }
else
    xwayland_of() { pgrep -u "$(id -u)" -f "^Xwayland $DISPLAY " | head -1; }
fi
hz=$(getconf CLK_TCK)
cpu() { # clock ticks of user + system time of a process, 0 when there is none
    [ -n "${1:-}" ] && [ -r "/proc/$1/stat" ] || { echo 0; return; }
    sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}
rss() { # resident memory of a process in kB
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}
pct() { awk -v d="$1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.1f", 100 * d / hz / s }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
wait_for() { # command... : up to 10 s
    for _ in $(seq 1 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
row() { # drawing rate lumotalk-ticks compositor-ticks xwayland-ticks span rss-kB more-rss-kB compositor-more-kB
    local l s x
    l=$(pct "$3" "$6")
    s=$(pct "$4" "$6")
    x=$(pct "$5" "$6")
    printf '%-12s %-5s %-6s %9s %11s %9s %7s %9s %9s %14s\n' "$1" "$SCALE" "$2" "$l" "$s" "$x" \
        "$(awk -v a="$l" -v b="$s" -v c="$x" 'BEGIN { printf "%.1f", a + b + c }')" "$(mb "$7")" "$(mb "$8")" \
        "$(mb "$9")"
}
# Feeds RATE messages a second for SECONDS while sampling the largest resident memory of lumotalk
# and the compositor; prints both in kB.
feed() {
    "$bin/overlay_x" feed "$1" "$seconds" >/dev/null &
    local feeder=$! most=0 most_compositor=0 now
    while kill -0 "$feeder" 2>/dev/null; do
        now=$(rss "$lumotalk")
        [ "$now" -gt "$most" ] && most=$now
        now=$(rss "$COMPOSITOR_PID")
        [ "$now" -gt "$most_compositor" ] && most_compositor=$now
        sleep 0.2
    done
    wait "$feeder"
    echo "$most $most_compositor"
}

# The compositor with none of our programs on it: what it takes idle whatever its clients do.
x=$(xwayland_of || true)
s0=$(cpu "$COMPOSITOR_PID")
x0=$(cpu "$x")
sleep 10
row "(nothing)" idle 0 $(($(cpu "$COMPOSITOR_PID") - s0)) $(($(cpu "$x") - x0)) 10 0 0 0

"$bin/skypesim" --headless >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
wait_for bash -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:com.Skype.API | grep -q 'boolean true'"

# What the compositor repaints while RATE messages a second fly, for 10 s (sway's screen copy).
damage() {
    "$bin/overlay_x" feed "$1" 10 >/dev/null &
    local feeder=$!
    printf '%-12s %-5s %-6s damage: %s\n' "$drawing" "$SCALE" "$1/s" \
        "$("$bin/outputdamagelog" 10 | awk '{ split($1, f, "="); printf "%.0f frames/s, ", f[2] / 10; print $2, $3, $4 }')"
    wait "$feeder"
}

for drawing in $DRAWINGS; do
    case $drawing in
    subsurfaces) "$bin/lumotalk" >/dev/null 2>&1 & ;;
    painted) LUMOTALK_OVERLAY_DRAWING=painted "$bin/lumotalk" >/dev/null 2>&1 & ;;
    x11) env -u WAYLAND_DISPLAY "$bin/lumotalk" >/dev/null 2>&1 & ;;
    esac
    lumotalk=$!
    wait_for xdotool search --name '^Lumotalk2$'
    sleep 2 # attached
    xwayland=$(xwayland_of)
    window=$(xdotool search --name '^Lumotalk2$' | head -1)
    xdotool mousemove --window "$window" 20 14 click 1 # the "Lumotalk" box
    sleep 2
    l0=$(cpu "$lumotalk")
    s0=$(cpu "$COMPOSITOR_PID")
    x0=$(cpu "$xwayland")
    sleep 10
    idle=$(rss "$lumotalk")
    idle_compositor=$(rss "$COMPOSITOR_PID")
    row "$drawing" idle $(($(cpu "$lumotalk") - l0)) $(($(cpu "$COMPOSITOR_PID") - s0)) $(($(cpu "$xwayland") - x0)) 10 \
        "$idle" 0 0
    for rate in 5 50; do
        l0=$(cpu "$lumotalk")
        s0=$(cpu "$COMPOSITOR_PID")
        x0=$(cpu "$xwayland")
        read -r most most_compositor < <(feed "$rate")
        row "$drawing" "$rate/s" $(($(cpu "$lumotalk") - l0)) $(($(cpu "$COMPOSITOR_PID") - s0)) \
            $(($(cpu "$xwayland") - x0)) "$seconds" "$most" $((most - idle)) $((most_compositor - idle_compositor))
        if [ "$drawing" = subsurfaces ] && [ "$rate" = 5 ] && [ "${COMPOSITOR:-sway}" = sway ]; then
            "$bin/overlay_x" feed 20 1 >/dev/null
            grim "$XDG_RUNTIME_DIR/shot.png" 2>/dev/null || true
        fi
        sleep 5 # the last comments leave
    done
    if [ "${COMPOSITOR:-sway}" = sway ]; then
        for rate in 5 50; do
            damage "$rate"
            sleep 5
        done
    fi
    kill "$lumotalk"
    wait "$lumotalk" 2>/dev/null || true
    sleep 3
done
