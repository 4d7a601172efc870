#!/usr/bin/env bash
# Builds the plug-in as a 32-bit Windows DLL and checks it:
#   1. cross build in build-win32/ (mingw-w64 i686, the module and pelvor-e2e.exe);
#      every compile command must carry SSE2 double arithmetic and no
#      contraction (-msse2 -mfpmath=sse -ffp-contract=off);
#   2. pelvor-pecheck on the DLL (machine, one export, system imports only,
#      both resources byte for byte with language and code page), then the
#      checker's own tests on copies of the DLL made faulty;
#   3. the native pelvor-e2e renders every case and writes frame digests;
#   4. pelvor-e2e.exe under wine loads the DLL through the system loader,
#      drives the same cases and compares its frames with those digests.
#
#   bash scripts/windows-check.sh [native-build-dir]   (default: build/)
#
# The native build directory must be configured already, with tests and
# tools on (the defaults); its checker, tests and pelvor-e2e are built here.
# Needs scripts/install-deps.sh --windows. Exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build}
win=${PELVOR_WIN32_BUILD_DIR:-$root/build-win32}
jobs=${PELVOR_JOBS:-2}
start=$(date +%s)

step() { printf '\n== windows-check: %s\n' "$*"; }

if [ ! -f "$native/CMakeCache.txt" ]; then
  echo "windows-check: $native is not a configured native build directory" >&2
  exit 2
fi
native=$(cd "$native" && pwd)

step "cross build in $win"
cmake -S "$root" -B "$win" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DPELVOR_BUILD_TESTS=OFF -DPELVOR_BUILD_BENCH=OFF -DPELVOR_BUILD_TOOLS=OFF \
  -DPELVOR_BUILD_E2E=ON >/dev/null
cmake --build "$win" -j"$jobs"
dll="$win/bin/PelvorLevelsCMYK.dll"
exe="$win/bin/pelvor-e2e.exe"
for f in "$dll" "$exe"; do
  [ -f "$f" ] || { echo "windows-check: $f was not built" >&2; exit 1; }
done

step "floating-point flags in every cross compile command"
commands=$(grep -E '"command": "[^"]*mingw32-g(cc|\+\+)-posix' "$win/compile_commands.json" || true)
total=$(printf '%s\n' "$commands" | grep -c . || true)
good=$(printf '%s\n' "$commands" | grep -- ' -msse2 ' | grep -- ' -mfpmath=sse ' \
       | grep -c -- ' -ffp-contract=off ' || true)
echo "$good of $total compile commands use -msse2 -mfpmath=sse -ffp-contract=off"
if [ "$total" -eq 0 ] || [ "$good" -ne "$total" ]; then
  echo "windows-check: floating-point flags missing" >&2
  exit 1
fi

step "native checker, its tests and pelvor-e2e in $native"
cmake --build "$native" -j"$jobs" \
  --target pelvor-pecheck pelvor_pe_module_test pelvor-e2e PelvorLevelsCMYK
module="$native/bin/PelvorLevelsCMYK.so"
[ -f "$module" ] || { echo "windows-check: no native module $module" >&2; exit 1; }

step "pelvor-pecheck $dll"
"$native/bin/pelvor-pecheck" "$dll"

step "checker tests on faulty copies of the DLL"
PELVOR_WINDOWS_DLL="$dll" "$native/bin/pelvor_pe_module_test" --gtest_brief=1

step "native frames and digests"
digests="$win/e2e-digests.txt"
"$native/bin/pelvor-e2e" "$module" --write "$digests" | tail -n 1

step "pelvor-e2e.exe under wine"
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all DISPLAY= WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 600 wineboot -i >/dev/null 2>&1 || true
  wineserver -w   # the registry files are written when the server ends
  [ -f "$WINEPREFIX/system.reg" ] || { echo "windows-check: wineboot failed" >&2; exit 1; }
fi
status=0
(cd "$win/bin" && timeout 600 wine pelvor-e2e.exe PelvorLevelsCMYK.dll \
   --compare "$(winepath -w "$digests" 2>/dev/null)") | tr -d '\r' || status=$?
wineserver -w || true
echo "windows-check: finished in $(( $(date +%s) - start )) s" >&2
exit "$status"
