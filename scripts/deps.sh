#!/usr/bin/env bash
# Installs what is missing of the Debian 12 packages a purpose needs, and nothing else:
#
#   bash scripts/deps.sh build        compiler, CMake, Qt 6, QCoro, the X11 and Wayland headers
#   bash scripts/deps.sh demo         build, plus what the two programs need at run time on a
#                                     desktop: D-Bus, gdbus, the SVG icon plugin, the fonts, xdotool
#   bash scripts/deps.sh screenshots  demo, plus a private X server with a window manager, a tray
#                                     and a compositor (DEMO_SCREENSHOT, scripts/screenshots.sh)
#   bash scripts/deps.sh tests        everything above, plus the headless desktops the tests run
#                                     (sway, KWin, mutter, GNOME Shell), clang, Google Benchmark and
#                                     the package tools (scripts/test.sh); also the default
#
# As root it runs apt-get; otherwise it asks sudo for just that, and without sudo it prints the
# command for root to run.
set -euo pipefail

build=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev libgl-dev
    libxcb1-dev libxcb-xfixes0-dev libxcb-render0-dev libxcb-shape0-dev # the X11 overlay
    libwayland-dev libwayland-bin wayland-protocols                     # the overlay's layer surface
)
demo=(
    dbus dbus-x11 libglib2.0-bin # a private session bus; gdbus for the tour
    libqt6svg6                   # the SVG icon of the windows and the tray
    fonts-ipafont-gothic fonts-dejavu-core x11-utils xdotool
)
screenshots=(xvfb xauth openbox trayer picom imagemagick)
tests=(
    clang libclang-rt-14-dev libbenchmark-dev                       # the fuzzers; the benchmarks
    librapidcheck-dev                                               # the conference core's randomised histories
    sway grim qt6-wayland xwayland                                  # the Wayland overlay's tests, headless
    mutter kwin-wayland                                             # GNOME's and KDE's compositors, headless
    gnome-shell gjs nodejs dconf-gsettings-backend                  # the overlay's shell extension, headless
    x11-apps x11-xserver-utils
    dpkg-dev file desktop-file-utils appstream                      # the Debian package and its checks
    python3                                                         # the docs' link check
)

wanted=()
for purpose in "${@:-tests}"; do
    case "$purpose" in
    build) wanted+=("${build[@]}") ;;
    demo) wanted+=("${build[@]}" "${demo[@]}") ;;
    screenshots) wanted+=("${build[@]}" "${demo[@]}" "${screenshots[@]}") ;;
    tests) wanted+=("${build[@]}" "${demo[@]}" "${screenshots[@]}" "${tests[@]}") ;;
    *)
        echo "deps: unknown purpose \"$purpose\" (build, demo, screenshots or tests)" >&2
        exit 1
        ;;
    esac
done

# One query for all: a package dpkg does not know is missing too.
installed=$({ dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true; } |
    awk '$2 == "installed" { print $1 }')
missing=()
for p in "${wanted[@]}"; do
    grep -qxF "$p" <<<"$installed" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "deps: missing ${missing[*]}"
install=(apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}")
update=(apt-get update -q -o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive
if ((EUID == 0)); then
    "${update[@]}"
    "${install[@]}"
elif command -v sudo >/dev/null; then
    echo "deps: installing them needs root; asking sudo for apt-get only."
    sudo "${update[@]}"
    sudo "${install[@]}"
else
    echo "deps: installing them needs root, and sudo is not installed. Run as root:" >&2
    echo "      apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "      then run this again." >&2
    exit 1
fi
