#!/usr/bin/env bash
# The GEGL operation's speed figures in one run, with the machine's load
# printed before each section:
#   1. pelvor:levels-cmyk in the gegl program against GEGL's own gegl:levels
#      on a 3840x2160 uncompressed TIFF (straight alpha) at 8-bit, 16-bit and
#      float: each operation's own cost is a gegl run with it minus the same
#      run with gegl:nop in its place (loading, saving and start-up cancel
#      out). Runs are interleaved round by round (nop, pelvor, pelvor twice,
#      levels, for each depth), and the figures are medians over REPS
#      rounds of the run times and of the per-round differences, the
#      differences' range beside them, in wall time and in CPU time (user
#      and system over all threads, less disturbed by other work on the
#      machine). The output is written at
#      the input's depth in every run, so gegl:levels, which works in linear
#      float, pays for its conversions there as it would anywhere. A run
#      with pelvor:levels-cmyk twice in a row gives, less the run with it
#      once, the cost of the second, which GEGL runs in place: the kernels
#      and GEGL's iteration without a new output buffer.
#   2. the row kernels the operation runs, one thread, against the per-pixel
#      functions, at 16-bit and float (pelvor_bench_pixels, medians of REPS);
#   3. the operation in-process, with GEGL's threads, on a 3840x2160 buffer at
#      each depth (pelvor_bench_gegl, medians of REPS): buffer-source, the
#      operation, write-buffer, beside the same graph with gegl:nop (the
#      graph's own cost: GEGL shares the source's tiles, copying no pixels).
#      GEGL_PATH=other/gegl-0.4:$(pkg-config --variable=pluginsdir gegl-0.4)
#      prices another build's module in the same program.
#
#   bench/gegl_speed.sh                   uses build/, 5 repetitions
#   BUILD_DIR=build-x REPS=9 bench/gegl_speed.sh
#
# gegl uses its default thread count (the machine's cores) unless
# GEGL_THREADS is set. The figures mean little on a busy machine: compare
# the load lines.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
reps=${REPS:-5}
bin="$build/bin"
module_dir="$build/gegl-0.4"

load() { echo "   load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), cores: $(nproc)"; }

echo "== machine before starting"
load

for tool in gegl oiiotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done

need=()
[ -e "$module_dir/pelvor-levels-cmyk.so" ] || need+=(pelvor_gegl)
[ -e "$bin/pelvor_bench_pixels" ] || need+=(pelvor_bench_pixels)
if [ "${#need[@]}" -gt 0 ]; then
  echo "== building ${need[*]} in $build"
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target "${need[@]}" >/dev/null
fi

# Files and outputs on tmpfs where there is one, so that disk writes stay out
# of the figures.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/pelvor-gegl-speed.XXXXXX)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT

# GEGL's own modules (the loaders and savers) and the build's: GEGL_PATH
# replaces GEGL's folders rather than adding to them.
gegl_dir=$(pkg-config --variable=pluginsdir gegl-0.4 2>/dev/null || true)
[ -n "$gegl_dir" ] || gegl_dir=/usr/lib/x86_64-linux-gnu/gegl-0.4
export GEGL_PATH="$(cd "$module_dir" && pwd):$gegl_dir"
export GEGL_SWAP=RAM
gegl --exists pelvor:levels-cmyk || { echo "gegl does not find pelvor:levels-cmyk in $GEGL_PATH" >&2; exit 1; }

echo
echo "== 1. pelvor:levels-cmyk against gegl:levels in gegl, 3840x2160 uncompressed TIFF, own cost = run - run with gegl:nop"
declare -A type=([8]=uint8 [16]=uint16 [float]=float)
declare -A sink=([8]="bitdepth=8 fp=0" [16]="bitdepth=16 fp=0" [float]="bitdepth=32 fp=1")
for depth in 8 16 float; do
  oiiotool --pattern fill:topleft=0.9,0.1,0.2,1:topright=0.1,0.8,0.3,0.5:bottomleft=0.2,0.3,0.9,0.9:bottomright=1,0.95,0.1,0.75 \
    3840x2160 4 --noise:type=uniform:min=-0.1:max=0.1 -d "${type[$depth]}" \
    --attrib oiio:UnassociatedAlpha 1 --compression none -o "$work/in-$depth.tif"
done
echo "   formats gegl loads them in: 8-bit R'G'B'A u8, 16-bit R'G'B'A u16, float R'G'B'A float;"
echo "   pelvor:levels-cmyk works in each as it is, gegl:levels in RGBA float (linear)"
ops_nop=(gegl:nop)
ops_pelvor=(pelvor:levels-cmyk cyan-black=10 cyan-white=240 magenta-black=64 magenta-white=192
            yellow-black=30 yellow-white=220 key-black=0 key-white=128)
ops_twice=("${ops_pelvor[@]}" "${ops_pelvor[@]}")
ops_levels=(gegl:levels in-low=0.1 in-high=0.9 out-low=0.05 out-high=0.95)

