#!/usr/bin/env bash
# The OpenFX bundle's speed on a 3840x2160 frame at byte, short and float,
# Levels and Threshold (pelvor_bench_ofx, medians of REPS repetitions), with
# the machine's load printed before and after:
#   - the render action in pelvor-ofx's host on 1 and 2 host threads, timed
#     alone (not the host's copying and checking around it);
#   - the row kernels the bundle runs, one thread, over the same frame;
#   - the 2-thread speed-up over 1 thread, and the action's time on 2
#     threads against the kernel's single-thread time divided by 2 (1.00:
#     the kernels' own rate on both threads);
#   - each render against its memory floor: the same host threads copying
#     the same rows of the same frame, in ROUNDS interleaved rounds (default
#     15), as medians of the per-round ratios (pelvor_bench_ofx
#     --floor-rounds).
# PELVOR_ROW_PATH=avx2 (or plain) prices the row paths below the fastest.
#
#   bench/ofx_speed.sh                   uses build/, 7 repetitions
#   BUILD_DIR=build-x REPS=11 ROUNDS=21 bench/ofx_speed.sh
#
# The figures mean little on a busy machine: compare the load lines.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
reps=${REPS:-7}
rounds=${ROUNDS:-15}
bench="$build/bin/pelvor_bench_ofx"

load() { echo "   load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), cores: $(nproc)"; }

if [ ! -e "$bench" ]; then
  echo "== building pelvor_bench_ofx in $build"
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pelvor_bench_ofx >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== machine before starting"
load
"$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | grep '_median"' >"$work/medians.csv"
echo "== machine after the runs"
load

# A benchmark's median real time in ms.
ms() { grep -F "\"$1_median\"" "$work/medians.csv" | cut -d, -f3; }

echo "== 3840x2160, medians of $reps (ms)"
printf '   %-6s %-10s %9s %11s %11s %10s %22s\n' depth mode kernel "1 thread" "2 threads" speed-up \
  "2 threads / (kernel/2)"
for depth in byte short float; do
  for mode in Levels Threshold; do
    k=$(ms "Kernel/$depth/$mode")
    a1=$(ms "Action/$depth/$mode/threads:1/manual_time")
    a2=$(ms "Action/$depth/$mode/threads:2/manual_time")
    awk -v d="$depth" -v m="$mode" -v k="$k" -v a1="$a1" -v a2="$a2" \
      'BEGIN { printf "   %-6s %-10s %9.2f %11.2f %11.2f %9.2fx %21.2fx\n", d, m, k, a1, a2, a1 / a2, a2 / (k / 2) }'
  done
done

echo "== each render against the memory floor beside it, $rounds interleaved rounds"
load
"$bench" --floor-rounds="$rounds" | sed 's/^/   /'
load
