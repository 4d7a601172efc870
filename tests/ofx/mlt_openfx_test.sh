#!/usr/bin/env bash
# Runs the OpenFX bundle in MLT's own OpenFX host (src/modules/openfx of
# MLT, built from third_party/mlt by scripts/mlt-openfx.sh into the build
# folder) and compares every frame melt writes, sample for sample, with
# pelvor-render's on the same image:
#   mlt_openfx_test.sh BUILD_DIR
#     BUILD_DIR  the build folder: ofx/PelvorLevelsCMYK.ofx.bundle and
#                bin/pelvor-render in it; melt is built into mlt-openfx/
# The image is 19x15 (odd both ways) and holds every 8-bit alpha value; it
# goes through melt at 8 bits (rgba, an 8-bit PNG) and at 16 bits (rgba64,
# a 16-bit PNG with samples that use all 16 bits), both modes, fixed level
# sets and level sets animated over the frames (linear and discrete
# keyframes). Every case of a depth is one clip of one melt run.
# Prints "N passed, M failed" last; exits 1 when a check fails.
set -euo pipefail

build=$(cd "${1:?build folder}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
render=$build/bin/pelvor-render
bundle_binary=$build/ofx/PelvorLevelsCMYK.ofx.bundle/Contents/Linux-x86-64/PelvorLevelsCMYK.ofx
width=19
height=15
export LC_ALL=C

for tool in ffmpeg cc; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; echo "0 passed, 1 failed"; exit 1; }
done
for file in "$render" "$bundle_binary"; do
  [ -f "$file" ] || { echo "not built: $file" >&2; echo "0 passed, 1 failed"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $*"; }
fail() { failed=$((failed + 1)); echo "FAIL $*" >&2; }

started=$SECONDS
if ! prefix=$(bash "$root/scripts/mlt-openfx.sh" "$build" | tail -n 1); then
  fail "melt could not be built from third_party/mlt"
  echo "$passed passed, $failed failed"
  exit 1
fi
build_seconds=$((SECONDS - started))
melt=$prefix/bin/melt
echo "melt built in ${build_seconds}s: $melt"

# melt finds its modules and their data in the prefix, and the bundle in the
# build's ofx/ through OFX_PLUGIN_PATH. MLT scans /usr/OFX/Plugins and
# /usr/local/OFX/Plugins first and keeps the first bundle of an id, so an
# installed package's bundle would win: which binary melt loaded is checked
# from the dynamic loader's own record of every run (LD_DEBUG=files).
unset MLT_PROFILE MLT_PROFILES_PATH MLT_PRODUCER MLT_CONSUMER MLT_NORMALISATION LD_PRELOAD LD_LIBRARY_PATH
melt_env=(env MLT_REPOSITORY="$prefix/lib/mlt-7" MLT_DATA="$prefix/share/mlt-7"
          OFX_PLUGIN_PATH="$build/ofx")
quiet_ffmpeg() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

printf '%s\n' "description=pelvor ${width}x${height}" "width=$width" "height=$height" "progressive=1" \
  "frame_rate_num=25" "frame_rate_den=1" "sample_aspect_num=1" "sample_aspect_den=1" \
  "display_aspect_num=$width" "display_aspect_den=$height" "colorspace=601" >"$work/profile"

# The images: colour channels spread over their whole range, alpha running
# through 0..255 along the rows (285 pixels: every value at least once); at
# 16 bits alpha is that times 257 plus a few low bits, so 0 and 65535 both
# occur and no sample is a mere 8-bit value widened.
quiet_ffmpeg -f lavfi -i "nullsrc=s=${width}x${height}:r=25,format=rgba,geq=r='mod(X*37+Y*11,256)':g='mod(X*13+Y*71+40,256)':b='mod(X*101+Y*7+200,256)':a='mod(Y*$width+X,256)'" \
  -frames:v 1 -pix_fmt rgba "$work/in8.png"
quiet_ffmpeg -f lavfi -i "nullsrc=s=${width}x${height}:r=25,format=rgba64le,geq=r='mod(X*9973+Y*3001,65536)':g='mod(X*4099+Y*12007+777,65536)':b='mod(X*30011+Y*65+54321,65536)':a='min(65535,mod(Y*$width+X,256)*257+mod(X*7+Y*3,257))'" \
  -frames:v 1 -pix_fmt rgba64be "$work/in16.png"
quiet_ffmpeg -i "$work/in8.png" -f rawvideo -pix_fmt rgba "$work/in8.raw"
quiet_ffmpeg -i "$work/in16.png" -f rawvideo -pix_fmt rgba64le "$work/in16.raw"
alphas=$(od -An -v -tu1 -w4 "$work/in8.raw" | awk '{print $4}' | sort -un | wc -l)
[ "$alphas" -eq 256 ] || { fail "the 8-bit image holds $alphas alpha values, not 256"; echo "$passed passed, $failed failed"; exit 1; }

# The cases: name | mode | frames | cyan, magenta, yellow, key black and
# white levels. A level A~B runs linearly from A on the first frame to B on
# the last (B - A a multiple of frames - 1, so every frame's value is a
# whole number); A/B is A up to frame 1 and B from frame 2 on (a discrete
# keyframe).
cases=(
  "unchanged|Levels|2|0 255 0 255 0 255 0 255"
  "levels|Levels|2|20 235 0 255 64 192 0 128"
  "levels-reversed|Levels|2|255 0 200 50 128 127 250 3"
  "threshold|Threshold|2|0 200 10 250 30 255 0 180"
  "levels-animated|Levels|5|0 40~240 10/90 255 0 255 0~100 255"
  "threshold-animated|Threshold|5|0 255 0 255 20~220 255 0 55~255"
)
params=(cyanBlack cyanWhite magentaBlack magentaWhite yellowBlack yellowWhite keyBlack keyWhite)

# A level's value on a frame of a case, and its value as MLT reads it.
level_at() { # level frame frames
  local level=$1 f=$2 n=$3 a b
  case "$level" in
    *~*) a=${level%~*} b=${level#*~}; echo $((a + (b - a) * f / (n - 1))) ;;
    */*) a=${level%/*} b=${level#*/}; if [ "$f" -lt 2 ]; then echo "$a"; else echo "$b"; fi ;;
    *) echo "$level" ;;
  esac
}
level_mlt() { # level frames
  local level=$1 n=$2
  case "$level" in
    *~*) echo "0=${level%~*};$((n - 1))=${level#*~}" ;;
    */*) echo "0|=${level%/*};2|=${level#*/}" ;;
    *) echo "$level" ;;
  esac
}

