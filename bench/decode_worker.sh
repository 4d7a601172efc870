#!/usr/bin/env bash
# What decoding in the worker process costs: pelvor-render of this tree
# beside pelvor-render built from BASE (default 13aa3bb, the last commit
# that read every file in process), on
#   1. a 100-frame 1920x1080 8-bit RGB PNG sequence to PNG (decoded in the
#      worker here, in process in BASE);
#   2. the same frames as uncompressed TIFF to TIFF (in process in both).
# Whole commands, round by round in alternating order (bench/interleaved.py),
# medians of REPS rounds.
#
#   bench/decode_worker.sh                   uses build/, 5 rounds
#   BUILD_DIR=build-x REPS=9 BASE=abc1234 bench/decode_worker.sh
#
# BASE is built once into build-decode-base/ (a worktree in /tmp while it
# builds). Files go to /dev/shm where there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
reps=${REPS:-5}
base=${BASE:-13aa3bb}
frames=${FRAMES:-100}
base_build=$PWD/build-decode-base

load() { echo "   load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), cores: $(nproc)"; }

cmake --build "$build" --target pelvor-render >/dev/null

if [ ! -x "$base_build/bin/pelvor-render" ] || [ "$(cat "$base_build/.base" 2>/dev/null)" != "$base" ]; then
  echo "== building pelvor-render at $base into $base_build"
  tree=$(mktemp -d)
  git worktree add -q --detach "$tree" "$base"
  trap 'git worktree remove --force "$tree"' EXIT
  cmake -S "$tree" -B "$base_build" -G Ninja -DCMAKE_BUILD_TYPE="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")" \
    -DPELVOR_BUILD_FREI0R=OFF -DPELVOR_BUILD_GEGL=OFF -DPELVOR_BUILD_GIMP=OFF -DPELVOR_BUILD_OFX=OFF \
    -DPELVOR_BUILD_OFX_HOST=OFF >/dev/null
  cmake --build "$base_build" --target pelvor-render >/dev/null
  echo "$base" >"$base_build/.base"
  git worktree remove --force "$tree"
  trap - EXIT
fi

work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/png" "$work/tif" "$work/out-now" "$work/out-base"

echo "== making $frames frames of 1920x1080"
python3 - "$work/png/first.png" <<'EOF'
import struct, sys, zlib
w, h = 1920, 1080
# A smooth picture with a little grain: compresses as footage does.
rows = []
seed = 1
for y in range(h):
    row = bytearray(w * 3)
    for x in range(w):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        g = (seed >> 16) & 7
        row[3 * x] = (x * 255 // w + g) & 255
        row[3 * x + 1] = (y * 255 // h + g) & 255
        row[3 * x + 2] = ((x + y) * 255 // (w + h) + g) & 255
    rows.append(b"\0" + bytes(row))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
EOF
"$build/bin/pelvor-render" "$work/png/first.png" -o "$work/first.tif" -q --compression none
for i in $(seq -f %04g 1 "$frames"); do
  cp "$work/png/first.png" "$work/png/f.$i.png"
  cp "$work/first.tif" "$work/tif/f.$i.tif"
done
rm "$work/png/first.png" "$work/first.tif"

levels="--cyan 0:200 --key 30:255 -q"
echo "== $frames frames PNG to PNG, then TIFF to TIFF: this tree beside $base"
load
python3 bench/interleaved.py "$reps" \
  "png-worker=$build/bin/pelvor-render $work/png/f.####.png -o $work/out-now/o.####.png $levels" \
  "png-inprocess=$base_build/bin/pelvor-render $work/png/f.####.png -o $work/out-base/o.####.png $levels" \
  "tif-now=$build/bin/pelvor-render $work/tif/f.####.tif -o $work/out-now/o.####.tif $levels" \
  "tif-base=$base_build/bin/pelvor-render $work/tif/f.####.tif -o $work/out-base/o.####.tif $levels"
load
cmp -s "$work/out-now/o.0001.png" "$work/out-base/o.0001.png" && echo "   the PNG outputs are the same bytes" ||
  echo "   the PNG outputs differ"
