#!/bin/bash
# spotdraw_bench.sh -- the image map editor's speed: loading a 4000 x 4000 GIF and a 4000 x 4000 BMP,
# and redrawing a map of 500 hotspots at every mouse move while a selection is dragged.
#
# Usage: bench/spotdraw_bench.sh [ROUNDS]   (default 5; medians are printed)
# Goals: a load well under a second each; a redraw in well under 8 ms (a mouse reporting at 125 Hz).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/spotdraw-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== building spotdraw-bench (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target spotdraw-bench >/dev/null
QT_QPA_PLATFORM=offscreen "$here/build-bench/bin/spotdraw-bench" "$work" "${1:-5}"