# melt's consumer start has a race of MLT's own (consumer_avformat.c,
# consumer_start): it starts the encoding thread with pthread_create and
# only then sets "running" to 1, while the thread's loop runs only while
# "running" is 1. A thread that reaches its loop first leaves it at once
# without taking a frame: it logs "finished processing -1 frames" (its
# count less one, of none), writes no header, no frame and no trailer into
# the file it has already created, and clears "running". melt then either
# exits 0 at once, or, when "running" was set after the thread cleared it,
# waits for ever (here: until the timeout). Exactly that (the log line, an
# empty output, exit 0 or the timeout) is MLT's race and not a fault of the
# bundle; the same run is then made once more, said so, and counted only on
# its own result. Anything else is judged as it is.
melt_timeout=60
is_consumer_race() { # rc log output
  { [ "$1" -eq 0 ] || [ "$1" -eq 124 ]; } && grep -q 'finished processing -1 frames' "$2" &&
    [ -f "$3" ] && [ ! -s "$3" ]
}

# Checks the loader's record of a melt run: the build's bundle binary was
# loaded, and no other binary holding the bundle's id (an installed
# package's, found first in /usr/OFX/Plugins) was.
check_loaded_bundle() { # label ld_prefix
  local label=$1 ours others=() path
  ours=$(readlink -f "$bundle_binary")
  local loaded
  loaded=$(cat "$2".* 2>/dev/null | sed -nE 's/.*file=([^ ]+\.ofx) \[0\];  dynamically loaded by .*/\1/p' | sort -u)
  local found_ours=0
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ "$(readlink -f "$path")" = "$ours" ]; then
      found_ours=1
    elif grep -qa 'net\.pelvor\.LevelsCMYK' "$path"; then
      others+=("$path")
    fi
  done <<<"$loaded"
  if [ "${#others[@]}" -gt 0 ]; then
    fail "$label: melt loaded another binary with net.pelvor.LevelsCMYK: ${others[*]}; MLT scans" \
      "/usr/OFX/Plugins and /usr/local/OFX/Plugins before OFX_PLUGIN_PATH and keeps the first," \
      "so that one, not the build's, would be tested (remove the installed package first)"
    return 1
  elif [ "$found_ours" -ne 1 ]; then
    fail "$label: melt did not load $ours (loaded: ${loaded:-no bundle})"
    return 1
  else
    pass "$label: melt loaded the build's bundle $ours and no other with its id"
  fi
}

