#!/usr/bin/env bash
# Every speed figure in one run, medians of REPS repetitions, with the
# machine's load printed before each section:
#   1. the pixel functions against the formulas as written (one division per
#      ink), single thread, per depth and mode (pelvor_bench_pixels);
#   2. whole frames through EntryPointFunc on 1 and 2 iteration threads
#      (pelvor_bench_frames), what one run of the row pool costs by itself,
#      and the machine's own ceiling for two threads: two single-threaded
#      processes side by side against one alone;
#   3. whole commands on 3840x2160 uncompressed files (8-bit, 16-bit and
#      float TIFF, float EXR): pelvor-render beside `vips copy` of the same
#      file (and ImageMagick's CMYK levels at 8 and 16 bits), run round by
#      round in alternating order (bench/interleaved.py) so that a change in
#      load hits all alike, and the floor: a cp of the input plus the render
#      of one frame on two threads (section 2).
#
#   bench/speed.sh                      uses build/, 5 repetitions
#   BUILD_DIR=build-x REPS=9 bench/speed.sh
#
# Files go to /dev/shm (tmpfs) where there is one, so that the disk does not
# decide; pelvor-render syncs every output it writes, vips does not. vips,
# ImageMagick and perf come from scripts/install-deps.sh --bench, which runs
# here when vips is missing. The figures mean little on a busy machine:
# compare the load lines.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
reps=${REPS:-5}
bin="$build/bin"

load() { echo "   load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), cores: $(nproc)"; }

echo "== machine before starting"
load

need=()
for t in pelvor_bench_pixels pelvor_bench_frames pelvor_bench_iterate pelvor-render PelvorLevelsCMYK; do
  [ -e "$bin/$t" ] || [ -e "$bin/$t.so" ] || need+=("$t")
done
if [ "${#need[@]}" -gt 0 ]; then
  echo "== building ${need[*]} in $build"
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target "${need[@]}" >/dev/null
fi

command -v vips >/dev/null || bash scripts/install-deps.sh --bench

work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median real times (ms) over the repetitions in Google Benchmark JSON:
# prints "name ms" lines.
medians() {
  python3 - "$1" <<'EOF'
import json, statistics, sys
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        times.setdefault(b["run_name"], []).append(b["real_time"] * scale)
for name, t in times.items():
    print(name, statistics.median(t))
EOF
}

bench() { # json-out program [flags...]
  local out=$1
  shift
  "$@" --benchmark_repetitions="$reps" --benchmark_format=json --benchmark_out_format=json \
    --benchmark_out="$out" >/dev/null
}

echo
echo "== 1. pixel functions against the formulas as written, one thread, 3840x2160"
load
bench "$work/pixels.json" "$bin/pelvor_bench_pixels" \
  --benchmark_filter='^((Straightforward)?(Levels|Threshold)|CallOnly)/'
medians "$work/pixels.json" >"$work/pixels.txt"
for mode in Levels Threshold; do
  for depth in 8bit 16bit float; do
    awk -v k="$mode/$depth" -v p="Straightforward$mode/$depth" -v c="CallOnly/$depth" '
      $1 == k { kt = $2 } $1 == p { pt = $2 } $1 == c { ct = $2 }
      END { printf "   %-16s kernel %7.1f ms   as written %7.1f ms   %5.2fx   (calls alone %5.1f ms;", k, kt, pt, pt / kt, ct
            printf " beyond them %5.1f against %5.1f ms, %4.2fx)\n", kt - ct, pt - ct, (pt - ct) / (kt - ct) }' \
      "$work/pixels.txt"
  done
done

echo
echo "== 2. whole frames through EntryPointFunc, 1 and 2 iteration threads, 3840x2160"
load
bench "$work/frames.json" "$bin/pelvor_bench_frames"
medians "$work/frames.json" >"$work/frames.txt"
for c in Levels8 Threshold8 Levels16 Threshold16 LevelsFloat ThresholdFloat; do
  awk -v one="BM_Frame/$c/1/real_time" -v two="BM_Frame/$c/2/real_time" '
    $1 == one { a = $2 } $1 == two { b = $2 }
    END { printf "   %-15s 1 thread %7.1f ms   2 threads %7.1f ms   %4.2fx\n", c, a, b, a / b }' \
    c="$c" "$work/frames.txt"
done
bench "$work/pool.json" "$bin/pelvor_bench_iterate" --benchmark_filter=PoolRunOverhead
medians "$work/pool.json" >"$work/pool.txt"
awk '$1 == "BM_PoolRunOverhead/2/real_time" {
  printf "   one run of the row pool on 2 threads, rows aside (wake-up and wait): %.1f us\n", $2 * 1000 }' \
  "$work/pool.txt"
