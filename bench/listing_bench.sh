#!/bin/bash
# listing_bench.sh -- the fancy listing of a 1000-entry directory: kestrel32 against lighttpd's
# dir-listing, both measured with ab on the same tree.
#
# The ratio is kestrel32's requests per second over lighttpd's (at least 1.0 is the goal). Both servers
# run on free loopback ports from a throw-away directory.
#
# Usage: bench/listing_bench.sh [REQUESTS] [CONCURRENCY]   (needs ab and lighttpd:
#        apt-get install apache2-utils lighttpd)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
requests=${1:-2000}
concurrency=${2:-10}
work=$(mktemp -d /tmp/listing-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

command -v ab >/dev/null || { echo "ab is not installed (apt-get install apache2-utils)" >&2; exit 1; }
command -v lighttpd >/dev/null || { echo "lighttpd is not installed (apt-get install lighttpd)" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    exit 1
}

echo "== building kestrel32 (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target kestrel32 portico-reg >/dev/null

echo "== a directory of 1000 entries"
kport=$(free_port)
PORTICO_REG=$here/build-bench/bin/portico-reg \
    "$here/scripts/make-server-root.sh" "$work/site" "$work/registry.db" "$kport" >/dev/null
big=$work/site/htdocs/big
mkdir -p "$big"
for i in $(seq -w 1 1000); do
    case $((10#$i % 10)) in
    0) mkdir "$big/folder$i" ;;
    1) printf '<HTML><HEAD><TITLE>Page %s</TITLE></HEAD><BODY>text</BODY></HTML>\n' "$i" >"$big/page$i.html" ;;
    2) head -c $((10#$i * 37)) /dev/zero >"$big/picture$i.gif" ;;
    *) head -c $((10#$i * 113)) /dev/zero >"$big/document-with-a-longer-name-$i.txt" ;;
    esac
done

echo "== starting both servers"
(cd "$work/site" && PORTICO_REGISTRY=$work/registry.db exec "$here/build-bench/bin/kestrel32" \
    </dev/null >"$work/kestrel.out" 2>&1) &
pids+=($!)
lport=$(free_port)
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/site/htdocs"
server.port = $lport
server.bind = "127.0.0.1"
server.errorlog = "$work/lighttpd.err"
dir-listing.activate = "enable"
index-file.names = ( "index.html" )
mimetype.assign = ( ".html" => "text/html", ".txt" => "text/plain", ".gif" => "image/gif" )
CONF
lighttpd -D -f "$work/lighttpd.conf" &
pids+=($!)
wait_port "$kport"
wait_port "$lport"

# ab's "Length" failures are not counted: without a Content-length ab compares each body with the
# first one it read, and a short read on its side shows as a failure.
run_ab() {
    ab -q -n "$requests" -c "$concurrency" "http://127.0.0.1:$1/$2" 2>&1 | awk '/^Requests per second/ {print $4}'
}
# For reference, the same bytes as a static file: what each server's connection handling costs alone.
curl -sf "http://127.0.0.1:$kport/big/" >"$work/site/htdocs/listing-copy.html"
kestrel=$(run_ab "$kport" big/)
lighttpd_rps=$(run_ab "$lport" big/)
kestrel_static=$(run_ab "$kport" listing-copy.html)
lighttpd_static=$(run_ab "$lport" listing-copy.html)
echo "listing      kestrel32: $kestrel requests/s   lighttpd: $lighttpd_rps requests/s"
echo "static copy  kestrel32: $kestrel_static requests/s   lighttpd: $lighttpd_static requests/s"
awk -v k="$kestrel" -v l="$lighttpd_rps" 'BEGIN { printf "ratio kestrel32/lighttpd: %.2f (goal >= 1.0)\n", k / l }'
awk -v k="$kestrel" -v s="$kestrel_static" 'BEGIN { printf "kestrel32 listing/static copy: %.2f\n", k / s }'
