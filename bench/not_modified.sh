#!/usr/bin/env bash
# not_modified.sh -- 304 answers to If-Modified-Since, ab -n 50000 -c 50: kestrel32 against nginx.
#   bench/not_modified.sh [REQUESTS] [CONCURRENCY]
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
requests=${1:-50000}
concurrency=${2:-50}

build_release
make_site
head -c 4096 /dev/urandom | base64 >"$docs/page.txt"
touch -d '2020-01-02 03:04:05 UTC' "$docs/page.txt"
start_kestrel
start_nginx

# The file's own time, as both servers send it in Last-Modified (nginx answers 304 only to that time).
since=$(TZ=GMT date -r "$docs/page.txt" '+%a, %d %b %Y %H:%M:%S GMT')
for port in "$kestrel_port" "$nginx_port"; do
    status=$(printf 'GET /page.txt HTTP/1.0\r\nIf-Modified-Since: %s\r\n\r\n' "$since" |
        timeout 5 python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1",int(sys.argv[1]))); s.sendall(sys.stdin.buffer.read()); print(s.recv(100).split(b"\r\n")[0].decode())' "$port")
    case $status in
    *" 304"*) ;;
    *) echo "port $port answers \"$status\", not 304" >&2; exit 1 ;;
    esac
done
export EXPECT_NON2XX=1
for port in "$kestrel_port" "$nginx_port"; do
    run_ab "http://127.0.0.1:$port/page.txt" -H "If-Modified-Since: $since" -n 2000 -c "$concurrency" >/dev/null
done
compare_ab 1 "http://127.0.0.1:$kestrel_port/page.txt" "http://127.0.0.1:$nginx_port/page.txt" \
    -H "If-Modified-Since: $since" -n "$requests" -c "$concurrency"
print_header "304 answers, -n $requests -c $concurrency" nginx
print_row "requests per second" "$ours" "$theirs" "req/s"
