#!/usr/bin/env bash
# Installs what building, the demo and the tests need on Debian 12 (run as root).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev libgl-dev libxcb1-dev libxcb-xfixes0-dev libxcb-render0-dev
    libxcb-shape0-dev libbenchmark-dev
    libwayland-dev libwayland-bin wayland-protocols # the overlay's layer surface
    sway grim qt6-wayland xwayland        # its tests and benchmark on a headless Wayland compositor
    mutter kwin-wayland                   # GNOME's and KDE's compositors, headless, for the desktop tests
    gnome-shell gjs nodejs dconf-gsettings-backend # the overlay's shell extension: run headless (settings kept in dconf), its newer build checked
    dbus dbus-x11 xvfb xauth openbox picom trayer x11-utils x11-apps x11-xserver-utils xdotool imagemagick
    fonts-ipafont-gothic fonts-dejavu-core
    libqt6svg6 libglib2.0-bin             # the SVG icon; gdbus for the tour
    dpkg-dev file desktop-file-utils appstream # the Debian package and its checks
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
