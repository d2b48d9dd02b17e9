#!/usr/bin/env bash
# idle_connections.sh -- what an idle connection costs kestrel32: N clients that have sent the start of
# a request head and then nothing (each holds a connection thread and a TCB until RecvTimeout), the
# server's resident memory and threads before and while they are held, and the cost of one.
#   bench/idle_connections.sh [CONNECTIONS...]      (default: 100 500 1000)
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(100 500 1000)

build_release
make_site
echo hello >"$docs/index.html"
largest=0
for n in "${counts[@]}"; do [ "$n" -gt "$largest" ] && largest=$n; done
ulimit -n $((largest * 2 + 256)) 2>/dev/null || true
start_kestrel "|MaxConnects|binary|$((largest + 16))" "|MaxConnectsPerHost|binary|0" "|RecvTimeout|binary|600"

status_kb() { awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status"; }

# Opens n connections that each send a request line and no end of head, waits until the server has
# taken them all (its title counts them), prints "resident-KB virtual-KB threads", then closes them.
hold() {
    python3 - "$kestrel_port" "$1" "$kestrel_pid" <<'PY'
import socket, sys, time
port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def status(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return line.split()[1]
def title():
    return open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[0].decode(errors="replace")
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"GET /index.html HTTP/1.0\r\nX-Idle: 1\r\n")
    held.append(s)
deadline = time.time() + 60
while f"busy ({count})" not in title() and time.time() < deadline:
    time.sleep(0.1)
time.sleep(1)
print(status("VmRSS"), status("VmSize"), status("Threads"), "taken" if f"busy ({count})" in title() else "NOT-ALL-TAKEN")
for s in held:
    s.close()
PY
}

# Warm up: one served request, so that the idle figures do not include the first request's set-up.
python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$kestrel_port/index.html').read()"
sleep 1
base_rss=$(status_kb "$kestrel_pid" VmRSS)
base_vm=$(status_kb "$kestrel_pid" VmSize)
base_threads=$(status_kb "$kestrel_pid" Threads)
printf '%-12s %14s %14s %10s %16s %16s\n' connections "resident KB" "virtual KB" threads "resident/conn KB" "virtual/conn KB"
printf '%-12s %14s %14s %10s %16s %16s\n' 0 "$base_rss" "$base_vm" "$base_threads" - -
for n in "${counts[@]}"; do
    read -r rss vm threads taken < <(hold "$n")
    printf '%-12s %14s %14s %10s %16s %16s %s\n' "$n" "$rss" "$vm" "$threads" \
        "$(((rss - base_rss) / n))" "$(((vm - base_vm) / n))" "$([ "$taken" = taken ] || echo "(not all taken)")"
    # The held connections end and their threads go idle and leave before the next round.
    sleep 3
done
