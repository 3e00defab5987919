#!/usr/bin/env bash
# The overlay's cost on GNOME Shell 43 (headless, software rendering, scripts/with-gnome-shell.sh on
# a 1920x1080 virtual monitor), with Lumotalk's extension drawing: chat messages flow through
# skypesim at 5 and at 50 per second for SECONDS each with lumotalk's overlay on. Measured: the CPU
# time of lumotalk and gnome-shell over that time, in % of one core, first with the overlay open and
# nothing flying; lumotalk's resident memory then, and the most it reached while comments flew,
# sampled every 0.2 s. lumotalk runs as a native Wayland client; the overlay is switched on through
# its application action, as a launcher would. Leaves a screenshot at 5/s in /tmp/overlay-gnome.png.
#
#   bash scripts/bench-overlay-gnome.sh [SECONDS]     (default 30; LUMOTALK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build="$(realpath "${LUMOTALK_BUILD_DIR:-build}")"
bin=$build/bin

if [ "${1:-}" != --inner ]; then
    for program in lumotalk skypesim overlay_x; do
        [ -x "$bin/$program" ] || { echo "build first with -DLUMOTALK_BENCH=ON ($program missing)" >&2; exit 1; }
    done
    [ -f "$build/gnome-shell/43/gnome-shell/extensions/overlay@lumotalk.org/metadata.json" ] ||
        { echo "build first: the extension is not in $build/gnome-shell" >&2; exit 1; }
    LUMOTALK_GNOME_SIZE=1920x1080 LUMOTALK_GNOME_EXTENSIONS_DIR="$build/gnome-shell/43" LUMOTALK_GNOME_ENABLED=overlay@lumotalk.org \
        bash scripts/with-gnome-shell.sh env LUMOTALK_BIN="$bin" bash "$PWD/scripts/bench-overlay-gnome.sh" --inner "$seconds"
    exit
fi

seconds=${2:-30}
bin=$LUMOTALK_BIN
hz=$(getconf CLK_TCK)
cpu() { # clock ticks of user + system time of a process, 0 when there is none
    [ -n "${1:-}" ] && [ -r "/proc/$1/stat" ] || { echo 0; return; }
    sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
pct() { awk -v d="$1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.1f", 100 * d / hz / s }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        "string:$1" 2>/dev/null | grep -q 'boolean true'
}
wait_for() { # command... : up to 10 s
    for _ in $(seq 1 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
row() { # rate lumotalk-ticks shell-ticks span rss-kB more-rss-kB
    printf '%-6s %9s %12s %8s %8s\n' "$1" "$(pct "$2" "$4")" "$(pct "$3" "$4")" "$(mb "$5")" "$(mb "$6")"
}
# The shell answering this session bus: the owner of org.gnome.Shell.
shell=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.gnome.Shell | awk '/uint32/ { print $2 }')

"$bin/skypesim" --headless >/dev/null 2>&1 &
sim=$!
QT_QPA_PLATFORM=wayland "$bin/lumotalk" >/dev/null 2>&1 &
lumotalk=$!
trap 'kill $sim $lumotalk 2>/dev/null || true' EXIT
wait_for owned com.Skype.API
wait_for owned org.lumotalk.Lumotalk
sleep 2 # attached
gdbus call --session --dest org.lumotalk.Lumotalk --object-path /org/lumotalk/Lumotalk \
    --method org.freedesktop.Application.ActivateAction overlay-on '[]' '{}' >/dev/null
wait_for owned org.lumotalk.Overlay
sleep 2

printf '%-6s %9s %12s %8s %8s\n' rate lumotalk% gnome-shell% "RSS MB" "+RSS MB"
l0=$(cpu "$lumotalk")
s0=$(cpu "$shell")
sleep 10
idle=$(rss "$lumotalk")
row idle $(($(cpu "$lumotalk") - l0)) $(($(cpu "$shell") - s0)) 10 "$idle" 0
for rate in 5 50; do
    l0=$(cpu "$lumotalk")
    s0=$(cpu "$shell")
    "$bin/overlay_x" feed "$rate" "$seconds" >/dev/null &
    feeder=$!
    most=0
    while kill -0 "$feeder" 2>/dev/null; do
        now=$(rss "$lumotalk")
        [ "$now" -gt "$most" ] && most=$now
        sleep 0.2
    done
    wait "$feeder"
    row "$rate/s" $(($(cpu "$lumotalk") - l0)) $(($(cpu "$shell") - s0)) "$seconds" "$most" $((most - idle))
    if [ "$rate" = 5 ]; then
        "$bin/overlay_x" feed 20 1 >/dev/null
        gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
            --method org.gnome.Shell.Screenshot.Screenshot false false /tmp/overlay-gnome.png >/dev/null || true
    fi
    sleep 8 # the last comments leave
done
