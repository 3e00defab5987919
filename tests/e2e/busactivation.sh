#!/usr/bin/env bash
# The installed files and the session bus starting the installed program. `cmake --install` of the
# build into a scratch prefix must give a DBusActivatable desktop entry and a session service file
# whose Exec is the installed lumotalk. Then a private dbus-daemon whose only service folder is the
# prefix's share/dbus-1/services must start that lumotalk on a launcher's Activate (on the test
# run's X server), and a second Activate, or a second start, must reach the same one.
#
#   bash tests/e2e/busactivation.sh BUILD_DIR
set -euo pipefail
build=${1:?the build folder}
[ -n "${DISPLAY:-}" ] || { echo "busactivation: needs an X display; skipped"; exit 77; }

fail() { echo "busactivation: $*" >&2; exit 1; }
prefix=$(mktemp -d)
daemon=""
started=""
cleanup() {
    [ -z "$started" ] || { kill "$started" 2>/dev/null || true; }
    for _ in $(seq 1 50); do [ -n "$started" ] && kill -0 "$started" 2>/dev/null || break; sleep 0.1; done
    [ -z "$daemon" ] || kill "$daemon" 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || fail "cmake --install: $(cat "$prefix/install.log")"
entry="$prefix/share/applications/org.lumotalk.Lumotalk.desktop"
service="$prefix/share/dbus-1/services/org.lumotalk.Lumotalk.service"
program="$prefix/bin/lumotalk"
[ -x "$program" ] || fail "no $program"
grep -qx 'DBusActivatable=true' "$entry" || fail "the entry is not DBusActivatable: $(cat "$entry")"
grep -qx 'Exec=lumotalk' "$entry" || fail "the entry's Exec: $(cat "$entry")"
if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$entry") && [ -z "$out" ] || fail "desktop-file-validate: $out"
fi
expected=$(printf '[D-BUS Service]\nName=org.lumotalk.Lumotalk\nExec=%s' "$program")
[ "$(cat "$service")" = "$expected" ] || fail "the service file says: $(cat "$service")"
echo "installed: $entry, $service (Exec=$program)"

# A session bus of its own that knows only the installed service.
cat >"$prefix/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$prefix</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$prefix/share/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# What the bus starts inherits the bus's environment: the X display, and the X11 platform.
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
exec 3>"$prefix/address" 4>"$prefix/pid"
dbus-daemon --config-file="$prefix/session.conf" --fork --print-address=3 --print-pid=4
exec 3>&- 4>&-
daemon=$(cat "$prefix/pid")
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$prefix/address")
export DBUS_SESSION_BUS_ADDRESS

bus() { gdbus call --session --timeout 20 "$@"; }
ownerPid() {
    bus --dest org.freedesktop.DBus --object-path / --method org.freedesktop.DBus.GetConnectionUnixProcessID \
        org.lumotalk.Lumotalk 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
countRunning() {
    find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$program" 2>/dev/null | wc -l
}
activate() {
    bus --dest org.lumotalk.Lumotalk --object-path /org/lumotalk/Lumotalk \
        --method org.freedesktop.Application.Activate "${1:-{\}}" >/dev/null
}

[ -z "$(ownerPid)" ] || fail "org.lumotalk.Lumotalk is owned before any start"
[ "$(countRunning)" = 0 ] || fail "an installed lumotalk runs already"

# A launcher's Activate, with its start-up id: the bus starts the installed program, which answers
# once it is up, and acts on the request once its window is there.
startup="busactivation-$$"
activate "{'desktop-startup-id': <'$startup'>}" || fail "Activate was not answered"
started=$(ownerPid)
[ -n "$started" ] || fail "nobody owns org.lumotalk.Lumotalk after Activate"
[ "$(readlink "/proc/$started/exe")" = "$program" ] || fail "the owner is $(readlink "/proc/$started/exe")"
window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$started" --name '^Lumotalk2$' | head -1) ||
    fail "the started lumotalk shows no window"
for _ in $(seq 1 50); do
    xprop -id "$window" _NET_STARTUP_ID | grep -qF "\"$startup\"" && break
    sleep 0.1
done
xprop -id "$window" _NET_STARTUP_ID | grep -qF "\"$startup\"" ||
    fail "the window was not tied to the launch: $(xprop -id "$window" _NET_STARTUP_ID)"
echo "the bus started $program (pid $started), window $window, tied to the launch $startup"

# Again, and a second start: the same program, no other.
activate || fail "the second Activate was not answered"
out=$("$program" 2>&1) || fail "a second start failed: $out"
grep -qx "Lumotalk is already running; showing its window." <<<"$out" || fail "a second start said: $out"
[ "$(ownerPid)" = "$started" ] || fail "the owner changed to $(ownerPid)"
[ "$(countRunning)" = 1 ] || fail "$(countRunning) installed lumotalk programs run"
echo "a second Activate and a second start reached the same program"
