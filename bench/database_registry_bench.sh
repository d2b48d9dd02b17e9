#!/bin/bash
# database_registry_bench.sh -- registry calls per second on a local file and on a PostgreSQL database
# on the same machine (a cluster of its own on a Unix socket, durable commits as by default).
#
# A database call is one round trip for a read; a change is four (BEGIN, the writers' lock, the
# statement, COMMIT) and waits for the database's WAL flush as a file change waits for its sync.
#
# Usage: bench/database_registry_bench.sh [SECONDS_PER_MEASURE]   (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/database-registry-bench-XXXXXX)
chmod 755 "$work"
source "$here/bench/postgres.sh"
cleanup() {
    stop_postgres
    rm -rf "$work"
}
trap cleanup EXIT

echo "== building the registry library (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target portico_registry >/dev/null
g++ -std=c++20 -O2 -I"$here/platform/registry" "$here/bench/store_bench.cpp" \
    "$here/build-bench/lib/libportico_registry.a" -lsqlite3 -lpq -lpthread -o "$work/bench"

echo "== starting PostgreSQL on a Unix socket"
start_postgres "$work/pg"
echo "== measuring (${1:-2} s each)"
"$work/bench" "$work/local.db" "$pg_uri" "${1:-2}"
