#!/usr/bin/env bash
# Wall time of pelvor-farm --wait against one local pelvor-render run of the
# same sequence, on a single-node Slurm cluster on this machine, and the
# overhead Slurm adds per task and per run.
#
#   bash bench/farm_vs_local.sh [BUILD_DIR] [FRAMES] [WIDTHxHEIGHT] [CHUNK]
#
# Defaults: build, 48 frames of 3840x2160 8-bit RGBA TIFF (about a minute
# locally on two idle cores), chunks of 6 frames. Uses the cluster named by
# SLURM_CONF when set, else brings one up with scripts/slurm-local.sh and
# takes it down afterwards. Needs about 100 MB of /tmp per 4K frame.
#
# Figures printed:
#   local           one pelvor-render run (threads: all cores)
#   farm            pelvor-farm --wait, submission to summary (each task
#                   renders with the CPUs Slurm gives it)
#   ratio           farm / local (the target is 1.2 or less)
#   task start      submission to each task's start, first wave (tasks that
#                   started before any other ended): Slurm's cost per task
#   run overhead    farm wall time minus the tasks' own render time spread
#                   over the node's CPUs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
frames=${2:-48}
size=${3:-3840x2160}
chunk=${4:-6}

if [ -z "${SLURM_CONF:-}" ]; then
  exec bash "$root/scripts/slurm-local.sh" run bash "$0" "$build" "$frames" "$size" "$chunk"
fi

farm=$build/bin/pelvor-farm
render=$build/bin/pelvor-render
[ -x "$farm" ] && [ -x "$render" ] || { echo "build pelvor-farm first (cmake --build $build --target pelvor-farm)" >&2; exit 1; }

work=$(mktemp -d /tmp/pelvor-farm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/local" "$work/farm" "$work/logs"
oiiotool --pattern "noise:type=uniform:min=0:max=1:seed=7" "$size" 4 -d uint8 -o "$work/in/in.0001.tif" >/dev/null
for ((f = 2; f <= frames; f++)); do cp "$work/in/in.0001.tif" "$(printf '%s/in/in.%04d.tif' "$work" "$f")"; done
levels=(--cyan 10:220 --magenta 0:200 --yellow 30:255 --key 20:240)

now() { date +%s.%N; }

t0=$(now)
"$render" "$work/in/in.####.tif" --frames "1-$frames" -o "$work/local/out.####.tif" "${levels[@]}" -q
t1=$(now)
"$farm" "$work/in/in.####.tif" --frames "1-$frames" -o "$work/farm/out.####.tif" "${levels[@]}" \
  --chunk "$chunk" --log-dir "$work/logs" --wait >"$work/farm.out"
t2=$(now)
cat "$work/farm.out"
for f in "$work/local"/*; do cmp -s "$f" "$work/farm/$(basename "$f")" || { echo "frames differ: $f" >&2; exit 1; }; done

cpus=$(sinfo -h -o %c | head -n 1)
# Each log: "... started ... at START", then the renderer's "... in SECONDS s".
stats=$(for log in "$work"/logs/*.log; do
  start=$(sed -n 's/^pelvor-farm: task [0-9]* started .* at \([0-9.]*\)$/\1/p' "$log")
  secs=$(sed -n 's/.* pixels in \([0-9.]*\) s.*/\1/p' "$log")
  echo "$start $secs"
done)
awk -v t1="$t1" -v t2="$t2" -v t0="$t0" -v cpus="$cpus" -v frames="$frames" -v size="$size" -v chunk="$chunk" '
  { start[NR] = $1; secs[NR] = $2; total += $2; end[NR] = $1 + $2 }
  END {
    n = NR
    firstEnd = 1e30
    for (i = 1; i <= n; i++) if (end[i] < firstEnd) firstEnd = end[i]
    k = 0; sum = 0; max = 0
    for (i = 1; i <= n; i++) if (start[i] < firstEnd) { d = start[i] - t1; k++; sum += d; if (d > max) max = d }
    local = t1 - t0; farm = t2 - t1
    printf "sequence        %d frames %s, %d tasks of %d, %d CPUs\n", frames, size, n, chunk, cpus
    printf "local           %.2f s\n", local
    printf "farm            %.2f s\n", farm
    printf "ratio           %.3f\n", farm / local
    printf "task start      %.2f s mean, %.2f s max over the first %d tasks\n", sum / k, max, k
    printf "run overhead    %.2f s (render time in tasks %.2f s over %d CPUs)\n", farm - total / cpus, total, cpus
  }' <<<"$stats"
