#!/bin/bash
# cgi_bench.sh -- CGI requests per second through kestrel32's three gateways, and the same shell CGI
# program under Python's CGI server as a peer, measured with ab (apache2-utils).
#
# Usage: bench/cgi_bench.sh [REQUESTS] [CONCURRENCY]     (after cmake --build build)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
requests=${1:-500}
concurrency=${2:-2}
work=$(mktemp -d /tmp/cgi-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "server on port $1 did not start" >&2
    exit 1
}
measure() { # label url [ab options...]
    local label=$1 url=$2
    shift 2
    local out rate failed
    out=$(ab -q -n "$requests" -c "$concurrency" "$@" "$url" 2>/dev/null || true)
    rate=$(awk '/Requests per second/ {print $4}' <<<"$out")
    failed=$(awk '/Failed requests|Non-2xx/ {n += $NF} END {print n + 0}' <<<"$out")
    printf '%-46s %10s req/s  (%s failed)\n' "$label" "${rate:-none}" "$failed"
}

# The smallest CGI program: what remains is the gateway's own cost.
minimal='#!/bin/sh
printf "Content-type: text/plain\r\n\r\nok\n"'

port=$(free_port)
"$here/scripts/make-server-root.sh" "$work/root" "$work/registry.db" "$port" >/dev/null
printf '%s\n' "$minimal" >"$work/root/cgi-bin/ok.sh"
chmod 755 "$work/root/cgi-bin/ok.sh"
(cd "$work/root" && PORTICO_REGISTRY="$work/registry.db" exec "$here/build/bin/kestrel32" >"$work/kestrel.out" 2>&1) &
pids+=($!)
wait_port "$port"

printf 'name=Ann&colour=blue' >"$work/form"
echo "$requests requests, $concurrency at a time"
measure "kestrel32 static file" "http://127.0.0.1:$port/index.html"
measure "kestrel32 shell CGI    /cgi-bin/ok.sh" "http://127.0.0.1:$port/cgi-bin/ok.sh"
measure "kestrel32 shell CGI    /cgi-bin/hello.sh" "http://127.0.0.1:$port/cgi-bin/hello.sh/x?a+b"
measure "kestrel32 console CGI  /cgi-dos/hello" "http://127.0.0.1:$port/cgi-dos/hello?a+b"
measure "kestrel32 Windows CGI  /cgi-win/greet (POST)" "http://127.0.0.1:$port/cgi-win/greet" \
    -p "$work/form" -T application/x-www-form-urlencoded

# The peer: Python's CGI server running the same shell CGI program.
peer=$(free_port)
mkdir -p "$work/peer/cgi-bin"
cp "$here/data/site/cgi-bin/hello.sh" "$work/peer/cgi-bin/"
printf '%s\n' "$minimal" >"$work/peer/cgi-bin/ok.sh"
chmod 755 "$work/peer/cgi-bin/ok.sh"
(cd "$work/peer" && exec python3 -W ignore -m http.server --cgi --bind 127.0.0.1 "$peer" >/dev/null 2>&1) &
pids+=($!)
wait_port "$peer"
measure "python3 http.server --cgi /cgi-bin/ok.sh" "http://127.0.0.1:$peer/cgi-bin/ok.sh"
measure "python3 http.server --cgi /cgi-bin/hello.sh" "http://127.0.0.1:$peer/cgi-bin/hello.sh/x?a+b"
