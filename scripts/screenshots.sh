#!/usr/bin/env bash
# Makes the demo's images in docs/img/ again: runs the guided tour (scripts/demo.sh --tour) on a
# private X server with a window manager and a tray, takes the screenshots at the tour's marked
# steps and puts them into docs/img/:
#
#   lumotalk.png            the screen right after lumotalk attached (both windows)
#   conference-join-waiting.png  lumotalk while it waits for alice to answer
#   conference-joined.png   lumotalk mid-conference, after alice joined
#   skypesim.png            the simulator at the same moment, with the tour's narration
#   overlay.png             messages flying over the desktop, no compositor (a shaped window)
#   overlay-compositor.png  the same with a compositor (picom): a see-through window, messages
#                           flying over the main window
#
#   bash scripts/screenshots.sh         (LUMOTALK_BUILD_DIR=dir: an existing build)
set -euo pipefail
cd "$(dirname "$0")/.."
images=(lumotalk conference-join-waiting conference-joined skypesim overlay overlay-compositor)
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
# A quicker tour: the pauses are for reading, and nobody reads here.
DEMO_SHOTS="$shots" DEMO_TOUR_PACE="${DEMO_TOUR_PACE:-0.3}" bash scripts/demo.sh --tour
for name in "${images[@]}"; do
    [ -s "$shots/$name.png" ] || { echo "screenshots: $name.png was not taken" >&2; exit 1; }
done
mkdir -p docs/img
for name in "${images[@]}"; do
    cp "$shots/$name.png" "docs/img/$name.png"
    echo "docs/img/$name.png"
done
