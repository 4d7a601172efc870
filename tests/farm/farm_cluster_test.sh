#!/usr/bin/env bash
# pelvor-farm on a live single-node Slurm cluster (scripts/slurm-local.sh).
#   farm_cluster_test.sh CASE BIN_DIR ENVFILE
# BIN_DIR holds pelvor-farm and pelvor-render; ENVFILE is the file
# `slurm-local.sh up` wrote. Cases:
#   match-8bit    48 8-bit TIFF frames in 8 tasks equal one local run byte
#                 for byte
#   match-float   the same with float EXR frames (values outside 0..1 too)
#   cancel-rerun  one task cancelled while pending, one while running, and
#                 one failing on a damaged input: no partial frame, the
#                 summary names them with their logs' last lines, exit 1,
#                 and the printed rerun command renders exactly the missing
#                 frames, after which the sequence equals a local run
set -euo pipefail

case_name=$1
bin=$2
envfile=$3
farm=$bin/pelvor-farm
render=$bin/pelvor-render

fail() {
  echo "FAIL ($case_name): $*" >&2
  exit 1
}

[ -f "$envfile" ] || fail "no cluster: $envfile is missing (did farm_cluster_up pass?)"
SLURM_CONF=$(sed -n 's/^SLURM_CONF=//p' "$envfile")
export SLURM_CONF

