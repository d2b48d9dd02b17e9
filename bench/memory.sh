#!/usr/bin/env bash
# memory.sh -- 500 idle connections held open: kestrel32's peak resident memory, and per connection
# (the budget is 256 KB each). nginx's figures are shown for comparison.
#   bench/memory.sh [CONNECTIONS] [HOLD_SECONDS]
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
connections=${1:-500}
hold=${2:-5}

build_release
make_site
echo hello >"$docs/index.html"
start_kestrel
start_nginx

# Peak resident memory (VmHWM) of a process and all its children, in KB.
peak_kb() {
    local total=0 pid
    for pid in $1 $(pgrep -P "$1" || true); do
        total=$((total + $(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")))
    done
    echo "$total"
}
resident_kb() {
    local total=0 pid
    for pid in $1 $(pgrep -P "$1" || true); do
        total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")))
    done
    echo "$total"
}

# Opens the connections, sends nothing, holds them, then closes them all.
hold_idle() {
    timeout $((hold + 60)) python3 - "$1" "$connections" "$hold" <<'PY'
import socket, sys, time
port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
held = []
for _ in range(count):
    held.append(socket.create_connection(("127.0.0.1", port), timeout=10))
time.sleep(hold)
for s in held:
    s.close()
PY
}

for name in kestrel32 nginx; do
    if [ $name = kestrel32 ]; then pid=$kestrel_pid port=$kestrel_port; else pid=$nginx_pid port=$nginx_port; fi
    run_ab "http://127.0.0.1:$port/index.html" -n 200 -c 10 >/dev/null
    before=$(resident_kb "$pid")
    hold_idle "$port"
    peak=$(peak_kb "$pid")
    printf -v "${name}_before" '%s' "$before"
    printf -v "${name}_peak" '%s' "$peak"
done
printf '%-34s %14s %14s\n' "$connections idle connections" kestrel32 nginx
printf '%-34s %14s %14s\n' "resident before (KB)" "$kestrel32_before" "$nginx_before"
printf '%-34s %14s %14s\n' "peak resident (KB)" "$kestrel32_peak" "$nginx_peak"
printf '%-34s %14s %14s\n' "per connection (KB)" \
    "$(((kestrel32_peak - kestrel32_before) / connections))" "$(((nginx_peak - nginx_before) / connections))"
