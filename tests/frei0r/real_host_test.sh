#!/usr/bin/env bash
# Runs the frei0r filter inside a real host and compares every frame, byte
# for byte, with the same frames rendered through EntryPointFunc by
# pelvor-render at 8 bits.
#   real_host_test.sh HOST BUILD_DIR      HOST: ffmpeg, melt or gst
# The build is installed into a temporary prefix first (cmake --install), and
# the host finds the installed module through FREI0R_PATH. With BUILD_DIR
# "installed" the installed package is used instead: the host finds the
# module in its own folders (no FREI0R_PATH) and pelvor-render comes from PATH.
# The clip: 640x360,
# 5 frames of ffmpeg's testsrc2 with an alpha ramp, as raw RGBA; each host is
# fed RGBA and asked for RGBA, so the filter sees exactly those bytes.
# Exits 77 (skipped) when the host program is not installed.
set -euo pipefail

host=${1:?host}
build=${2:?build folder}
width=640
height=360
frames=5
frame_bytes=$((width * height * 4))

case "$host" in
  ffmpeg) need=(ffmpeg) ;;
  melt) need=(ffmpeg melt) ;;
  gst) need=(ffmpeg gst-launch-1.0 gst-inspect-1.0) ;;
  *) echo "unknown host $host" >&2; exit 2 ;;
esac
for tool in "${need[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

if [ "$build" = installed ]; then
  unset FREI0R_PATH
  render=$(command -v pelvor-render) || { echo "pelvor-render is not on PATH" >&2; exit 1; }
else
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  export FREI0R_PATH="$work/prefix/lib/frei0r-1"
  render="$work/prefix/bin/pelvor-render"
  [ -f "$FREI0R_PATH/PelvorLevelsCMYK.so" ] || { echo "not installed: $FREI0R_PATH/PelvorLevelsCMYK.so" >&2; exit 1; }
fi

quiet_ffmpeg() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
raw_in=(-f rawvideo -pix_fmt rgba -s "${width}x${height}" -r 25)

# The clip, as raw RGBA and as the PNG frames pelvor-render reads.
quiet_ffmpeg -f lavfi \
  -i "testsrc2=s=${width}x${height}:r=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*3+Y*5+N*40,256)'" \
  -frames:v "$frames" -f rawvideo -pix_fmt rgba "$work/clip.rgba"
[ "$(stat -c %s "$work/clip.rgba")" -eq $((frames * frame_bytes)) ] || { echo "clip has the wrong size" >&2; exit 1; }
mkdir "$work/frames"
quiet_ffmpeg "${raw_in[@]}" -i "$work/clip.rgba" -start_number 1 "$work/frames/f%03d.png"

# Compares two raw RGBA files frame by frame; reports the first difference.
compare() {
  local what=$1 got=$2 want=$3
  local got_size want_size
  got_size=$(stat -c %s "$got")
  want_size=$(stat -c %s "$want")
  if [ "$got_size" -ne "$want_size" ]; then
    echo "FAIL $what: $((got_size / frame_bytes)) frames ($got_size bytes), want $frames" >&2
    return 1
  fi
  local f
  for ((f = 0; f < frames; f++)); do
    if ! cmp -s <(tail -c +$((f * frame_bytes + 1)) "$got" | head -c "$frame_bytes") \
                <(tail -c +$((f * frame_bytes + 1)) "$want" | head -c "$frame_bytes"); then
      local at
      at=$(cmp <(tail -c +$((f * frame_bytes + 1)) "$got" | head -c "$frame_bytes") \
               <(tail -c +$((f * frame_bytes + 1)) "$want" | head -c "$frame_bytes") | head -n 1 || true)
      echo "FAIL $what: frame $f differs: $at" >&2
      return 1
    fi
  done
  echo "ok $what: $frames frames identical"
}

# name | mode | the eight parameters as the host passes them (cyan black,
# cyan white, magenta black, ... key white) | the same levels as 0..255 for
# pelvor-render (round(value * 255), halves up).
cases=(
  "levels|levels|0.05 0.8 0.25 0.75 0 0.6 0.12 0.88|13:204 64:191 0:153 31:224"
  "threshold|threshold|0 0.8 0.02 1 0 1 0 0.5|0:204 5:255 0:255 0:128"
)

failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r name mode values levels <<<"$case"
  read -r cb cw mb mw yb yw kb kw <<<"$values"
  read -r cl ml yl kl <<<"$levels"

  # The reference: the PNG frames through EntryPointFunc, back to raw RGBA.
  mkdir "$work/ref-$name"
  "$render" -q --depth 8 --threads 1 "$work/frames/f%03d.png" -o "$work/ref-$name/" \
    --mode "$mode" --cyan "$cl" --magenta "$ml" --yellow "$yl" --key "$kl"
  quiet_ffmpeg -i "$work/ref-$name/f%03d.png" -f rawvideo -pix_fmt rgba "$work/ref-$name.rgba"
  if cmp -s "$work/ref-$name.rgba" "$work/clip.rgba"; then
    echo "FAIL $name: the level set leaves the clip unchanged; it proves nothing" >&2
    failed=1
    continue
  fi

  out="$work/$host-$name.rgba"
  case "$host" in
    ffmpeg)
      quiet_ffmpeg "${raw_in[@]}" -i "$work/clip.rgba" -filter_threads 1 \
        -vf "frei0r=filter_name=PelvorLevelsCMYK:filter_params=$mode|$cb|$cw|$mb|$mw|$yb|$yw|$kb|$kw" \
        -f rawvideo -pix_fmt rgba "$out"
      ;;
    melt)
      # melt reads the clip from a Matroska file of raw RGBA frames (its
      # duration counts every frame) and writes raw RGBA. The profile is
      # given: without one melt starts on its default profile and restarts
      # its consumer on the clip's, and melt 7.12 now and then loses that
      # restart and waits for ever without a frame.
      if [ ! -f "$work/clip.mkv" ]; then
        quiet_ffmpeg "${raw_in[@]}" -i "$work/clip.rgba" -c:v rawvideo -pix_fmt rgba "$work/clip.mkv"
        printf '%s\n' "description=clip" "width=$width" "height=$height" "progressive=1" \
          "frame_rate_num=25" "frame_rate_den=1" "sample_aspect_num=1" "sample_aspect_den=1" \
          "display_aspect_num=$width" "display_aspect_den=$height" "colorspace=601" >"$work/profile"
      fi
      timeout 120 melt -quiet -profile "$work/profile" "$work/clip.mkv" \
        -filter frei0r.PelvorLevelsCMYK 0="$mode" 1="$cb" 2="$cw" 3="$mb" 4="$mw" 5="$yb" \
        6="$yw" 7="$kb" 8="$kw" \
        -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=rgba real_time=0 \
        terminate_on_pause=1 </dev/null
      ;;
    gst)
      # A registry of its own, so that the installed module is scanned afresh.
      export GST_REGISTRY="$work/gst-registry.bin"
      gst-inspect-1.0 frei0r-filter-pelvorlevelscmyk >/dev/null
      gst-launch-1.0 -q filesrc location="$work/clip.rgba" \
        ! rawvideoparse width=$width height=$height format=rgba framerate=25/1 \
        ! frei0r-filter-pelvorlevelscmyk mode="$mode" cyan-black="$cb" cyan-white="$cw" \
          magenta-black="$mb" magenta-white="$mw" yellow-black="$yb" yellow-white="$yw" \
          key-black="$kb" key-white="$kw" \
        ! filesink location="$out"
      ;;
  esac
  compare "$host $name" "$out" "$work/ref-$name.rgba" || failed=1
done
exit "$failed"
