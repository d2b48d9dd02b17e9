#!/usr/bin/env bash
# cgi.sh -- a trivial standard CGI script (sh, three lines of output), ab -n 5000 -c 10: kestrel32's
# shell gateway against lighttpd's mod_cgi.
#   bench/cgi.sh [REQUESTS] [CONCURRENCY]
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
requests=${1:-5000}
concurrency=${2:-10}

build_release
make_site
cat >"$cgidir/trivial.sh" <<'SCRIPT'
#!/bin/sh
echo "Content-type: text/plain"
echo
echo "hello"
SCRIPT
chmod +x "$cgidir/trivial.sh"
start_kestrel
start_lighttpd

for port in "$kestrel_port" "$lighttpd_port"; do
    run_ab "http://127.0.0.1:$port/cgi-bin/trivial.sh" -n 200 -c "$concurrency" >/dev/null
done
compare_ab 1 "http://127.0.0.1:$kestrel_port/cgi-bin/trivial.sh" \
    "http://127.0.0.1:$lighttpd_port/cgi-bin/trivial.sh" \
    -n "$requests" -c "$concurrency"
print_header "trivial CGI, -n $requests -c $concurrency" lighttpd
print_row "requests per second" "$ours" "$theirs" "req/s"
