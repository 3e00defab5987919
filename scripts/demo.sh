#!/usr/bin/env bash
# The demo: installs what is missing of what it needs (Debian 12; through sudo when not root),
# builds lumotalk and skypesim, then runs the simulated client `skypesim` with its window and
# `lumotalk` against it on a private session bus. Closing either window ends both. Run it as the
# desktop's user: on an X11 desktop, or in a Wayland session through XWayland.
#
#   bash scripts/demo.sh                          on a desktop (uses $DISPLAY)
#   bash scripts/demo.sh --tour                   the same, and skypesim plays the guided tour
#                                                 (sim/scenarios/tour.json): a whole conference,
#                                                 each step narrated in skypesim's window; the
#                                                 overlay box is ticked with the mouse when asked
#   DEMO_SCREENSHOT=shot.png bash scripts/demo.sh  anywhere: a private X server (Xvfb), one
#                                                 screenshot of both windows, then exit
#   DEMO_SHOTS=dir bash scripts/demo.sh --tour     anywhere: the tour on a private X server, with
#                                                 a screenshot at each marked step (what
#                                                 scripts/screenshots.sh uses), then exit
#   LUMOTALK_BUILD_DIR=dir                        runs an existing build (build for one made
#                                                 by scripts/build.sh) instead of installing
#                                                 and building into build-demo/
#   DEMO_TOUR_PACE=0.5                            the tour's pauses between steps at half length
set -euo pipefail
cd "$(dirname "$0")/.."

tour=0
for arg in "$@"; do
    case "$arg" in
    --tour) tour=1 ;;
    -h | --help)
        sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "demo: unknown argument \"$arg\" (see --help)" >&2
        exit 1
        ;;
    esac
done
if [ -n "${DEMO_SHOTS:-}" ] && ((!tour)); then
    echo "demo: DEMO_SHOTS needs --tour" >&2
    exit 1
fi

no_display() {
    echo "demo: there is no X display to show the windows on (DISPLAY='${DISPLAY:-}')." >&2
    if ((EUID == 0)) && [ -n "${DISPLAY:-}" ]; then
        echo "      A desktop admits only its own user: run the demo as that user, not as root" >&2
        echo "      (it asks sudo for installing, the one step that needs root)." >&2
    fi
    echo "      Run it from a desktop session, or let it take a screenshot on a private X server:" >&2
    echo "      DEMO_SCREENSHOT=demo.png bash scripts/demo.sh" >&2
    exit 1
}

private_x() { [ -n "${DEMO_SCREENSHOT:-}" ] || [ -n "${DEMO_SHOTS:-}" ]; }

if [ -z "${LUMOTALK_DEMO_ON_BUS:-}" ]; then
    private_x || [ -n "${DISPLAY:-}" ] || no_display
    if [ -z "${LUMOTALK_BUILD_DIR:-}" ]; then
        if private_x; then bash scripts/deps.sh screenshots; else bash scripts/deps.sh demo; fi
        bash scripts/build.sh --demo
    fi
    if ! private_x; then
        xdpyinfo >/dev/null 2>&1 || no_display
    elif [ -n "${DEMO_SCREENSHOT:-}" ]; then
        DEMO_SCREENSHOT=$(realpath -m "$DEMO_SCREENSHOT")
        export DEMO_SCREENSHOT
    else
        DEMO_SHOTS=$(realpath -m "$DEMO_SHOTS")
        mkdir -p "$DEMO_SHOTS"
        export DEMO_SHOTS
    fi
    # In a Wayland session both programs go through XWayland, where the script finds and clicks
    # their windows (lumotalk would choose it by itself; skypesim would not).
    [ -n "${WAYLAND_DISPLAY:-}" ] && ! private_x && export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
    export LUMOTALK_DEMO_ON_BUS=1
    exec dbus-run-session -- bash "$0" "$@"
fi

# From here on: on the private session bus.
bin="${LUMOTALK_BUILD_DIR:-build-demo}/bin"
pids=()
cleanup() {
    # The programs first, the desktop they run on last.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
}

if private_x; then
    # A desktop of our own: X server, window manager and tray, all gone with this script.
    unset DISPLAY WAYLAND_DISPLAY
    source scripts/xdisplay.sh
    start_xdisplay
    pids+=("$XVFB_PID")
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
    trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
    pids+=($!)
fi
trap cleanup EXIT # after start_xdisplay, whose own trap this replaces

owner_of() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        "string:$1" 2>/dev/null | grep -q 'boolean true'
}

control() {
    gdbus call --session --dest org.lumotalk.SkypeSim --object-path /control \
        --method "org.lumotalk.SkypeSim.Control.$@" >/dev/null
}

sim_args=()
if ((tour)); then
    sim_args+=(--play "${DEMO_TOUR_FILE:-sim/scenarios/tour.json}" --play-pace "${DEMO_TOUR_PACE:-1}")
    # The tour's signals, followed from before it starts: each line one signal.
    monitor_out=$(mktemp -u)
    mkfifo "$monitor_out"
    gdbus monitor --session --dest org.lumotalk.SkypeSim >"$monitor_out" 2>/dev/null &
    pids+=($!)
    exec {monitor_fd}<"$monitor_out"
    rm -f "$monitor_out"
fi

# Below and right of the main window (220,129 805x297), so neither covers the other.
"$bin/skypesim" -geometry 1400x620+40+450 "${sim_args[@]}" &
sim=$!
pids+=("$sim")
for _ in $(seq 1 100); do
    owner_of com.Skype.API && break
    kill -0 "$sim" 2>/dev/null || { echo "demo: skypesim did not start" >&2; exit 1; }
    sleep 0.1
