#!/usr/bin/env bash
# Runs the libFuzzer target for SECONDS (default 60): configures build-fuzz
# with clang, everything instrumented for coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer, builds the fuzz target, and fuzzes starting from
# the committed corpus. New inputs go to build-fuzz/corpus (the committed
# corpus is only read); a crashing input is saved as build-fuzz/crash-*.
#   scripts/fuzz.sh 60
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
dir=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DPELVOR_FUZZ=ON -DPELVOR_BUILD_BENCH=OFF -DPELVOR_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" -j2 --target pelvor_fuzz_host

mkdir -p "$dir/corpus"
log="$dir/fuzz.log"
set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/bin/pelvor_fuzz_host" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 \
  -artifact_prefix="$dir/" "$dir/corpus" tests/robustness/corpus 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e

echo "== fuzz summary ($seconds s)"
grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
grep -E 'stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
echo "corpus: $(find "$dir/corpus" -type f | wc -l) inputs in $dir/corpus"
exit "$rc"