for depth in 8 16; do
  if [ "$depth" = 8 ]; then
    pix_fmt=rgba mlt_format=rgba pixel_bytes=4
  else
    pix_fmt=rgba64le mlt_format=rgba64 pixel_bytes=8
  fi
  frame_bytes=$((width * height * pixel_bytes))
  input=$work/in$depth.png

  # The references: pelvor-render, frame by frame, on a TIFF of the same
  # samples (read and written in process, a few milliseconds a frame), then
  # all frames in melt's layout from one ffmpeg run. melt's arguments: one
  # clip of the image per case, the filter attached to it.
  tiff=$work/in$depth.tif
  quiet_ffmpeg -i "$input" -pix_fmt "$pix_fmt" "$tiff"
  cmp -s <(quiet_ffmpeg -i "$tiff" -f rawvideo -pix_fmt "$pix_fmt" -) "$work/in$depth.raw" ||
    { fail "$depth-bit: the TIFF of the image holds other samples than its PNG"; continue; }
  melt_args=()
  k=0
  for case in "${cases[@]}"; do
    IFS='|' read -r name mode frames levels <<<"$case"
    read -r -a case_levels <<<"$levels"
    melt_args+=("$input" in=0 out=$((frames - 1)) -attach-clip openfx.net.pelvor.LevelsCMYK "mode=$mode")
    for i in "${!params[@]}"; do
      melt_args+=("${params[$i]}=$(level_mlt "${case_levels[$i]}" "$frames")")
    done
    for ((f = 0; f < frames; f++)); do
      v=()
      for level in "${case_levels[@]}"; do v+=("$(level_at "$level" "$f" "$frames")"); done
      "$render" -q --threads 1 "$tiff" -o "$(printf '%s/ref%s-%03d.tif' "$work" "$depth" "$k")" \
        --mode "${mode,,}" --cyan "${v[0]}:${v[1]}" --magenta "${v[2]}:${v[3]}" \
        --yellow "${v[4]}:${v[5]}" --key "${v[6]}:${v[7]}"
      k=$((k + 1))
    done
  done
  quiet_ffmpeg -start_number 0 -i "$work/ref$depth-%03d.tif" -f rawvideo -pix_fmt "$pix_fmt" \
    "$work/ref$depth.raw"

  out=$work/melt$depth.raw
  for attempt in 1 2; do
    rm -f "$out" "$work/ld$depth".*
    rc=0
    "${melt_env[@]}" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld$depth" \
      timeout "$melt_timeout" "$melt" -verbose -silent -profile "$work/profile" "${melt_args[@]}" \
      -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt="$pix_fmt" an=1 \
      mlt_image_format="$mlt_format" real_time=0 terminate_on_pause=1 \
      </dev/null >"$work/melt$depth.log" 2>&1 || rc=$?
    if [ "$attempt" = 1 ] && is_consumer_race "$rc" "$work/melt$depth.log" "$out"; then
      echo "note: $depth-bit melt run hit MLT's consumer start race (exit $rc, no frame taken," \
        "empty output, \"finished processing -1 frames\"); running it once more"
      continue
    fi
    break
  done
  if is_consumer_race "$rc" "$work/melt$depth.log" "$out"; then
    fail "$depth-bit: MLT's consumer start race twice in a row (exit $rc, empty output)"
    continue
  elif [ "$rc" -ne 0 ]; then
    fail "$depth-bit: melt exited $rc"
    tail -n 20 "$work/melt$depth.log" >&2
    continue
  fi
  # Frames from another bundle prove nothing about this one.
  check_loaded_bundle "$depth-bit" "$work/ld$depth" || continue

  # Frame by frame against the references.
  got_size=$(stat -c %s "$out")
  want_size=$(stat -c %s "$work/ref$depth.raw")
  if [ "$got_size" -ne "$want_size" ]; then
    fail "$depth-bit: melt wrote $((got_size / frame_bytes)) frames ($got_size bytes), want $((want_size / frame_bytes))"
    tail -n 20 "$work/melt$depth.log" >&2
    continue
  fi
  at=0
  input_frame=$(od -An -v -tx1 -w"$pixel_bytes" "$work/in$depth.raw")
  for case in "${cases[@]}"; do
    IFS='|' read -r name mode frames levels <<<"$case"
    bad=""
    for ((f = 0; f < frames; f++)); do
      got=$(dd if="$out" bs="$frame_bytes" skip="$at" count=1 status=none | od -An -v -tx1 -w"$pixel_bytes")
      want=$(dd if="$work/ref$depth.raw" bs="$frame_bytes" skip="$at" count=1 status=none |
        od -An -v -tx1 -w"$pixel_bytes")
      at=$((at + 1))
      # A reference equal to the image proves nothing, but for the case
      # meant to leave it unchanged. (At 16 bits that case changes the low
      # bit: the host's 16-bit samples run 0..32768, and pelvor-render maps
      # the file's 0..65535 onto them and back.)
      if [ "$name" != unchanged ] && [ "$want" = "$input_frame" ]; then
        bad="frame $f: the levels leave the image unchanged; it proves nothing"
        break
      elif [ "$name" = unchanged ] && [ "$depth" = 8 ] && [ "$want" != "$input_frame" ]; then
        bad="frame $f: pelvor-render changed the image"
        break
      fi
      if [ "$got" != "$want" ]; then
        pixel=$( (diff <(echo "$got") <(echo "$want") || true) | sed -n '1s/^\([0-9]*\).*/\1/p')
        bad="frame $f differs first at pixel $((pixel - 1)) (x $(((pixel - 1) % width)), y $(((pixel - 1) / width))):"
        bad+=" melt$(echo "$got" | sed -n "${pixel}p"), pelvor-render$(echo "$want" | sed -n "${pixel}p")"
        break
      fi
    done
    if [ -n "$bad" ]; then
      fail "$depth-bit $name ($mode [$levels]): $bad"
      at=$((at + frames - f - 1))
    else
      pass "$depth-bit $name ($mode [$levels]): $frames frames equal"
    fi
  done