echo "   two single-threaded processes side by side, against one alone:"
load
single=(--benchmark_filter='/1/')
bench "$work/alone.json" "$bin/pelvor_bench_frames" "${single[@]}"
bench "$work/sideA.json" "$bin/pelvor_bench_frames" "${single[@]}" &
side=$!
bench "$work/sideB.json" "$bin/pelvor_bench_frames" "${single[@]}"
wait "$side"
medians "$work/alone.json" >"$work/alone.txt"
medians "$work/sideA.json" >"$work/sideA.txt"
medians "$work/sideB.json" >"$work/sideB.txt"
for c in Levels8 Threshold8 Levels16 Threshold16 LevelsFloat ThresholdFloat; do
  k="BM_Frame/$c/1/real_time"
  a=$(awk -v k="$k" '$1 == k { print $2 }' "$work/alone.txt")
  s1=$(awk -v k="$k" '$1 == k { print $2 }' "$work/sideA.txt")
  s2=$(awk -v k="$k" '$1 == k { print $2 }' "$work/sideB.txt")
  awk -v c="$c" -v a="$a" -v s1="$s1" -v s2="$s2" 'BEGIN {
    printf "   %-15s alone %7.1f ms   side by side %7.1f / %7.1f ms   ceiling %4.2fx\n",
      c, a, s1, s2, a / s1 + a / s2 }'
done

echo
echo "== 3. whole commands, 3840x2160 uncompressed, round by round: pelvor-render (Levels),"
echo "      vips copy of the same file, ImageMagick's CMYK levels (8 and 16 bits)"
find_im() {
  for c in /usr/bin/convert-im6.q16 /usr/bin/magick /usr/bin/convert; do
    if [ -x "$c" ]; then echo "$c"; return 0; fi
  done
  return 1
}
im=$(find_im || true)
[ -n "$im" ] || echo "   ImageMagick is not installed (scripts/install-deps.sh --bench): left out"
echo "   files in $work"
cyan=20:230
magenta=10:240
yellow=0:200
key=30:255
levels=(--quiet --cyan "$cyan" --magenta "$magenta" --yellow "$yellow" --key "$key")
percent() { awk -v v="$1" 'BEGIN { printf "%.4f%%", v * 100 / 255 }'; }
im_level() { echo "$(percent "${1%%:*}"),$(percent "${1##*:}")"; }
for bits in 8 16; do
  oiiotool --pattern fill:topleft=1,0,0:topright=0,1,0:bottomleft=0,0,1:bottomright=1,1,1 \
    3840x2160 3 --noise:type=uniform:min=0:max=0.1 -d "uint$bits" \
    --compression none -o "$work/in$bits.tif"
done
oiiotool "$work/in16.tif" -d float --compression none -o "$work/inf.tif"
oiiotool "$work/in16.tif" -d float --compression none -o "$work/inf.exr"
oiiotool --pattern constant:color=0.5,0.25,0.1 16x16 3 -d uint8 --compression none \
  -o "$work/tiny.tif"
q() { printf '%q ' "$@"; }
echo "   start-up and finish alone (a 16x16 TIFF):"
load
python3 bench/interleaved.py "$reps" \
  "pelvor-render=$(q "$bin/pelvor-render" "$work/tiny.tif" -o "$work/tiny-out.tif" --quiet)" \
  "vips copy=$(q vips copy "$work/tiny.tif" "$work/tiny-vips.tif")"
# One row per input: name, file, output suffix, vips's output suffix, frame
# benchmark of section 2 for the floor.
for row in "8-bit TIFF:in8.tif:tif:tif:Levels8" "16-bit TIFF:in16.tif:tif:tif:Levels16" \
           "float TIFF:inf.tif:tif:tif:LevelsFloat" "float EXR:inf.exr:exr:v:LevelsFloat"; do
  IFS=: read -r label file ext vext frame <<<"$row"
  echo "   $label$([ "$vext" = v ] && echo " (vips writes no EXR: its copy goes to its own .v format)")"
  load
  cmds=("pelvor-render=$(q "$bin/pelvor-render" "$work/$file" -o "$work/pelvor.$ext" "${levels[@]}")"
        "vips copy=$(q vips copy "$work/$file" "$work/vips.$vext")")
  case "$file" in
    in8.tif|in16.tif)
      [ -z "$im" ] || cmds+=("ImageMagick=$(q "$im" "$work/$file" -colorspace CMYK \
        -channel C -level "$(im_level $cyan)" -channel M -level "$(im_level $magenta)" \
        -channel Y -level "$(im_level $yellow)" -channel K -level "$(im_level $key)" +channel \
        -colorspace sRGB -compress None "$work/im.tif")") ;;
  esac
  cmds+=("cp=$(q cp "$work/$file" "$work/copy.$ext")")
  python3 bench/interleaved.py --json "$work/whole.json" "$reps" "${cmds[@]}"
  tr=$(awk -v k="BM_Frame/$frame/2/real_time" '$1 == k { print $2 }' "$work/frames.txt")
  python3 - "$work/whole.json" "$tr" <<'EOF2'
import json, sys
t = {k: v["median_ms"] for k, v in json.load(open(sys.argv[1])).items()}
render = float(sys.argv[2])
p, v = t["pelvor-render"], t["vips copy"]
print(f"   -> pelvor-render is {p / v:.2f}x vips copy ({'at or under' if p <= v else 'above'} it)"
      + (f", ImageMagick takes {t['ImageMagick'] / p:.1f}x pelvor-render" if "ImageMagick" in t else ""))
print(f"      floor: cp {t['cp']:.1f} ms + the frame on 2 threads {render:.1f} ms = {t['cp'] + render:.1f} ms;"
      f" pelvor-render is {p / (t['cp'] + render):.2f}x the floor")
EOF2
done
echo
echo "== machine after"
load
