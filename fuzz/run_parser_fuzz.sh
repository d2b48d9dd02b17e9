#!/bin/sh
# run_parser_fuzz.sh -- builds the parser's libFuzzer target with clang and runs it on the seed corpus.
# Usage: fuzz/run_parser_fuzz.sh [seconds]   (default 180). New findings land in fuzz/findings/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
out=${TMPDIR:-/tmp}/portico-parser-fuzz
mkdir -p "$out/corpus" "$root/fuzz/findings"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/platform/parser" "$root/fuzz/parser_fuzz.cpp" "$root"/platform/parser/*.cpp -o "$out/parser_fuzz"
# New inputs go to a scratch corpus; the seeds in the repository stay small.
exec "$out/parser_fuzz" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$root/fuzz/findings/" "$out/corpus" "$root/fuzz/corpus/parser"
