#!/usr/bin/env bash
# large_doc.sh -- a 100 MB document, ab -n 20 -c 4: throughput of kestrel32 against nginx.
#   bench/large_doc.sh [REQUESTS] [CONCURRENCY]
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
requests=${1:-20}
concurrency=${2:-4}

build_release
make_site
head -c $((100 * 1024 * 1024)) /dev/urandom >"$docs/large.bin"
start_kestrel
start_nginx

for port in "$kestrel_port" "$nginx_port"; do # page cache and both servers warm
    run_ab "http://127.0.0.1:$port/large.bin" -n 2 -c 1 >/dev/null
done
compare_ab 2 "http://127.0.0.1:$kestrel_port/large.bin" "http://127.0.0.1:$nginx_port/large.bin" \
    -n "$requests" -c "$concurrency"
print_header "100 MB document, -n $requests -c $concurrency" nginx
print_row "throughput" "$ours" "$theirs" "KB/s"
