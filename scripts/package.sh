#!/usr/bin/env bash
# The Debian package: builds into build/ (LUMOTALK_BUILD_DIR) and makes
# build/lumotalk_<version>_<arch>.deb with CPack; prints the package's path.
#
#   bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LUMOTALK_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumotalk skypesim simcontrolproxy gnome_shell_extension
# cpack installs with the default component into its own staging folder; nothing touches /usr.
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/lumotalk_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package: $deb was not made" >&2; cat "$build/cpack.log" >&2; exit 1; }
echo "$deb"
