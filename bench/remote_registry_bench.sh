#!/bin/bash
# remote_registry_bench.sh -- registry calls per second on a local file and on a remote root reached
# through a real sshd on a loopback port (its own host key and client key in a scratch directory).
#
# A remote call is one round trip over the SSH channel; an enumeration fetches its entries in batches,
# so walking 1,000 values costs a handful of round trips, not 1,000. connect_registry pays one SSH
# log-in. Durable sets pay a sync on the far disk, like local ones.
#
# Usage: bench/remote_registry_bench.sh [SECONDS_PER_MEASURE]   (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/remote-registry-bench-XXXXXX)
sshd_pid=
cleanup() {
    if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== building portico-reg and the registry library (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target portico-reg portico_registry >/dev/null
g++ -std=c++20 -O2 -I"$here/platform/registry" "$here/bench/store_bench.cpp" \
    "$here/build-bench/lib/libportico_registry.a" -lsqlite3 -lpq -lpthread -o "$work/bench"

echo "== starting sshd on a loopback port"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
if [ "$(id -u)" = 0 ]; then mkdir -p /run/sshd; fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
CONFIG
echo "[127.0.0.1]:$port $(cat "$work/host_key.pub")" >"$work/known_hosts"
cat >"$work/ssh_config" <<CONFIG
Host *
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  IdentitiesOnly yes
  IdentityFile $work/client_key
  LogLevel ERROR
CONFIG
printf '#!/bin/sh\nexec ssh -F %s "$@"\n' "$work/ssh_config" >"$work/ssh"
chmod +x "$work/ssh"
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.1
done

export PORTICO_REMOTE_SHELL=$work/ssh
export PORTICO_REMOTE_REGISTRY_COMMAND="PORTICO_REGISTRY=$work/far.db $here/build-bench/bin/portico-reg serve"
echo "== measuring (${1:-2} s each)"
"$work/bench" "$work/local.db" "127.0.0.1:$port" "${1:-2}"
