#!/usr/bin/env bash
# scaleout.sh -- haproxy in front of two kestrel32 that share one registry database, against one
# kestrel32 on the same database, on a 1 KB document: ab -n 20000 -c 50 (HTTP/1.0, no keep-alive).
#   bench/scaleout.sh [REQUESTS] [CONCURRENCY]
#
# Both servers run on this machine, each with its own server root (a copy of the site), port, logs and
# counters (PORTICO_SERVER_ROOT, PORTICO_TCP_PORT; docs/scale-out.md). On one machine the two servers,
# haproxy and ab share the same cores, so the figure shows what the balancer and a second server cost
# or gain here; on separate machines each server has its machine to itself. haproxy is installed for
# this benchmark only.
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
source "$here/bench/postgres.sh"
requests=${1:-20000}
concurrency=${2:-50}
trap 'stop_postgres; cleanup' EXIT

need_packages haproxy
build_release
make_site
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 >"$docs/small.txt"
start_postgres "$work/pg"
reg_bin=$release/bin/portico-reg

# The configuration: a server root made as the setup program makes it, copied into the database.
port_a=$(free_port)
port_b=$(free_port)
registry=$work/seed-registry.db
PORTICO_REG=$reg_bin "$here/scripts/make-server-root.sh" "$work/site" "$registry" "$port_a" >/dev/null
"$reg_bin" copy "$registry" "$pg_uri"
server='SOFTWARE\Arvel\WebServer\CurrentVersion'
PORTICO_REGISTRY=$pg_uri "$reg_bin" set "$server" MaxConnects binary 2000
PORTICO_REGISTRY=$pg_uri "$reg_bin" set "$server" MaxConnectsPerHost binary 0
cp -a "$work/site" "$work/site2"

start_machine() { # ROOT PORT
    (cd "$1" && PORTICO_REGISTRY=$pg_uri PORTICO_SERVER_ROOT=$1 PORTICO_TCP_PORT=$2 \
        exec "$release/bin/kestrel32" </dev/null >"$1/kestrel.out" 2>&1) &
    started_pids+=($!)
    wait_port "$2"
}
start_machine "$work/site" "$port_a"
start_machine "$work/site2" "$port_b"

haproxy_port=$(free_port)
cat >"$work/haproxy.cfg" <<CONF
global
    maxconn 4096
defaults
    mode http
    timeout connect 5s
    timeout client 60s
    timeout server 60s
frontend www
    bind 127.0.0.1:$haproxy_port
    default_backend portico
backend portico
    balance roundrobin
    server a 127.0.0.1:$port_a
    server b 127.0.0.1:$port_b
CONF
/usr/sbin/haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
started_pids+=($!)
wait_port "$haproxy_port"

for port in "$haproxy_port" "$port_a"; do # warm both up alike
    run_ab "http://127.0.0.1:$port/small.txt" -n 2000 -c "$concurrency" >/dev/null
done
compare_ab 1 "http://127.0.0.1:$haproxy_port/small.txt" "http://127.0.0.1:$port_a/small.txt" \
    -n "$requests" -c "$concurrency"
printf '%-34s %20s %14s %14s %8s\n' "1 KB document, -n $requests -c $concurrency" "haproxy + 2 servers" \
    "one server" "unit" "ratio"
printf '%-34s %20s %14s %14s %8s\n' "requests per second" "$ours" "$theirs" "req/s" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
# Both servers answered: each wrote its own access log.
for root in "$work/site" "$work/site2"; do
    echo "$(basename "$root"): $(grep -c small.txt "$root/logs/access.log" 2>/dev/null || echo 0) requests in its own access log"
done
