#!/usr/bin/env bash
# Times the frei0r filter inside ffmpeg against ffmpeg's own colorlevels
# filter: a 1920x1080 RGBA clip of FRAMES frames (default 120), filtered on
# one thread (-filter_threads 1), three ways in one run:
#   null        reading and discarding only
#   frei0r      PelvorLevelsCMYK, once in Levels and once in Threshold
#   colorlevels ffmpeg's RGB levels on the same RGBA frames
# Prints frames per second for each and each filter's own cost per frame,
# its time minus the null run's. Each command runs RUNS times (default 5);
# the fastest run counts.
#   bench/frei0r_ffmpeg.sh [FREI0R_DIR]
# FREI0R_DIR: the folder holding PelvorLevelsCMYK.so (default build/frei0r-1).
set -euo pipefail
cd "$(dirname "$0")/.."

module_dir=$(realpath "${1:-build/frei0r-1}")
frames=${FRAMES:-120}
runs=${RUNS:-5}
[ -f "$module_dir/PelvorLevelsCMYK.so" ] || { echo "no PelvorLevelsCMYK.so in $module_dir" >&2; exit 1; }
[ "$frames" -ge 100 ] || { echo "FRAMES must be at least 100" >&2; exit 2; }
export FREI0R_PATH=$module_dir LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten distinct frames with an alpha ramp, looped to FRAMES frames on reading:
# the input costs the same in every run and stays in memory.
loop_frames=10
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
  -i "testsrc2=s=1920x1080:r=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X+Y+N*25,256)'" \
  -frames:v "$loop_frames" -f rawvideo -pix_fmt rgba "$work/clip.rgba"
loops=$(((frames + loop_frames - 1) / loop_frames - 1))
frames=$(((loops + 1) * loop_frames))

levels="frei0r=filter_name=PelvorLevelsCMYK:filter_params=levels|0.05|0.8|0.25|0.75|0|0.6|0.12|0.88"
threshold="frei0r=filter_name=PelvorLevelsCMYK:filter_params=threshold|0|0.8|0.02|1|0|1|0|0.5"
colorlevels="colorlevels=rimin=0.05:gimin=0.25:bimin=0:rimax=0.8:gimax=0.75:bimax=0.6"

# "WALL CPU" nanoseconds of the run with the least CPU time (user + system,
# all of ffmpeg's threads) among RUNS runs of one filter graph over the clip.
# CPU time is what the filter costs; it suffers far less than wall time from
# other programs sharing the machine.
time_graph() {
  local graph=$1 best_cpu="" best_wall="" i out wall user sys cpu
  for ((i = 0; i < runs; i++)); do
    out=$({ TIMEFORMAT='%3R %3U %3S'; time ffmpeg -nostdin -hide_banner -loglevel error \
      -f rawvideo -pix_fmt rgba -s 1920x1080 -r 25 -stream_loop "$loops" -i "$work/clip.rgba" \
      -filter_threads 1 -vf "$graph" -f null - ; } 2>&1)
    read -r wall user sys <<<"$(tail -n 1 <<<"$out")"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1e9 }')
    wall=$(awk -v w="$wall" 'BEGIN { printf "%d", w * 1e9 }')
    if [ -z "$best_cpu" ] || [ "$cpu" -lt "$best_cpu" ]; then best_cpu=$cpu best_wall=$wall; fi
  done
  echo "$best_wall $best_cpu"
}

echo "ffmpeg $(ffmpeg -version | head -n 1 | cut -d' ' -f3), 1920x1080 RGBA, $frames frames, -filter_threads 1, best of $runs by CPU time"
read -r null_wall null_cpu <<<"$(time_graph null)"
printf '%-18s %8s %14s %14s %16s\n' "run" "fps" "wall ms/frame" "CPU ms/frame" "filter CPU ms/frame"
# name wall cpu: prints the row and leaves the filter's own CPU cost in $own.
own=0
report() {
  local name=$1 wall=$2 cpu=$3
  own=$(awk -v c="$cpu" -v n="$null_cpu" -v f="$frames" 'BEGIN { printf "%.2f", (c - n) / 1e6 / f }')
  awk -v n="$name" -v w="$wall" -v c="$cpu" -v f="$frames" -v own="$own" 'BEGIN {
    printf "%-18s %8.1f %14.2f %14.2f %16s\n", n, f / (w / 1e9), w / 1e6 / f, c / 1e6 / f, \
      (n == "null" ? "-" : own) }'
}
report null "$null_wall" "$null_cpu"
read -r w c <<<"$(time_graph "$levels")"; report "frei0r levels" "$w" "$c"; levels_own=$own
read -r w c <<<"$(time_graph "$threshold")"; report "frei0r threshold" "$w" "$c"; threshold_own=$own
read -r w c <<<"$(time_graph "$colorlevels")"; report colorlevels "$w" "$c"; colorlevels_own=$own
awk -v l="$levels_own" -v t="$threshold_own" -v c="$colorlevels_own" 'BEGIN {
  printf "own cost against colorlevels: levels %.2f, threshold %.2f (target at most 0.5)\n", l / c, t / c }'