work=$(mktemp -d /tmp/pelvor-farm-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/ref" "$work/farm" "$work/logs"

levels=(--cyan 10:220 --magenta 0:200 --yellow 30:255 --key 20:240)

# 48 frames of noise, each frame its own seed, so that a frame rendered into
# the wrong output shows.
make_inputs() {
  local type=$1 ext=$2 min=$3 max=$4
  oiiotool --frames 1-48 --pattern "noise:type=uniform:min=$min:max=$max:seed={FRAME_NUMBER}" \
    64x48 4 -d "$type" -o "$work/in/in.#.$ext" >/dev/null
}

# Every frame in folder a equals its namesake in folder b, byte for byte.
same_frames() {
  local a=$1 b=$2 count=0 f
  for f in "$a"/*; do
    cmp -s "$f" "$b/$(basename "$f")" || fail "$(basename "$f") differs between $a and $b"
    count=$((count + 1))
  done
  [ "$count" -eq 48 ] || fail "$a holds $count frames, expected 48"
  [ "$(find "$b" -type f | wc -l)" -eq 48 ] || fail "$b does not hold 48 frames"
}

# Nothing in the output folder but finished frames: no temporary file.
no_temp_files() {
  local stray
  stray=$(find "$1" -mindepth 1 ! -regex '.*/out\.[0-9][0-9][0-9][0-9]\.\(tif\|exr\)' | head -n 3)
  [ -z "$stray" ] || fail "files other than frames left in $1: $stray"
}

match_case() {
  local type=$1 ext=$2 min=$3 max=$4 out rc=0
  make_inputs "$type" "$ext" "$min" "$max"
  "$render" "$work/in/in.####.$ext" --frames 1-48 -o "$work/ref/out.####.$ext" "${levels[@]}" -q
  out=$("$farm" "$work/in/in.####.$ext" --frames 1-48 -o "$work/farm/out.####.$ext" "${levels[@]}" \
    --chunk 6 --log-dir "$work/logs" --wait) || rc=$?
  echo "$out"
  [ "$rc" -eq 0 ] || fail "pelvor-farm exited $rc"
  grep -q 'submitted job [0-9]*: 8 tasks of up to 6 frames' <<<"$out" || fail "not 8 tasks of 6 frames"
  grep -q '48 frames rendered, 0 skipped as already present, 0 missing' <<<"$out" ||
    fail "summary does not count 48 frames rendered"
  grep -q 'all 8 tasks finished' <<<"$out" || fail "summary does not say all tasks finished"
  same_frames "$work/ref" "$work/farm"
  no_temp_files "$work/farm"
  # Nothing but one log per task in the log folder.
  [ "$(find "$work/logs" -type f -name 'pelvor-farm-*_*.log' | wc -l)" -eq 8 ] || fail "expected 8 task logs"
  [ "$(find "$work/logs" -type f | wc -l)" -eq 8 ] || fail "files other than the task logs in the log folder"
}

cancel_case() {
  make_inputs uint8 tif 0 1
  # Task 2's frames (13-18) are large, so that it is still running when it is
  # cancelled after its first frame lands.
  local f
  for f in 13 14 15 16 17 18; do
    oiiotool --pattern "noise:type=uniform:min=0:max=1:seed=$f" 1024x1024 4 -d uint8 \
      -o "$work/in/in.00$f.tif" >/dev/null
  done
  "$render" "$work/in/in.####.tif" --frames 1-48 -o "$work/ref/out.####.tif" "${levels[@]}" -q
  # Frame 30, the last of task 4, is damaged: that task fails by itself.
  mv "$work/in/in.0030.tif" "$work/good.0030.tif"
  head -c 200 "$work/good.0030.tif" >"$work/in/in.0030.tif"

  local log=$work/farm.out rc=0 job="" i
  # The log exists before the poll below reads it.
  : >"$log"
  "$farm" "$work/in/in.####.tif" --frames 1-48 -o "$work/farm/out.####.tif" "${levels[@]}" \
    --chunk 6 --max-parallel 1 --threads 1 --log-dir "$work/logs" --wait >"$log" 2>&1 &
  local farm_pid=$!
  for ((i = 0; i < 300; i++)); do
    job=$(sed -n 's/^submitted job \([0-9]*\):.*/\1/p' "$log")
    [ -n "$job" ] && break
    sleep 0.1
  done
  [ -n "$job" ] || { kill "$farm_pid" 2>/dev/null; fail "no job id printed: $(cat "$log")"; }
  # With one task at a time, task 7 is still pending now.
  scancel "${job}_7"
  for ((i = 0; i < 600; i++)); do
    [ -e "$work/farm/out.0013.tif" ] && break
    sleep 0.05
  done
  scancel "${job}_2"
  wait "$farm_pid" || rc=$?
  cat "$log"
  [ "$rc" -eq 1 ] || fail "pelvor-farm --wait exited $rc with a cancelled task, expected 1"
  grep -q "^  task ${job}_7 (frames 43-48): cancelled before it started; no log" "$log" ||
    fail "the pending task's cancellation is not reported"
  grep -Eq "^  task ${job}_2 \(frames 13-18\): (CANCELLED|ended unfinished); last log line: " "$log" ||
    fail "the running task's cancellation is not reported with its log's last line"
  grep -Eq "^  task ${job}_4 \(frames 25-30\): (FAILED|ended unfinished); last log line: pelvor-render: error: .*in\.0030\.tif" "$log" ||
    fail "the failed render is not reported with the renderer's error"
  [ -e "$work/farm/out.0029.tif" ] || fail "the frames before the damaged one were not kept"
  no_temp_files "$work/farm"
  [ ! -e "$work/farm/out.0043.tif" ] || fail "a frame of the pending task was rendered"
  # Every frame that is there is whole and right.
  local present=0 name
  for f in "$work/farm"/*; do
    name=$(basename "$f")
    cmp -s "$f" "$work/ref/$name" || fail "$name is not the frame a local run renders"
    present=$((present + 1))
  done
  local missing=$((48 - present))
  grep -q "$((present)) frames rendered, 0 skipped as already present, $missing missing" "$log" ||
    fail "summary does not count $present rendered and $missing missing"

  # The printed rerun command completes the sequence, rendering only the
  # missing frames and leaving the others untouched.
  local rerun
  rerun=$(grep -A1 '^rerun the failed' "$log" | tail -n 1)
  grep -q -- "--frames 13-18,25-30,43-48 " <<<"$rerun" || fail "rerun command does not name the failed frames: $rerun"
  mv "$work/good.0030.tif" "$work/in/in.0030.tif"
  local before
  before=$(cd "$work/farm" && stat -c '%n %i %Y' -- * | sort)
  local out2 rc2=0
  out2=$(eval "$rerun") || rc2=$?
  echo "$out2"
  [ "$rc2" -eq 0 ] || fail "the rerun command exited $rc2"
  grep -q "$missing frames rendered, $((18 - missing)) skipped as already present, 0 missing" <<<"$out2" ||
    fail "the rerun did not render exactly the $missing missing frames"
  local after
  after=$(cd "$work/farm" && stat -c '%n %i %Y' -- * | sort)
  while read -r line; do
    grep -qxF "$line" <<<"$after" || fail "a finished frame was touched by the rerun: $line"
  done <<<"$before"
  same_frames "$work/ref" "$work/farm"
  no_temp_files "$work/farm"
}

case "$case_name" in
  match-8bit) match_case uint8 tif 0 1 ;;
  match-float) match_case float exr -0.25 1.25 ;;
  cancel-rerun) cancel_case ;;
  *) fail "unknown case" ;;
esac
echo "PASS ($case_name)"
