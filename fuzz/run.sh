#!/usr/bin/env bash
# run.sh -- builds every libFuzzer target with clang and runs each for SECONDS.
#
#   fuzz/run.sh SECONDS [PARALLEL] [TARGET...]
#
# PARALLEL targets run at once (default 1; give each a core of its own). The seeds in
# fuzz/corpus/<name>/ (the target without "_fuzz") start each run; what the fuzzer learns goes to build-fuzz/corpus/<target>/ and
# any crashing input to build-fuzz/findings/<target>/, so the repository's seeds stay small. Exits
# non-zero when any target found a crash, a leak or a time-out.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [PARALLEL] [TARGET...]}
parallel=${2:-1}
shift $(($# < 2 ? $# : 2))
all=(request_fuzz urlmap_fuzz escape_fuzz base64_fuzz wildcard_fuzz shapes_fuzz descript_fuzz
     cgi_output_fuzz seedfile_fuzz parser_fuzz dib_fuzz hotspot_text_fuzz registry_serve_fuzz)
targets=("${all[@]}")
if [ $# -gt 0 ]; then targets=("$@"); fi

command -v clang++ >/dev/null || { echo "clang is needed: apt-get install clang" >&2; exit 1; }
build=$PWD/build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPORTICO_FUZZ=ON -DPORTICO_SANITIZE=ON -DPORTICO_TESTS=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

run_one() {
    local target=$1
    local work="$build/corpus/$target" findings="$build/findings/$target"
    mkdir -p "$work" "$findings"
    local seeds=()
    [ -d "fuzz/corpus/${target%_fuzz}" ] && seeds=("$PWD/fuzz/corpus/${target%_fuzz}")
    local dict=()
    [ -f "fuzz/$target.dict" ] && dict=("-dict=$PWD/fuzz/$target.dict")
    echo "== $target: ${seconds}s"
    local status=0
    "$build/bin/$target" "$work" "${seeds[@]}" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/" \
        >"$build/$target.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log" | sed "s/^/   $target /"
    [ $status -eq 0 ] || { echo "   $target FAILED (status $status), see $build/$target.log"; return 1; }
}

failed=0
pids=()
for target in "${targets[@]}"; do
    run_one "$target" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
exit $failed
