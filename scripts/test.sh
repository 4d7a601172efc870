#!/usr/bin/env bash
# Runs every test: native unit and integration tests, the same under
# AddressSanitizer + UndefinedBehaviorSanitizer, the 32-bit Windows build with
# its checks, and the Windows end-to-end run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh --windows

jobs=$(nproc)
passed=0
failed=0

# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
  local dir=$1 log
  log=$(mktemp)
  set +e
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  rm -f "$log"
  if [ -z "$line" ]; then echo "no test results from $dir" >&2; return 1; fi
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
  return "$rc"
}

echo "== native build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVOR_SANITIZE=ON \
  -DPELVOR_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan

if [ -f scripts/windows-check.sh ]; then
  echo "== 32-bit Windows build, module checks and end-to-end run under wine"
  bash scripts/windows-check.sh "$root/build"
fi

echo "all stages done"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
