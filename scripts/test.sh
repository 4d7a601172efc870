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
stage_failed=0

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
run_ctest build || stage_failed=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVOR_SANITIZE=ON \
  -DPELVOR_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan || stage_failed=1

echo "== 32-bit Windows build, module checks and end-to-end run under wine"
winlog=$(mktemp)
set +e
bash scripts/windows-check.sh "$root/build" 2>&1 | tee "$winlog"
winrc=${PIPESTATUS[0]}
set -e
wine_line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$winlog" | tail -n 1 || true)
rm -f "$winlog"
if [ -z "$wine_line" ]; then
  echo "no result line from the Windows end-to-end run" >&2
  failed=$((failed + 1))
else
  passed=$((passed + $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$wine_line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$wine_line")))
fi
if [ "$winrc" -ne 0 ]; then
  echo "windows-check failed (exit $winrc)" >&2
  failed=$((failed + 1))
fi

echo "all stages done"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$stage_failed" -eq 0 ]
