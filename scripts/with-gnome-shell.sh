#!/usr/bin/env bash
# Runs a command inside a headless GNOME Shell (Wayland, one virtual monitor) with a
# session bus, a stand-in system bus, a runtime folder and a home of its own, all removed at the
# end; exits with the command's status. The command gets the shell's WAYLAND_DISPLAY (and its
# DISPLAY once XWayland runs), and may use org.gnome.Shell.Eval and the screenshot calls: a
# test-only extension (tests/gnome-shell/) turns unsafe mode on. It starts once the shell is up
# and the overview it opens at start is closed.
#   LUMOTALK_GNOME_EXTENSIONS_DIR  a folder holding gnome-shell/extensions/<uuid>/, searched first
#   LUMOTALK_GNOME_ENABLED         comma-separated uuids to enable
#   LUMOTALK_GNOME_USER_EXTENSIONS=off   the shell's "disable-user-extensions", set once it is up
#   LUMOTALK_GNOME_SIZE            the monitor's size in logical pixels (default 1280x720)
#   LUMOTALK_GNOME_SCALE           the monitor's scale, 1 or 2: its device pixels are that many times the size
#   LUMOTALK_GNOME_ANIMATIONS=on   animations as with a graphics card (software rendering turns them off)
# Needs root (or unprivileged user namespaces) for a mount namespace: mutter aborts unless it can
# make its X sockets in /tmp/.X11-unix, which it gets to itself there.
#
#   bash scripts/with-gnome-shell.sh COMMAND [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
test_access=unsafe-mode@tests.lumotalk.org

if [ "${1:-}" != --inside ]; then
    work=$(mktemp -d /tmp/lumotalk-gnome.XXXXXX)
    chmod 700 "$work"
    system_bus=""
    made_x11_dir=""
    cleanup() {
        if [ -n "$system_bus" ]; then
            kill "$system_bus" 2>/dev/null || true
            wait "$system_bus" 2>/dev/null || true
        fi
        rm -rf "$work"
        [ -z "$made_x11_dir" ] || rmdir /tmp/.X11-unix 2>/dev/null || true
    }
    trap cleanup EXIT

    # The shell's login-manager code wants a system bus; one that lets everything through.
    cat >"$work/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
    # It names its address once it takes connections.
    coproc SYSTEM_BUS { exec dbus-daemon --config-file="$work/system-bus.conf" --nofork --print-address 2>>"$work/buses.log"; }
    system_bus=$SYSTEM_BUS_PID
    address=""
    read -r -t 30 address <&"${SYSTEM_BUS[0]}" || true
    [ -n "$address" ] || { echo "the stand-in system bus did not start" >&2; exit 1; }
    export DBUS_SYSTEM_BUS_ADDRESS=$address

    mkdir -p "$work/runtime" "$work/home/.config" "$work/home/.local/share" "$work/home/.cache" \
        "$work/data/gnome-shell/extensions"
    chmod 700 "$work/runtime"
    export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
        XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
    # The monitor's scale as the shell's stored configuration for it: the shell starts with it.
    scale=${LUMOTALK_GNOME_SCALE:-1}
    [[ $scale =~ ^[12]$ ]] || { echo "LUMOTALK_GNOME_SCALE is 1 or 2, not $scale" >&2; exit 1; }
    size=${LUMOTALK_GNOME_SIZE:-1280x720}
    [[ $size =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]] || { echo "LUMOTALK_GNOME_SIZE is WIDTHxHEIGHT, not $size" >&2; exit 1; }
    width=$((BASH_REMATCH[1] * scale))
    height=$((BASH_REMATCH[2] * scale))
    export LUMOTALK_GNOME_MONITOR=${width}x$height
    if [ "$scale" != 1 ]; then
        cat >"$XDG_CONFIG_HOME/monitors.xml" <<EOF
<monitors version="2">
  <configuration>
    <logicalmonitor>
      <x>0</x><y>0</y><scale>$scale</scale><primary>yes</primary>
      <monitor>
        <monitorspec>
          <connector>Meta-0</connector><vendor>MetaVendor</vendor>
          <product>MetaVirtualMonitor</product><serial>0x00</serial>
        </monitorspec>
        <mode><width>$width</width><height>$height</height><rate>60.000</rate></mode>
      </monitor>
    </logicalmonitor>
  </configuration>