done

# The race's account above, checked against the race itself: with the
# thread that starts avformat's consumer held back for a second right after
# its pthread_create (a preloaded wrapper), the consumer thread reaches its
# loop first, and the run must show exactly the signature is_consumer_race
# looks for.
cat >"$work/late_start.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>
/* pthread_create that, when the new thread runs code of MLT's avformat
   module, holds the calling thread back for a second, as a busy machine
   now and then does for a moment. */
typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg) {
  create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  int rc = real(thread, attr, start, arg);
  Dl_info info;
  if (rc == 0 && dladdr((void *)start, &info) && info.dli_fname &&
      strstr(info.dli_fname, "libmltavformat.so"))
    sleep(1);
  return rc;
}
EOF
cc -shared -fPIC -O2 "$work/late_start.c" -o "$work/late_start.so" -ldl
rc=0
"${melt_env[@]}" LD_PRELOAD="$work/late_start.so" timeout 10 "$melt" -verbose -silent \
  -profile "$work/profile" "$work/in8.png" in=0 out=1 -attach-clip openfx.net.pelvor.LevelsCMYK \
  -consumer "avformat:$work/race.raw" f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 \
  mlt_image_format=rgba real_time=0 terminate_on_pause=1 </dev/null >"$work/race.log" 2>&1 || rc=$?
if is_consumer_race "$rc" "$work/race.log" "$work/race.raw"; then
  pass "MLT's consumer start race, forced, shows the signature the runs above are checked for (exit $rc)"
else
  fail "MLT's consumer start race, forced: exit $rc, output $(stat -c %s "$work/race.raw" 2>/dev/null || echo missing) bytes," \
    "$(grep -c 'finished processing -1 frames' "$work/race.log" || true) \"-1 frames\" lines; the race's account is out of date"
fi

echo "melt build ${build_seconds}s, whole stage $((SECONDS - started))s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
