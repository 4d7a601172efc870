#!/usr/bin/env bash
# Runs every test: native unit and integration tests (among them the
# preview page's WebAssembly kernels under Node and the page itself in
# headless Chromium against pelvor-render, the Python module under pytest
# against pelvor-render, the frei0r
# filter in ffmpeg, melt and gst-launch-1.0, the GEGL operation in gegl, the
# GIMP plug-in in GIMP's batch mode, the OpenFX bundle in pelvor-ofx, and
# pelvor-farm on a one-node Slurm cluster that the tests start and stop),
# the OpenFX bundle in MLT's own OpenFX host (melt built from
# third_party/mlt into the build folder),
# the same under
# AddressSanitizer + UndefinedBehaviorSanitizer, a Release build and the
# Debian packages made from it (lintian, installed, found by every host and
# by python3, with Kdenlive and Shotcut under Xvfb, purged), the
# multi-threaded tests under ThreadSanitizer, the 32-bit Windows build with
# its checks, the Windows end-to-end run under wine, and the OpenFX bundle's
# 64-bit Windows binary in pelvor-ofx.exe under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh --windows --package

jobs=$(nproc)
passed=0
failed=0
stage_failed=0

# Runs ctest in a build folder (further arguments go to ctest) and adds its
# counts to the totals. ctest_prefix, when set, is a command ctest runs under.
ctest_prefix=()
run_ctest() {
  local dir=$1 log
  shift
  log=$(mktemp)
  set +e
  "${ctest_prefix[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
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

echo "== Release build with its tests and benchmarks (compiles at -O3; the Debian package is made from it)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELVOR_BUILD_TESTS=ON \
  -DPELVOR_BUILD_BENCH=ON -DPELVOR_STATIC_TIFF=OFF
cmake --build build-release -j "$jobs" || stage_failed=1

# Adds a script's "N passed, M failed" line to the totals, and a failure when
# it exits non-zero or prints no such line.
counted() { # label command...
  local label=$1 log rc line
  shift
  log=$(mktemp)
  set +e
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "no result line from $label" >&2
    failed=$((failed + 1))
  else
    passed=$((passed + $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")))
  fi
  if [ "$rc" -ne 0 ]; then
    echo "$label failed (exit $rc)" >&2
    failed=$((failed + 1))
  fi
}

# Before the package is installed: MLT prefers an installed bundle to the
# build's, and the stage fails when melt loads one.
echo "== OpenFX bundle in MLT's own OpenFX host (melt built from third_party/mlt)"
counted mlt-openfx bash tests/ofx/mlt_openfx_test.sh "$root/build"

echo "== Debian packages: lintian, installed with apt, every host and python3 find them, purged"
counted package-test bash scripts/package-test.sh build-release build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVOR_SANITIZE=ON \
  -DPELVOR_BUILD_BENCH=OFF -DPELVOR_BUILD_WEB=OFF
cmake --build build-asan -j "$jobs"
# intercept_tls_get_addr=0: with it, GCC 12's runtime can take a dynamic TLS
# block for one with an old glibc header and crash its own leak check at
# exit, depending only on where the heap put the block
# (tools/render/leak_suppressions.cpp, where the programs set it
# themselves). Leak detection stays on.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan || stage_failed=1

echo "== ThreadSanitizer: multi-threaded iteration"
# Only the host model's iteration tests and the plug-in's whole-frame tests,
# which render through the host's thread pool, frei0r instances on threads
# of their own, the OpenFX bundle over pelvor-ofx's worker threads, and the
# Python module's rows over its threads.
# Where the kernel's address-space randomisation is more than TSan can live
# with, the stage runs without it.
tsan_probe=$(mktemp -d)
printf 'int main() { return 0; }\n' >"$tsan_probe/probe.cpp"
g++ -fsanitize=thread "$tsan_probe/probe.cpp" -o "$tsan_probe/probe"
if ! "$tsan_probe/probe" >/dev/null 2>&1; then
  ctest_prefix=(setarch "$(uname -m)" -R)
fi
rm -rf "$tsan_probe"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVOR_TSAN=ON \
  -DPELVOR_BUILD_BENCH=OFF -DPELVOR_BUILD_TOOLS=OFF -DPELVOR_BUILD_WEB=OFF
"${ctest_prefix[@]}" cmake --build build-tsan -j "$jobs" --target pelvor_hostmodel_tests \
  pelvor_plugin_tests pelvor_frei0r_tests pelvor_ofx_tests pelvor_python_tests
tsan_tests='(^|/)Iterate(Coverage|Clipping|Refusal|FirstError)|WholeFrame|SeveralInstancesOnSeveralThreads|OfxBundle|OfxPixels|ArrayLevelsThreads'
TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -R "$tsan_tests" || stage_failed=1
ctest_prefix=()

echo "== 32-bit Windows build, module checks and end-to-end run under wine"
counted windows-check bash scripts/windows-check.sh "$root/build"

echo "== 64-bit Windows OpenFX bundle and pelvor-ofx.exe under wine"
counted windows64-check bash scripts/windows64-check.sh "$root/build"

echo "all stages done"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$stage_failed" -eq 0 ]
