#!/usr/bin/env bash
# demo.sh -- builds Portico and serves the sample site in the foreground (port 8080, or $PORT).
#
# The server root and its registry live under build/run/, made afresh from data/ when missing.
# Stop the server with Ctrl-C.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build
port=${PORT:-8080}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j2

root=$build/run/site
registry=$build/run/registry.db
"$here/scripts/make-server-root.sh" "$root" "$registry" "$port"

if [ ! -x "$build/bin/kestrel32" ]; then
    echo "The registry and server root are ready, but kestrel32 is not built yet: nothing to start."
    exit 0
fi
echo "Serving http://localhost:$port/ (Ctrl-C stops the server)"
cd "$root"
PORTICO_REGISTRY=$registry exec "$build/bin/kestrel32"
