#!/bin/bash
# sitelens_bench.sh -- times sitelens --report against LinkChecker over the same generated site.
#
# A site of 5,000 documents and 50,000 links (bench/sitelens_gensite.py) is laid out as a server root
# and served by kestrel32 on a loopback port. sitelens maps the site's links to files through the
# registry; LinkChecker fetches every page from kestrel32. Both must find the same broken links; the
# ratio is LinkChecker's wall time over sitelens's (at least 5 is the goal).
#
# Usage: bench/sitelens_bench.sh [DOCUMENTS] [LINKS_PER_DOCUMENT]
#        (needs LinkChecker: apt-get install linkchecker; it is not part of install-deps.sh)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
documents=${1:-5000}
per_doc=${2:-10}
rounds=${BENCH_ROUNDS:-3}
work=$(mktemp -d /tmp/sitelens-bench-XXXXXX)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

command -v linkchecker >/dev/null || { echo "LinkChecker is not installed (apt-get install linkchecker)" >&2; exit 1; }

echo "== building sitelens and kestrel32 (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target sitelens kestrel32 portico-reg >/dev/null
bin=$here/build-bench/bin

echo "== generating the site"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export PORTICO_REGISTRY=$work/registry.db
PORTICO_REG=$bin/portico-reg "$here/scripts/make-server-root.sh" "$work/root" "$PORTICO_REGISTRY" "$port" >/dev/null
rm -rf "$work/root/htdocs"
python3 "$here/bench/sitelens_gensite.py" "$work/root/htdocs" "$documents" "$per_doc"
"$bin/portico-reg" set 'SOFTWARE\Arvel\WebServer\CurrentVersion' MaxConnects binary 256

(cd "$work/root" && exec "$bin/kestrel32" >"$work/server.out" 2>&1) &
server_pid=$!
for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.1
done
url=http://localhost:$port/

# Wall milliseconds of one command, its output kept in a file.
timed() {
    local out=$1
    shift
    local start end
    start=$(date +%s%N)
    "$@" >"$out" 2>"$work/cmd.err" || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

echo "== scanning ($rounds rounds, alternating which goes first)"
sl_times=()
lc_times=()
for round in $(seq "$rounds"); do
    for tool in $( ((round % 2)) && echo "sitelens linkchecker" || echo "linkchecker sitelens"); do
        if [ "$tool" = sitelens ]; then
            sl_times+=("$(timed "$work/sitelens.txt" "$bin/sitelens" --report "$url")")
        else
            lc_times+=("$(timed "$work/linkchecker.csv" linkchecker --no-status --no-warnings -o csv \
                -r -1 -t 10 "$url")")
        fi
    done
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
sl=$(median "${sl_times[@]}")
lc=$(median "${lc_times[@]}")

# The broken links each found, as sets of URLs.
awk -F'\t' '$3 ~ /Broken/ { print $4 }' "$work/sitelens.txt" | sort -u >"$work/sl-broken.txt"
python3 - "$work/linkchecker.csv" >"$work/lc-broken.txt" <<'PY'
import csv, sys
rows = [line for line in open(sys.argv[1], encoding="utf-8", errors="replace") if not line.startswith("#")]
broken = {r["url"] for r in csv.DictReader(rows, delimiter=";") if r.get("valid") == "False"}
print("\n".join(sorted(broken)))
PY
sort -u -o "$work/lc-broken.txt" "$work/lc-broken.txt"
summary=$(tail -1 "$work/sitelens.txt")
echo "sitelens:    $summary"
echo "sitelens:    $(wc -l <"$work/sl-broken.txt") broken URLs, median $sl ms"
echo "LinkChecker: $(wc -l <"$work/lc-broken.txt") broken URLs, median $lc ms"
if cmp -s "$work/sl-broken.txt" "$work/lc-broken.txt"; then
    echo "same broken links"
else
    echo "broken links differ (< sitelens only, > LinkChecker only):"
    diff "$work/sl-broken.txt" "$work/lc-broken.txt" | grep '^[<>]' | head -20 || true
fi
awk -v s="$sl" -v l="$lc" 'BEGIN { printf "ratio (LinkChecker / sitelens): %.1f\n", (s > 0 ? l / s : 0) }'
