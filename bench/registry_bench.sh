#!/bin/bash
# registry_bench.sh -- times the registry through portico-reg: seeding a server's registry from the two
# seed files, and single set and get commands, with the peak memory of one import.
#
# Every set is one durable transaction (a sync to disk), so an import costs about one sync per value;
# the numbers show what seeding and scripts pay on this machine's disk.
#
# Usage: bench/registry_bench.sh [ROUNDS]   (default 20 rounds of set and get)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-20}
work=$(mktemp -d /tmp/registry-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== building portico-reg (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target portico-reg >/dev/null
reg=$here/build-bench/bin/portico-reg
export PORTICO_REGISTRY=$work/registry.db

values=$(grep -c '^[^[;#].*=' "$here/data/admin/ARVEL.INI" "$here/data/admin/QOR.INI" | awk -F: '{n += $2} END {print n}')
# Milliseconds between two $EPOCHREALTIME readings, divided by $3.
elapsed_ms() { awk -v a="$1" -v b="$2" -v n="${3:-1}" 'BEGIN { printf "%.2f", (b - a) * 1000 / n }'; }

peak=()
if [ -x /usr/bin/time ]; then peak=(/usr/bin/time -f '%M' -o "$work/peak"); fi
start=$EPOCHREALTIME
"${peak[@]}" "$reg" import "$here/data/admin/ARVEL.INI" --under 'SOFTWARE\Arvel'
"$reg" import "$here/data/admin/QOR.INI" --under 'SOFTWARE\Qor'
end=$EPOCHREALTIME
echo "seed import ($values values): $(elapsed_ms "$start" "$end") ms"
if [ -s "$work/peak" ]; then echo "peak memory of one import: $(cat "$work/peak") KiB"; fi

start=$EPOCHREALTIME
"$reg" import "$here/data/admin/ARVEL.INI" --under 'SOFTWARE\Arvel'
end=$EPOCHREALTIME
echo "import again (every value exists): $(elapsed_ms "$start" "$end") ms"

key='SOFTWARE\Arvel\WebServer\CurrentVersion'
start=$EPOCHREALTIME
for i in $(seq "$rounds"); do "$reg" set "$key" RevNumber binary "$i"; done
end=$EPOCHREALTIME
echo "set: $(elapsed_ms "$start" "$end" "$rounds") ms each"

start=$EPOCHREALTIME
for i in $(seq "$rounds"); do "$reg" get "$key" RevNumber >/dev/null; done
end=$EPOCHREALTIME
echo "get: $(elapsed_ms "$start" "$end" "$rounds") ms each"
