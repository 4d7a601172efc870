#!/usr/bin/env bash
# Fuzzes the renderer's file decoding for SECONDS (default 1800): libtiff's
# side band by band with the writer behind it, and the general reader with
# its size limit. Configures build-fuzz-render with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer, everything instrumented for
# coverage), builds the target, and fuzzes starting from the committed
# corpus. New inputs go to build-fuzz-render/corpus (the committed corpus is
# only read); a crashing input is saved as build-fuzz-render/crash-*.
#   scripts/fuzz-render.sh 1800
#   JOBS=1 scripts/fuzz-render.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-1800}
dir=build-fuzz-render
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DPELVOR_FUZZ=ON -DPELVOR_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-2}" --target pelvor_fuzz_render

mkdir -p "$dir/corpus"
log="$dir/fuzz.log"
set +e
# OpenImageIO keeps a few allocations for the life of the process; the
# target's own suppressions name it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/bin/pelvor_fuzz_render" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" tests/tools/fuzz_corpus 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e

echo "== fuzz summary ($seconds s)"
grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
grep -E 'stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
echo "corpus: $(find "$dir/corpus" -type f | wc -l) inputs in $dir/corpus"
exit "$rc"
