#!/bin/bash
# sitelens_window_bench.sh -- the viewer's window over a tree of thousands of documents: the wall time
# of each command and the longest time the window went without processing events meanwhile.
#
# Usage: bench/sitelens_window_bench.sh [DOCUMENTS]   (default 5000)
# Goals: no stall longer than 100 ms in any command; Cancel and Stop take effect within 100 ms.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
documents=${1:-5000}
work=$(mktemp -d /tmp/sitelens-window-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== building sitelens-window-bench and portico-reg (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target sitelens-window-bench portico-reg >/dev/null
bin=$here/build-bench/bin

echo "== generating the site"
export PORTICO_REGISTRY=$work/registry.db
PORTICO_REG=$bin/portico-reg "$here/scripts/make-server-root.sh" "$work/root" "$PORTICO_REGISTRY" 8080 >/dev/null
rm -rf "$work/root/htdocs"
python3 "$here/bench/sitelens_gentree.py" "$work/root/htdocs" "$documents"
# External links are listed, not fetched: the figures are the window's, not the network's.
"$bin/portico-reg" set 'SOFTWARE\Qor\Sitelens\CurrentVersion' OutBound binary 0

# A server that accepts connections and never answers, for Stop while external links are checked.
silent_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64)
held = []
while True:
    held.append(s.accept()[0])
' "$silent_port" &
silent_pid=$!
trap 'kill $silent_pid 2>/dev/null || true; rm -rf "$work"' EXIT
{
    echo "<HTML><BODY>"
    for i in $(seq 20); do echo "<A HREF=\"http://127.0.0.1:$silent_port/p$i.html\">p$i</A>"; done
    echo "</BODY></HTML>"
} >"$work/root/htdocs/slow.html"

echo "== running"
QT_QPA_PLATFORM=offscreen "$bin/sitelens-window-bench" http://localhost:8080/slow.html
