#!/bin/bash
# crypt_des_bench.sh -- hashes per second of our DES password hash against the system's crypt(3).
#
# Usage: bench/crypt_des_bench.sh [HASHES_PER_THREAD]   (needs libcrypt-dev)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/crypt-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -I"$here/server/access" "$here/bench/crypt_des_bench.cpp" "$here/server/access/crypt_des.cpp" \
    -lcrypt -lpthread -o "$work/crypt_des_bench"
"$work/crypt_des_bench" "${1:-20000}"