</monitors>
EOF
    fi
    # The test-only extension as one of the system's, so that turning user extensions off keeps it.
    cp -r "$here/../tests/gnome-shell/$test_access" "$work/data/gnome-shell/extensions/"
    export XDG_DATA_DIRS=$work/data:${LUMOTALK_GNOME_EXTENSIONS_DIR:+$LUMOTALK_GNOME_EXTENSIONS_DIR:}${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
    export LUMOTALK_GNOME_WORK=$work
    unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS

    if [ ! -d /tmp/.X11-unix ]; then
        mkdir -m 1777 /tmp/.X11-unix
        made_x11_dir=1
    fi
    namespace=(unshare --mount --propagation private)
    [ "$(id -u)" = 0 ] || namespace=(unshare --map-root-user --mount --propagation private)
    # What the buses and the services they start say goes to a log of its own, the shell's output
    # to another; the command's output (fds 4 and 3) to neither.
    # Each level waits in the background, so that a signal to end it is acted on at once, and
    # the next ends with it.
    exec 5<&0
    "${namespace[@]}" -- bash -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec dbus-run-session -- "$@"' \
        x11-sockets setpriv --pdeathsig TERM bash "${BASH_SOURCE[0]}" --inside "$@" \
        <&5 5<&- 3>&2 4>&1 >>"$work/buses.log" 2>&1 &
    inside=$!
    # The session bus is ended by its runner, once the command and the shell have ended.
    end_inside() {
        local inner
        inner=$(cat "$work/inside" 2>/dev/null || true)
        kill "${inner:-$inside}" 2>/dev/null || true
        wait "$inside" 2>/dev/null || true
        exit "$1"
    }
    trap 'end_inside 143' TERM HUP
    trap 'end_inside 130' INT
    status=0
    wait "$inside" || status=$?
    if [ ! -e "$work/inside" ]; then
        echo "no mount namespace or session bus for gnome-shell:" >&2
        tail -n 80 "$work/buses.log" >&2
        exit 1
    fi
    exit "$status"
fi

# In the mount namespace, on the private session bus.
shift
work=$LUMOTALK_GNOME_WORK
unset LUMOTALK_GNOME_WORK
echo $$ >"$work/inside" # from here on, failures are told here

# Settings go to dconf in the private home before the shell reads them.
enabled="'$test_access'"
IFS=, read -r -a extra <<<"${LUMOTALK_GNOME_ENABLED:-}"
for uuid in "${extra[@]}"; do
    uuid=${uuid//[[:space:]]/}
    [ -n "$uuid" ] || continue
    [[ $uuid =~ ^[A-Za-z0-9._@-]+$ ]] || { echo "not an extension's uuid: $uuid" >&3; exit 1; }
    enabled+=", '$uuid'"
done
{
    gsettings set org.gnome.shell enabled-extensions "[$enabled]"
    gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'"
} >&4 2>&3
# Without dconf, GSettings keeps its values in memory, for that one process.
if [[ $(gsettings get org.gnome.shell enabled-extensions 2>&3) != *"'$test_access'"* ]]; then
    echo "the shell's settings are not kept: is dconf-gsettings-backend installed?" >&3
    exit 1
fi

# Its log is shown in full if it does not come up; otherwise only what is not the usual talk of a
# shell without the rest of a desktop (no settings daemon, polkit, GDM, calendar, colord...).
# It ends with this script, also when this is killed.
setpriv --pdeathsig TERM gnome-shell --wayland --wayland-display wayland-0 --headless \
    --virtual-monitor "$LUMOTALK_GNOME_MONITOR" >>"$work/shell.log" 2>&1 &
shell=$!
tail -n +1 -F --pid="$shell" "$work/shell.log" 2>/dev/null > >(grep --line-buffered -v -E \
    -e '^$|^GNOME Shell-Message|^libmutter-Message|Window manager warning|^Gdk-Message' \
    -e '^\(gnome-shell:[0-9]+\): accountsservice-WARNING' \
    -e '^\(gnome-shell:[0-9]+\): libmutter-WARNING [^:]*: [0-9:.]*: (Failed to load background|There is no colord)' \
    -e 'Missing required core component|ATK Bridge is disabled|SpiRegistry daemon|Failed to initialize glamor' \
    >&3) &
log_filter=$!
# Its complaints while it ends are no news.
stop_shell() {
    trap - TERM HUP INT
    kill "$log_filter" 2>/dev/null || true
    kill "$shell" 2>/dev/null || true
    wait "$shell" 2>/dev/null || true
}
trap stop_shell EXIT

# Up means: start-up over, the test access extension enabled (Eval answers) and no overview.
eval_js() {
    gdbus call --session --timeout 5 --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1" 2>/dev/null
}
ready='!Main.layoutManager._startingUp && !Main.overview.visible && !Main.overview.animationInProgress'
deadline=$((SECONDS + ${LUMOTALK_GNOME_START_SECONDS:-60}))
until [ "$(eval_js "$ready")" = "(true, 'true')" ]; do
    if ! kill -0 "$shell" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
        kill "$log_filter" 2>/dev/null || true
        {
            echo "gnome-shell did not come up (unsafe mode on, overview closed) within ${LUMOTALK_GNOME_START_SECONDS:-60} s; its log:"
            tail -n 80 "$work/shell.log"
            echo "the buses' log:"
            tail -n 30 "$work/buses.log"
        } >&3
        exit 1
    fi
    sleep 0.2
done

# User extensions switched off once the shell is up, as a user would: off from the start, the
# test-only extension would never have opened the shell to the tests. It keeps that open.
if [ "${LUMOTALK_GNOME_USER_EXTENSIONS:-}" = off ]; then
    gsettings set org.gnome.shell disable-user-extensions true >&4 2>&3
    deadline=$((SECONDS + 10))
    until [ "$(eval_js 'Main.extensionManager._enabledExtensions.length === 0')" = "(true, 'true')" ]; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "gnome-shell did not switch user extensions off" >&3; exit 1; }
        sleep 0.2
    done
fi

export WAYLAND_DISPLAY=wayland-0
display=$(eval_js "imports.gi.GLib.getenv('DISPLAY') ?? ''")
display=${display#"(true, '"}
display=${display%"')"}
[ -z "$display" ] || export DISPLAY=$display
exec 5<&0
setpriv --pdeathsig TERM "$@" <&5 >&4 2>&3 5<&- &
command=$!
trap 'kill "$command" 2>/dev/null; exit 143' TERM HUP
trap 'kill "$command" 2>/dev/null; exit 130' INT
status=0
wait "$command" || status=$?
exit "$status"