done
owner_of com.Skype.API || { echo "demo: skypesim did not take the client's bus name" >&2; exit 1; }

"$bin/lumotalk" &
lumotalk=$!
pids+=("$lumotalk")

# The main window: the program's other windows (tray icon, overlay) match a search by name too.
main_window() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$lumotalk" 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Lumotalk2 ] || continue
        eval "$(xdotool getwindowgeometry --shell "$id")"
        ((WIDTH > 200)) && { echo "$id"; return; }
    done
}
sim_window() { xdotool search --onlyvisible --pid "$sim" --name '^skypesim' 2>/dev/null | head -1; }

# The overlay box at the left end of Lumotalk's tool bar, clicked as a person would; on when the
# program has one more window on the screen (the overlay).
tick_overlay_box() {
    local window before attempt
    window=$(main_window)
    [ -n "$window" ] || { echo "demo: Lumotalk's window is not on the screen" >&2; return 1; }
    before=$(xdotool search --onlyvisible --pid "$lumotalk" 2>/dev/null | wc -l)
    # The pointer first, then the click once it is there; again if the first click only
    # brought the window to the front.
    for attempt in 1 2 3; do
        xdotool mousemove --window "$window" 12 14
        sleep 0.3
        xdotool click 1
        [ -n "${DEMO_DEBUG:-}" ] && echo "demo: clicked in $window ($attempt); windows before: $before" >&2
        for _ in $(seq 1 20); do
            if (($(xdotool search --onlyvisible --pid "$lumotalk" 2>/dev/null | wc -l) > before)); then
                xdotool mousemove 960 1000
                return 0
            fi
            sleep 0.1
        done
    done
    echo "demo: the overlay did not open" >&2
    return 1
}

shot() { # name, then "screen" or a window id
    local file="$DEMO_SHOTS/$1.png"
    if [ "$2" = screen ]; then
        import -window root "$file"
    else
        import -window "$2" "$file"
    fi
    echo "demo: screenshot $file"
}

# Screenshots at the tour's marked steps; what scripts/screenshots.sh puts in docs/img/.
shots_at() {
    case "$1" in
    attached) sleep 1; shot lumotalk screen ;;
    join-waiting) sleep 0.7; shot conference-join-waiting "$(main_window)" ;; # alice answers after 2 s
    conference)
        sleep 0.5
        shot conference-joined "$(main_window)"
        shot skypesim "$(sim_window)"
        ;;
    overlay) sleep 0.4; shot overlay screen ;; # a comment crosses the screen in about 1.5 s
    end)
        # The same overlay with a compositor: a transparent window instead of a shaped one.
        picom --backend xrender >/dev/null 2>&1 &
        pids+=($!)
        sleep 1.5 # picom takes the screen over
        xdotool mousemove --window "$(main_window)" 12 14 click 1 # off: the old overlay goes
        sleep 0.5
        tick_overlay_box
        # Enough messages at once to fill the lanes down over the main window.
        local line sender text
        for line in "alice:With a compositor the overlay is see-through." "carol:透明なオーバーレイ" \
            "me.lumo:Messages fly over every window." "alice:Clicks pass through to the window below." \
            "carol:こんにちは、皆さん！" "me.lumo:Speed sets how long a message takes to cross." \
            "alice:Loud and clear!" "carol:Welcome to the conference!"; do
            sender=${line%%:*} text=${line#*:}
            control Say "$sender" "Lumotalk demo conference" "$text"
        done
        sleep 0.8 # most of them over the main window by then
        shot overlay-compositor screen
        ;;
    esac
}

# Follows the tour: ticks the box when it pauses for that, takes the screenshots.
follow_tour() {
    # Whole lines from their start: the Served and Notified lines carry chat texts, which must
    # not pass for a step.
    local line mark signal="/control: org.lumotalk.SkypeSim.Control"
    while read -r -u "$monitor_fd" line; do
        case "$line" in
        "$signal.ScenarioStep ("*)
            mark=$(sed -n "s/^[^(]*ScenarioStep ([0-9]*, [0-9]*, '\([^']*\)'.*/\1/p" <<<"$line")
            if [ -n "${DEMO_SHOTS:-}" ] && [ -n "$mark" ]; then
                shots_at "$mark"
                [ "$mark" = end ] && return 0
            fi
            ;;
        "$signal.ScenarioPaused ("*)
            sleep 1.5 # time to read the narration
            if tick_overlay_box; then
                control Continue
            elif [ -n "${DEMO_SHOTS:-}" ]; then
                shot failed screen
                return 1
            fi # on a desktop the person can still tick it and press Continue
            ;;
        "$signal.ScenarioFinished (false"*)
            echo "demo: the tour stopped: $line" >&2
            return 1
            ;;
        "$signal.ScenarioFinished ("*) return 0 ;;
        esac
    done
    return 1
}

for _ in $(seq 1 100); do
    [ -n "$(main_window)" ] && break
    sleep 0.1
done

if [ -n "${DEMO_SHOTS:-}" ]; then
    follow_tour
    exit $?
fi

if [ -n "${DEMO_SCREENSHOT:-}" ]; then
    for _ in $(seq 1 100); do
        xdotool search --name '^Lumotalk2$' >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 2 # the attach and the banner, over the bus
    import -window root "$DEMO_SCREENSHOT"
    echo "demo: screenshot in $DEMO_SCREENSHOT"
    exit 0
fi

if ((tour)); then
    follow_tour &
    pids+=($!)
    echo "demo: the tour plays in skypesim's window; close either window to end the demo."
else
    echo "demo: skypesim and lumotalk are running; close either window to end the demo."
fi
# Whichever window is closed first ends the demo; the other is closed with it.
wait -n "$sim" "$lumotalk" || true
