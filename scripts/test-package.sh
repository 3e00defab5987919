#!/usr/bin/env bash
# The Debian package as a user gets it: built (scripts/package.sh), its control data and files
# checked, installed into a scratch root (dpkg -x) or, with LUMOTALK_PACKAGE_DPKG=1 on a machine
# that may be changed, with dpkg -i; then the installed programs are started: `lumotalk --version`
# without a display, and the installed lumotalk attaching to the installed `skypesim --headless`
# on a private session bus and a private X display.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${LUMOTALK_PACKAGE_ON_BUS:-}" ]; then
    deb=$(bash scripts/package.sh | tail -1)
    export LUMOTALK_PACKAGE_ON_BUS=1 LUMOTALK_PACKAGE_DEB="$deb"
    exec dbus-run-session -- bash "$0" "$@"
fi

deb=$LUMOTALK_PACKAGE_DEB
fail() { echo "package test: $*" >&2; exit 1; }
echo "== package $deb"

# Control data: name, version, the libraries found by dpkg-shlibdeps and the run-time needs.
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
[ "$(dpkg-deb -f "$deb" Package)" = lumotalk ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"
for need in libqt6widgets6 libqt6dbus6 libqt6gui6 libqt6core6 libstdc++6 libxcb1 libqt6svg6 dbus-session-bus; do
    grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
echo "   version $version, depends: $depends"

# Files where a desktop looks for them.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/lumotalk ./usr/bin/skypesim \
    ./usr/share/applications/org.lumotalk.Lumotalk.desktop ./usr/share/applications/org.lumotalk.SkypeSim.desktop \
    ./usr/share/icons/hicolor/scalable/apps/org.lumotalk.Lumotalk.svg \
    ./usr/share/icons/hicolor/scalable/apps/org.lumotalk.SkypeSim.svg \
    ./usr/share/metainfo/org.lumotalk.Lumotalk.metainfo.xml ./usr/share/skypesim/tour.json \
    ./usr/share/dbus-1/interfaces/org.lumotalk.SkypeSim.Control.xml \
    ./usr/share/dbus-1/services/org.lumotalk.Lumotalk.service; do
    grep -qx "$path" <<<"$contents" || fail "missing $path"
done

# Installed.
if [ "${LUMOTALK_PACKAGE_DPKG:-}" = 1 ]; then
    dpkg -i "$deb" >/dev/null
    root=""
else
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg -x "$deb" "$root"
    # The machine must offer what the package depends on (dpkg -i would refuse otherwise):
    # of each comma-separated need, one alternative installed or provided by an installed package.
    provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' | sed -n 's/^ii *//p' |
        tr ',' ' ' | sed 's/([^)]*)//g')
    IFS=, read -ra needs <<<"$depends"
    for need in "${needs[@]}"; do
        met=0
        IFS='|' read -ra alternatives <<<"$need"
        for alternative in "${alternatives[@]}"; do
            name=$(sed 's/(.*//; s/ //g' <<<"$alternative")
            grep -qwF -- "$name" <<<"$provided" && met=1
        done
        ((met)) || fail "nothing installed gives $need"
    done
fi
bin="$root/usr/bin"
share="$root/usr/share"
desktop-file-validate "$share/applications/org.lumotalk.Lumotalk.desktop" \
    "$share/applications/org.lumotalk.SkypeSim.desktop" | { ! grep .; } || fail "desktop entries"
appstreamcli validate --no-net "$share/metainfo/org.lumotalk.Lumotalk.metainfo.xml" >/dev/null ||
    fail "AppStream metainfo: $(appstreamcli validate --no-net "$share/metainfo/org.lumotalk.Lumotalk.metainfo.xml")"
grep -q "<release version=\"$version\"" "$share/metainfo/org.lumotalk.Lumotalk.metainfo.xml" ||
    fail "metainfo does not name version $version"
# Launchers start the installed program through the session bus (the entry is DBusActivatable).
grep -qx 'DBusActivatable=true' "$share/applications/org.lumotalk.Lumotalk.desktop" ||
    fail "the desktop entry is not DBusActivatable"
service="$share/dbus-1/services/org.lumotalk.Lumotalk.service"
grep -qx 'Name=org.lumotalk.Lumotalk' "$service" && grep -qx 'Exec=/usr/bin/lumotalk' "$service" ||
    fail "session service file: $(cat "$service")"

# Started: the version without a display, then an attach of the two installed programs.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/lumotalk" --version)
[ "$out" = "lumotalk $version" ] || fail "lumotalk --version said: $out"
echo "   installed lumotalk --version: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/lumotalk" --help)
grep -q -- '--version' <<<"$out" || fail "lumotalk --help said: $out"
out=$(env -u DISPLAY "$bin/skypesim" --version)
[ "$out" = "skypesim $version" ] || fail "skypesim --version said: $out"

source scripts/xdisplay.sh
start_xdisplay
pids=()
[ -n "${XVFB_PID:-}" ] && pids+=("$XVFB_PID")
trap 'for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done; [ -z "$root" ] || rm -rf "$root"' EXIT
"$bin/skypesim" --headless --play "$share/skypesim/tour.json" >"${TMPDIR:-/tmp}/skypesim-package.$$" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:com.Skype.API 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
done
# The installed lumotalk attaches to the installed skypesim, which found its shipped tour: the
# tour's first step waits for that attach.
"$bin/lumotalk" >"${TMPDIR:-/tmp}/lumotalk-package.$$" 2>&1 &
lumotalk=$!
pids+=("$lumotalk")
for _ in $(seq 1 300); do
    grep -q '^\[2/' "${TMPDIR:-/tmp}/skypesim-package.$$" && break
    kill -0 "$lumotalk" 2>/dev/null || break
    sleep 0.1
done
grep -q '^\[2/' "${TMPDIR:-/tmp}/skypesim-package.$$" ||
    fail "installed lumotalk did not attach: $(cat "${TMPDIR:-/tmp}/lumotalk-package.$$")
installed skypesim: $(cat "${TMPDIR:-/tmp}/skypesim-package.$$")"
kill -0 "$lumotalk" 2>/dev/null || fail "installed lumotalk ended: $(cat "${TMPDIR:-/tmp}/lumotalk-package.$$")"
echo "   installed lumotalk attached to the installed skypesim --headless"
# A second start shows the running one and ends.
out=$("$bin/lumotalk" 2>&1) || fail "a second installed lumotalk failed: $out"
grep -qx "Lumotalk is already running; showing its window." <<<"$out" || fail "a second installed lumotalk said: $out"
kill -0 "$lumotalk" 2>/dev/null || fail "the first installed lumotalk ended: $(cat "${TMPDIR:-/tmp}/lumotalk-package.$$")"
rm -f "${TMPDIR:-/tmp}/skypesim-package.$$" "${TMPDIR:-/tmp}/lumotalk-package.$$"
echo "   a second start of the installed lumotalk showed the first one's window and ended"
echo "== package test passed"
