#!/usr/bin/env bash
# The preview page's figures in one run: the WebAssembly row kernels beside
# the native plain and AVX2 ones (alternating rounds), then the time from a
# slider move to "Done" on 3840x2160 8-bit and 16-bit RGBA PNGs in headless
# Chromium, with software WebGL (as the tests run it) and with CPU
# compositing.
#   bash bench/web/speed.sh [BUILD_DIR, default build] [ROUNDS, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-3}
images=$(mktemp -d)
trap 'rm -rf "$images"' EXIT

# A smooth frame with detail, as a photograph has (ImageMagick's plasma
# fractal, fixed seed), opaque; the 16-bit one is the same frame widened.
convert -size 3840x2160 -seed 7 plasma:fractal -blur 0x2 -alpha set -channel A \
  -evaluate set 100% +channel -depth 8 "PNG32:$images/frame8.png"
convert "$images/frame8.png" -depth 16 "PNG64:$images/frame16.png"

echo "== row kernels, MP/s over a 3840x2160 frame of random pixels, $((rounds + 2)) rounds"
python3 bench/web/kernels_speed.py "$build" $((rounds + 2))
echo "== slider to Done, software WebGL (as the tests run Chromium)"
node bench/web/slider_to_done.mjs "$build" "$rounds" "$images/frame8.png" "$images/frame16.png"
echo "== slider to Done, CPU compositing (--disable-gpu)"
CHROMIUM_ARGS=--disable-gpu node bench/web/slider_to_done.mjs "$build" "$rounds" \
  "$images/frame8.png" "$images/frame16.png"
