#!/bin/bash
# wordsift_bench.sh -- times wordsift against swish-e on the same HTML trees, with peak memory.
#
# Two trees: the HTML documentation installed under /usr/share (real pages), and a generated site of
# about 50 MB with about a million distinct words. Each tool indexes each tree once; the ratio is
# wordsift's wall time over swish-e's (at most 1.0 is the goal).
#
# Usage: bench/wordsift_bench.sh [MEGABYTES]   (needs swish-e: apt-get install swish-e)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
megabytes=${1:-50}
work=$(mktemp -d /tmp/wordsift-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

command -v swish-e >/dev/null || { echo "swish-e is not installed (apt-get install swish-e)" >&2; exit 1; }

echo "== building wordsift (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target wordsift portico_registry >/dev/null
wordsift=$here/build-bench/bin/wordsift
seed=$work/seed
g++ -std=c++20 -O2 -I"$here/platform/registry" "$here/bench/wordsift_bench_seed.cpp" \
    "$here/build-bench/lib/libportico_registry.a" -lsqlite3 -lpthread -o "$seed"

echo "== preparing the trees"
mkdir -p "$work/docs/htdocs" "$work/gen/htdocs"
(cd / && find usr/share -type f \( -name '*.html' -o -name '*.htm' \) -print0 |
    tar -cf - --null -T - 2>/dev/null | tar -C "$work/docs/htdocs" -xf -)
python3 "$here/bench/wordsift_gensite.py" "$work/gen/htdocs" "$megabytes"

# Measures one command: prints "seconds peak-KB".
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/cmd.err" ||
        { cat "$work/cmd.err" >&2; exit 1; }
    cat "$work/time.txt"
}

run_tree() {
    local name=$1 site=$work/$1
    local files bytes
    files=$(find "$site/htdocs" -type f | wc -l)
    bytes=$(du -sb "$site/htdocs" | cut -f1)

    # A registry of its own: the server root and the document root of this tree.
    export PORTICO_REGISTRY=$site/registry.db
    "$seed" "$PORTICO_REGISTRY" "$site" "$site/htdocs"
    mapfile -t dirs < <("$wordsift" --list | sed -n 's/^excluded //p')
    read -r ws_time ws_mem < <(measure "$wordsift" --make "${dirs[@]}")
    local words
    words=$(sed -n 2p "$site/index.quern" | awk '{ for (i = 1; i <= NF; i++) n += $i; print n }')

    cat >"$site/swish.conf" <<CONF
IndexDir $site/htdocs
IndexFile $site/index.swish-e
IndexContents HTML .html .htm
IndexReport 0
CONF
    read -r sw_time sw_mem < <(measure swish-e -c "$site/swish.conf")

    awk -v n="$name" -v f="$files" -v b="$bytes" -v w="$words" -v wt="$ws_time" -v wm="$ws_mem" \
        -v st="$sw_time" -v sm="$sw_mem" 'BEGIN {
        printf "%-5s %6d files %6.1f MB %8d words | wordsift %6.2f s %7d KB | swish-e %6.2f s %7d KB | ratio %.2f\n",
            n, f, b / 1048576, w, wt, wm, st, sm, (st > 0 ? wt / st : 0) }'
}

echo "== indexing"
run_tree docs
run_tree gen
