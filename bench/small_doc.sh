#!/usr/bin/env bash
# small_doc.sh -- a 1 KB document, ab -n 50000 -c 50 (HTTP/1.0, no keep-alive): kestrel32 against nginx.
#   bench/small_doc.sh [REQUESTS] [CONCURRENCY]
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
requests=${1:-50000}
concurrency=${2:-50}

build_release
make_site
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 >"$docs/small.txt"
start_kestrel
start_nginx

for port in "$kestrel_port" "$nginx_port"; do # warm both up alike
    run_ab "http://127.0.0.1:$port/small.txt" -n 2000 -c "$concurrency" >/dev/null
done
compare_ab 1 "http://127.0.0.1:$kestrel_port/small.txt" "http://127.0.0.1:$nginx_port/small.txt" \
    -n "$requests" -c "$concurrency"
print_header "1 KB document, -n $requests -c $concurrency" nginx
print_row "requests per second" "$ours" "$theirs" "req/s"
