#!/usr/bin/env bash
# Builds the OpenFX bundle's 64-bit Windows binary and pelvor-ofx.exe and
# checks them:
#   1. cross build in build-win64/ (mingw-w64 x86_64): the bundle's
#      Contents/Win64/PelvorLevelsCMYK.ofx and pelvor-ofx.exe;
#   2. the .ofx exports OfxGetNumberOfPlugins and OfxGetPlugin and nothing
#      else, and both files import system DLLs only;
#   3. the Win64 binary joins the native build's bundle, which then carries
#      Contents/Linux-x86-64 and Contents/Win64 side by side;
#   4. the native pelvor-ofx renders tests/ofx/wine_cases.txt through that
#      bundle's Linux binary and prints a digest per case;
#   5. pelvor-ofx.exe under 64-bit wine renders the same cases through the
#      same bundle's Win64 binary; every digest must equal the native one.
#
#   bash scripts/windows64-check.sh [native-build-dir]   (default: build/)
#
# The native build directory must be configured already; its pelvor-ofx and
# bundle are built here. Needs scripts/install-deps.sh --windows. Prints
# "N passed, M failed" (the cases) and exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build}
win=${PELVOR_WIN64_BUILD_DIR:-$root/build-win64}
jobs=${PELVOR_JOBS:-2}
cases="$root/tests/ofx/wine_cases.txt"
start=$(date +%s)

step() { printf '\n== windows64-check: %s\n' "$*"; }

if [ ! -f "$native/CMakeCache.txt" ]; then
  echo "windows64-check: $native is not a configured native build directory" >&2
  exit 2
fi
native=$(cd "$native" && pwd)

step "cross build in $win"
cmake -S "$root" -B "$win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DPELVOR_BUILD_TESTS=OFF -DPELVOR_BUILD_BENCH=OFF -DPELVOR_BUILD_TOOLS=OFF \
  -DPELVOR_BUILD_OFX=ON -DPELVOR_BUILD_OFX_HOST=ON >/dev/null
cmake --build "$win" -j"$jobs" --target pelvor_ofx pelvor-ofx
module="$win/ofx/PelvorLevelsCMYK.ofx.bundle/Contents/Win64/PelvorLevelsCMYK.ofx"
exe="$win/bin/pelvor-ofx.exe"
for f in "$module" "$exe"; do
  [ -f "$f" ] || { echo "windows64-check: $f was not built" >&2; exit 1; }
done

step "exports and imports"
objdump=x86_64-w64-mingw32-objdump
# The name is the last field of each entry: binutils 2.40 prints
# "[   0] Name", newer ones "[   0] +base[   1]  0000 Name".
exports=$("$objdump" -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          awk '/^[[:space:]]*\[ *[0-9]+\]/ { print $NF }' | sort | tr '\n' ' ')
echo "exports: $exports"
if [ "$exports" != "OfxGetNumberOfPlugins OfxGetPlugin " ]; then
  echo "windows64-check: the module must export OfxGetNumberOfPlugins and OfxGetPlugin only" >&2
  exit 1
fi
for f in "$module" "$exe"; do
  imports=$("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  echo "$(basename "$f") imports: $imports"
  for dll in $imports; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll | ws2_32.dll) ;;
      *) echo "windows64-check: $f needs $dll, which Windows does not ship" >&2; exit 1 ;;
    esac
  done
done

step "one bundle for both systems in $native/ofx"
cmake --build "$native" -j"$jobs" --target pelvor_ofx pelvor-ofx
bundle="$native/ofx/PelvorLevelsCMYK.ofx.bundle"
mkdir -p "$bundle/Contents/Win64"
cp "$module" "$bundle/Contents/Win64/"
find "$bundle" -type f | sed "s|^$native/ofx/||" | sort

step "native digests"
digests="$win/ofx-digests.txt"
"$native/bin/pelvor-ofx" --plugin-path "$native/ofx" batch "$cases" >"$digests"
tail -n 1 "$digests"

step "pelvor-ofx.exe under wine"
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all DISPLAY= WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 600 wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "windows64-check: wineboot failed" >&2; exit 1; }
fi
got="$win/ofx-digests-wine.txt"
status=0
(cd "$win" && timeout 600 wine "$exe" --plugin-path "$(winepath -w "$native/ofx" 2>/dev/null)" \
   batch "$(winepath -w "$cases" 2>/dev/null)") | tr -d '\r' >"$got" || status=$?
wineserver -w || true

# Case by case: a case passes when its lines (its digest, or its error)
# are the native run's.
awk '/^case /{n++} {print n "\t" $0}' "$digests" >"$win/native.cases"
awk '/^case /{n++} {print n "\t" $0}' "$got" >"$win/wine.cases"
total=$(grep -c '^case ' "$digests" || true)
passed=0
for ((i = 1; i <= total; i++)); do
  a=$(awk -F'\t' -v n="$i" '$1 == n' "$win/native.cases")
  b=$(awk -F'\t' -v n="$i" '$1 == n' "$win/wine.cases")
  if [ -n "$a" ] && [ "$a" = "$b" ] && grep -q $'\tdigest ' <<<"$a"; then
    passed=$((passed + 1))
  else
    echo "FAIL case $i:" >&2
    echo "  native: $(cut -f2- <<<"$a" | tr '\n' ' ')" >&2
    echo "  wine:   $(cut -f2- <<<"$b" | tr '\n' ' ')" >&2
  fi
done
echo "windows64-check: finished in $(( $(date +%s) - start )) s" >&2
echo "$passed passed, $((total - passed)) failed"
[ "$status" -eq 0 ] && [ "$passed" -eq "$total" ] && [ "$total" -gt 0 ]
