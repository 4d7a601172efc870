#!/usr/bin/env bash
# pelvor-render against ImageMagick on the same job: a 3840x2160 RGB image,
# uncompressed TIFF in and out, converted to CMYK, the same black:white
# levels on each ink, and back to RGB. Whole command against whole command
# (start-up, reading, rendering, writing), at 8 and 16 bits.
#
#   bench/compare_imagemagick.sh                 uses build/, 5 runs each
#   BUILD_DIR=build-x RUNS=9 bench/compare_imagemagick.sh
#
# Times are the best of RUNS runs after one warm-up (hyperfine when it is
# installed, a timed loop otherwise). ImageMagick is installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
runs=${RUNS:-5}
width=3840
height=2160
# Levels as pelvor-render takes them (0..255 black:white per ink).
cyan=20:230
magenta=10:240
yellow=0:200
key=30:255

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The real ImageMagick binary, not whatever wrapper comes first in PATH.
find_im() {
  for c in /usr/bin/convert-im6.q16 /usr/bin/magick /usr/bin/convert; do
    if [ -x "$c" ]; then echo "$c"; return 0; fi
  done
  return 1
}
if ! im=$(find_im); then
  echo "== installing ImageMagick"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick >/dev/null ||
    { $SUDO apt-get update -qq && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick >/dev/null; }
  im=$(find_im)
fi

render="$build/bin/pelvor-render"
if [ ! -x "$render" ] || [ ! -f "$build/bin/PelvorLevelsCMYK.so" ]; then
  echo "== building pelvor-render in $build"
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pelvor-render PelvorLevelsCMYK >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ImageMagick's -level takes percentages of full scale.
percent() { awk -v v="$1" 'BEGIN { printf "%.4f%%", v * 100 / 255 }'; }
im_level() {
  local levels=$1
  echo "$(percent "${levels%%:*}"),$(percent "${levels##*:}")"
}

echo "== test images: ${width}x${height} RGB, uncompressed TIFF"
for bits in 8 16; do
  oiiotool --pattern fill:topleft=1,0,0:topright=0,1,0:bottomleft=0,0,1:bottomright=1,1,1 \
    "${width}x${height}" 3 --noise:type=uniform:min=0:max=0.1 -d "uint$bits" \
    --compression none -o "$work/in$bits.tif"
done

# Best (lowest) wall time of a command in seconds.
best_time() {
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$work/t.csv" "$1" >/dev/null
    awk -F, 'NR == 2 { print $7 }' "$work/t.csv"
  else
    bash -c "$1" >/dev/null
    local best="" start end t
    for _ in $(seq "$runs"); do
      start=$(date +%s%N)
      bash -c "$1" >/dev/null
      end=$(date +%s%N)
      t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
      if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
  fi
}

echo "== $("$render" --version)"
echo "== $("$im" -version | head -n 1)"
echo "== cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for bits in 8 16; do
  in="$work/in$bits.tif"
  pelvor_cmd="'$render' '$in' -o '$work/pelvor$bits.tif' --quiet --cyan $cyan --magenta $magenta --yellow $yellow --key $key"
  im_cmd="'$im' '$in' -colorspace CMYK -channel C -level $(im_level $cyan) -channel M -level $(im_level $magenta) -channel Y -level $(im_level $yellow) -channel K -level $(im_level $key) +channel -colorspace sRGB -compress None '$work/im$bits.tif'"
  tp=$(best_time "$pelvor_cmd")
  ti=$(best_time "$im_cmd")
  ratio=$(awk -v p="$tp" -v i="$ti" 'BEGIN { printf "%.2f", i / p }')
  printf '%2s-bit  pelvor-render %7.3f s   ImageMagick %7.3f s   pelvor-render is %sx faster\n' \
    "$bits" "$tp" "$ti" "$ratio"
  # The two should have done the same job: print how far apart the results are.
  oiiotool "$work/pelvor$bits.tif" "$work/im$bits.tif" --diff 2>/dev/null |
    grep -E 'Mean error|Max error' | sed 's/^ */        /' || true
  awk -v r="$ratio" 'BEGIN { exit !(r < 5) }' && status=1
done
if [ "$status" -ne 0 ]; then echo "== below the 5x goal"; fi
exit 0