# Wall and CPU (user + system, all threads) time of one gegl run in
# milliseconds; fails on any message from gegl.
run_ms() { # depth op-array-name
  local depth=$1
  local -n ops=$2
  local start end cpu
  start=$(date +%s%N)
  cpu=$({
    gegl -o "$work/unused.png" "$work/in-$depth.tif" -- "${ops[@]}" \
      gegl:tiff-save path="$work/out.tif" ${sink[$depth]} 2>"$work/err" >/dev/null
    times
  } | tail -n 1)
  end=$(date +%s%N)
  if [ -s "$work/err" ]; then
    echo "gegl said:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  echo "$(((end - start) / 1000000)) $(awk '{ for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } printf "%d", t * 1000 }' <<<"$cpu")"
}

# One warm-up run of each, then the rounds.
variants=(nop pelvor twice levels)
for depth in 8 16 float; do
  for v in "${variants[@]}"; do run_ms "$depth" "ops_$v" >/dev/null; done
done
load
: >"$work/times"
for ((round = 1; round <= reps; round++)); do
  for depth in 8 16 float; do
    for v in "${variants[@]}"; do
      echo "$round $depth $v $(run_ms "$depth" "ops_$v")" >>"$work/times"
    done
  done
done
python3 - "$work/times" <<'EOF'
import statistics, sys
t = {}  # (depth, variant) -> {round: (wall, cpu)}
for line in open(sys.argv[1]):
    rnd, depth, v, wall, cpu = line.split()
    t.setdefault((depth, v), {})[rnd] = (int(wall), int(cpu))
mp = 3840 * 2160 / 1e6
med = statistics.median
for depth in ("8", "16", "float"):
    label = depth + "-bit" if depth != "float" else "float"
    rounds = sorted(t[(depth, "nop")])
    def diffs(a, b, k):  # per-round a - b of wall (k=0) or CPU (k=1) time
        return [t[(depth, a)][r][k] - t[(depth, b)][r][k] for r in rounds]
    def runs(k):
        return "   ".join(f"{v} {med([t[(depth, v)][r][k] for r in rounds]):5.0f}"
                           for v in ("nop", "pelvor", "twice", "levels"))
    print(f"   {label:6}  runs, wall ms: {runs(0)}")
    print(f"           runs, CPU ms:  {runs(1)}")
    for k, what in ((0, "wall"), (1, "CPU ")):
        p, l, i = diffs("pelvor", "nop", k), diffs("levels", "nop", k), diffs("twice", "pelvor", k)
        mp_, ml, mi = med(p), med(l), med(i)
        ratio = f"{ml / mp_:5.2f}x" if mp_ > 0 else "n/a (pelvor's cost is below the noise)"
        rate = f", {mp / mp_ * 1000:.0f} MP/s" if mp_ > 0 and k == 0 else ""
        print(f"           own {what}: pelvor:levels-cmyk {mp_:4.0f} ms ({min(p)}..{max(p)}){rate}"
              f"   gegl:levels {ml:4.0f} ms ({min(l)}..{max(l)})   levels / pelvor {ratio}"
              f"   pelvor in place {mi:4.0f} ms ({min(i)}..{max(i)})")
EOF

echo
echo "== 2. row kernels against the per-pixel functions, one thread, 3840x2160"
load
"$bin/pelvor_bench_pixels" --benchmark_filter='^(Row)?(Levels|Threshold)/(16bit|float)' \
  --benchmark_repetitions="$reps" --benchmark_format=json --benchmark_out_format=json \
  --benchmark_out="$work/pixels.json" >/dev/null
python3 - "$work/pixels.json" <<'EOF'
import json, statistics, sys
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        times.setdefault(b["run_name"], []).append(b["real_time"] * scale)
med = {k: statistics.median(v) for k, v in times.items()}
mp = 3840 * 2160 / 1e6
for mode in ("Levels", "Threshold"):
    for depth in ("16bit", "float"):
        pixel = med.get(f"{mode}/{depth}")
        line = f"   {mode + '/' + depth:16} per-pixel function {pixel:7.1f} ms ({mp / pixel * 1000:6.1f} MP/s)"
        for path in ("plain", "avx2", "avx512"):
            row = med.get(f"Row{mode}/{depth}/{path}")
            if row is not None:
                line += f"   row {path} {row:6.1f} ms ({mp / row * 1000:6.1f} MP/s, {pixel / row:4.2f}x)"
        print(line)
EOF

echo
echo "== 3. the operation in-process, 3840x2160 buffer, GEGL's threads (pelvor_bench_gegl)"
load
"$bin/pelvor_bench_gegl" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | grep '_median"' | cut -d, -f1,3 | tr -d '"' |
  sed -e 's/_median,/ /' -e 's|/real_time||' | awk '{ printf "   %-22s %8.2f ms\n", $1, $2 }'
echo
echo "== machine after"
load
