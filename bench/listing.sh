#!/usr/bin/env bash
# listing.sh -- fancy listing of a 1000-entry directory, ab -n 2000 -c 10: kestrel32 against
# lighttpd's directory listing.
#   bench/listing.sh [REQUESTS] [CONCURRENCY]
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
requests=${1:-2000}
concurrency=${2:-10}

build_release
make_site
mkdir -p "$docs/many"
for i in $(seq -w 1 1000); do
    case $((10#$i % 4)) in
    0) printf '<HTML><TITLE>Page %s</TITLE></HTML>\n' "$i" >"$docs/many/page$i.html" ;;
    1) printf 'text %s\n' "$i" >"$docs/many/note$i.txt" ;;
    2) head -c $((10#$i * 37)) /dev/zero >"$docs/many/image$i.gif" ;;
    3) mkdir "$docs/many/dir$i" ;;
    esac
done
start_kestrel
start_lighttpd

# Both answers really list the directory: every entry is linked.
for port in "$kestrel_port" "$lighttpd_port"; do
    links=$(python3 -c 'import sys,urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().lower().count(b" href="))' \
        "http://127.0.0.1:$port/many/")
    if [ "$links" -lt 1000 ]; then
        echo "port $port lists only $links links" >&2
        exit 1
    fi
done
for port in "$kestrel_port" "$lighttpd_port"; do
    run_ab "http://127.0.0.1:$port/many/" -n 100 -c "$concurrency" >/dev/null
done
compare_ab 1 "http://127.0.0.1:$kestrel_port/many/" "http://127.0.0.1:$lighttpd_port/many/" \
    -n "$requests" -c "$concurrency"
print_header "1000-entry listing, -n $requests -c $concurrency" lighttpd
print_row "requests per second" "$ours" "$theirs" "req/s"
