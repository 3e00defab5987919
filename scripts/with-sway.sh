#!/usr/bin/env bash
# Runs a command inside a headless sway (a wlroots compositor, Wayland with XWayland), software
# rendering; exits with the command's status. sway will not run as root, so as root it runs as a
# system user of its own (lumotalk-wayland) in a runtime folder handed to it, and lets root's X
# clients in on its XWayland. The command gets DISPLAY, WAYLAND_DISPLAY and SWAYSOCK.
#
#   bash scripts/with-sway.sh COMMAND [ARGUMENT...]
set -euo pipefail
user=lumotalk-wayland
runtime=$(mktemp -d /tmp/lumotalk-sway.XXXXXX)
sway=""
trap '[ -n "$sway" ] && kill "$sway" 2>/dev/null && wait "$sway" 2>/dev/null; rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
as_user=()
if [ "$(id -u)" = 0 ]; then
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    chown "$user" "$runtime"
    as_user=(setpriv --reuid="$user" --regid="$user" --init-groups)
fi
cat >"$runtime/config" <<CONFIG
output HEADLESS-1 resolution 1280x720
default_border none
xwayland enable
exec sh -c 'xhost +si:localuser:root >/dev/null; echo "\$DISPLAY" >$runtime/display.tmp; mv $runtime/display.tmp $runtime/display'
CONFIG
env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway -c "$runtime/config" >"$runtime/log" 2>&1 &
sway=$!
# sway says it is ready by running the configuration's exec once XWayland lets root in.
for _ in $(seq 1 300); do
    [ -s "$runtime/display" ] && break
    kill -0 "$sway" 2>/dev/null || break
    sleep 0.1
done
[ -s "$runtime/display" ] || { echo "sway did not come up:" >&2; tail -20 "$runtime/log" >&2; exit 1; }
status=0
DISPLAY=$(cat "$runtime/display") WAYLAND_DISPLAY="$runtime/wayland-1" \
    SWAYSOCK=$(ls "$runtime"/sway-ipc.*.sock) "$@" || status=$?
exit $status
