#!/usr/bin/env bash
# Runs pelvor:levels-cmyk inside the real gegl program and compares every
# output, decoded, sample for sample with pelvor-render's on the same file at
# the same depth.
#   real_gegl_test.sh CASE BUILD_DIR SAME_PIXELS MODULE_DIR GEGL_DIR
#     CASE         files:   8-bit and 16-bit PNG (one carrying gAMA and cHRM),
#                           8-bit, 16-bit and float TIFF, both modes, a table
#                           of level sets, and two operations in a row (GEGL
#                           hands the second its input to process in place)
#                  threads: 1536x1024 files on GEGL_THREADS=1 and 4, whose
#                           outputs must be identical (and pelvor-render's)
#     SAME_PIXELS  the pelvor_same_pixels program (exit 0 when two files hold
#                  the same samples, byte for byte)
#     MODULE_DIR   the module's install folder, relative to the prefix
# BUILD_DIR "installed" uses the installed package: gegl finds the module in
# its own folders (no GEGL_PATH) and pelvor-render comes from PATH.
#     GEGL_DIR     GEGL's own module folder
# The build is installed into a temporary prefix first (cmake --install);
# gegl finds the installed module through GEGL_PATH and the references come
# from the installed pelvor-render. Exits 77 (skipped) when gegl or oiiotool
# is not installed.
set -euo pipefail

case_name=${1:?case}
build=${2:?build folder}
same=${3:?pelvor_same_pixels}
module_dir=${4:?module folder relative to the prefix}
gegl_dir=${5:?GEGL module folder}

for tool in gegl oiiotool python3 timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

if [ "$build" = installed ]; then
  unset GEGL_PATH
  render=$(command -v pelvor-render) || { echo "pelvor-render is not on PATH" >&2; exit 1; }
else
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  render="$work/prefix/bin/pelvor-render"
  module="$work/prefix/$module_dir/pelvor-levels-cmyk.so"
  [ -f "$module" ] || { echo "not installed: $module" >&2; exit 1; }
  # GEGL_PATH replaces GEGL's own module folders (the loaders and savers live
  # there) rather than adding to them, so both are named. It also keeps the
  # per-user folder out, where another copy of the module may lie.
  export GEGL_PATH="$work/prefix/$module_dir:$gegl_dir"
fi
# Tiles stay in memory, and nothing is written under the home folder.
export GEGL_SWAP=RAM XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
if ! gegl --exists pelvor:levels-cmyk; then
  echo "gegl does not find pelvor:levels-cmyk in ${GEGL_PATH:-its own folders}" >&2
  exit 1
fi

# Runs gegl; fails on a non-zero exit or on any message. gegl exits 0 after
# an unknown operation, property or enum value (it names it on standard
# error and leaves it out of the chain), so its messages are the only sign.
# The chains end in an explicit sink, after which gegl writes nothing to -o;
# -o is there because a chain left without its sink would otherwise open a
# display and wait for ever.
run_gegl() { # label gegl-arguments...
  local label=$1
  shift
  local rc=0
  timeout 300 gegl -o "$work/not-written.png" "$@" >"$work/gegl.out" 2>"$work/gegl.err" || rc=$?
  if [ "$rc" -ne 0 ] || [ -s "$work/gegl.err" ]; then
    echo "FAIL $label: gegl exited with $rc, saying:" >&2
    sed 's/^/    /' "$work/gegl.err" >&2
    return 1
  fi
}

# Passes when the two files hold the same samples; says where they differ.
compare() { # label got want
  local out rc=0
  out=$("$same" "$2" "$3" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $1: $out" >&2
    return 1
  fi
  echo "ok $1"
}

# The references must change the input, or a comparison proves nothing.
changes() { # label input reference
  local rc=0
  "$same" "$2" "$3" >/dev/null 2>&1 || rc=$?
  if [ "$rc" -ne 1 ]; then
    echo "FAIL $1: pelvor-render's output equals the input (or cannot be read); it proves nothing" >&2
    return 1
  fi
}

# A gradient between four corner colours and alphas with noise over every
# channel, alpha included. Straight (unassociated) alpha, which both
# programs read as stored.
pattern() { # size type corners out
  oiiotool --pattern "fill:$3" "$1" 4 --noise:type=uniform:min=-0.15:max=0.15:seed=7 \
    -d "$2" --attrib oiio:UnassociatedAlpha 1 -o "$4"
}
in_range=topleft=0.9,0.1,0.2,0:topright=0.1,0.8,0.3,0.4:bottomleft=0.2,0.3,0.9,1:bottomright=1,0.95,0.1,0.75
# Colours outside 0..1 and alpha between about 0.05 and 0.95.
out_of_range=topleft=1.4,-0.3,0.5,0.3:topright=-0.2,1.25,0.1,0.6:bottomleft=0.5,0.45,2,0.8:bottomright=0.05,0.02,-0.5,0.2

# Adds gAMA (1/2.2) and cHRM (wide-gamut primaries 0.64,0.33 0.21,0.71
# 0.15,0.06, white D65) chunks after IHDR:
# GEGL's PNG loader then builds a colour space of its own for the file.
add_gama_chrm() { # in out
  python3 - "$1" "$2" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
ihdr_end = 8 + 8 + struct.unpack('>I', data[8:12])[0] + 4
extra = chunk(b'gAMA', struct.pack('>I', 45455)) + chunk(b'cHRM', struct.pack(
    '>8I', 31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000))
open(sys.argv[2], 'wb').write(data[:ihdr_end] + extra + data[ihdr_end:])
EOF
}

# The sink gegl writes each kind of file with: PNG outputs at the input's own
# depth; a PNG with gAMA or cHRM goes out as TIFF, since png-save would
# re-encode its colour space.
sink() { # kind out
  case "$1" in
    png8) echo "gegl:png-save path=$2 bitdepth=8" ;;
    png16) echo "gegl:png-save path=$2 bitdepth=16" ;;
    tiff) echo "gegl:tiff-save path=$2" ;;
  esac
}
out_ext() { [ "${1#png}" != "$1" ] && echo png || echo tif; }

# The level sets: name | mode | black:white of cyan, magenta, yellow, key.
level_sets=(
  "levels-a|levels|13:204 64:191 0:153 31:224"
  "levels-b|levels|200:40 0:255 90:90 0:110"
  "levels-c|levels|0:255 30:255 0:120 128:255"
  "threshold-a|threshold|0:204 5:255 0:255 0:128"
  "threshold-b|threshold|40:230 0:200 10:255 20:250"
)

# The operation with one level set, as words of a gegl chain.
operation() { # level-set
  local name mode levels c m y k
  IFS='|' read -r name mode levels <<<"$1"
  read -r c m y k <<<"$levels"
  echo "pelvor:levels-cmyk mode=$mode" \
    "cyan-black=${c%%:*} cyan-white=${c##*:} magenta-black=${m%%:*} magenta-white=${m##*:}" \
    "yellow-black=${y%%:*} yellow-white=${y##*:} key-black=${k%%:*} key-white=${k##*:}"
}

# Renders one file through gegl, with one operation per level set given
# (each after the first processes its input buffer in place), and through
# pelvor-render once per level set, and compares the two. The gegl output's
# name goes into $work/last-output; TAG tells apart the outputs of runs in
# different environments.
one() { # label input depth sink-kind tag level-set...
  local label=$1 input=$2 depth=$3 kind=$4 tag=$5
  shift 5
  local set name mode levels c m y k names="" ref=$input next
  local chain=() words=()
  for set in "$@"; do
    IFS='|' read -r name mode levels <<<"$set"
    read -r c m y k <<<"$levels"
    names+="${names:++}$name"
    next="$work/ref-$label-$names.tif"
    if [ ! -f "$next" ]; then
      "$render" -q --depth "$depth" --threads 1 "$ref" -o "$next" \
        --mode "$mode" --cyan "$c" --magenta "$m" --yellow "$y" --key "$k"
      changes "$label $names" "$ref" "$next" || return 1
    fi
    ref=$next
    read -r -a words <<<"$(operation "$set")"
    chain+=("${words[@]}")
  done
  local got="$work/gegl-$label-$names${tag:+-$tag}.$(out_ext "$kind")"
  read -r -a words <<<"$(sink "$kind" "$got")"
  run_gegl "$label $names" "$input" -- "${chain[@]}" "${words[@]}" || return 1
  compare "$label $names${tag:+ ($tag)}" "$got" "$ref" || return 1
  echo "$got" >"$work/last-output"
}

failed=0
case "$case_name" in
  files)
    size=97x61
    pattern $size uint8 "$in_range" "$work/rgba8.png"
    pattern $size uint16 "$in_range" "$work/rgba16.png"
    add_gama_chrm "$work/rgba8.png" "$work/gama8.png"
    pattern $size uint8 "$in_range" "$work/rgba8.tif"
    pattern $size uint16 "$in_range" "$work/rgba16.tif"
    pattern $size float "$out_of_range" "$work/float.tif"
    # file | depth | sink
    files=(
      "rgba8.png|8|png8"
      "rgba16.png|16|png16"
      "gama8.png|8|tiff"
      "rgba8.tif|8|tiff"
      "rgba16.tif|16|tiff"
      "float.tif|float|tiff"
    )
    for file in "${files[@]}"; do
      IFS='|' read -r name depth kind <<<"$file"
      for set in "${level_sets[@]}"; do
        one "$name" "$work/$name" "$depth" "$kind" "" "$set" || failed=1
      done
      one "$name" "$work/$name" "$depth" "$kind" "" "${level_sets[0]}" "${level_sets[4]}" ||
        failed=1
    done
    ;;
  threads)
    # GEGL splits a chunk (1048576 pixels by default) over its threads once
    # the chunk holds at least twice its pixels-per-thread figure (at most
    # 128x128): 1536x1024 makes two chunks, each split four ways.
    size=1536x1024
    pattern $size uint8 "$in_range" "$work/big8.png"
    pattern $size float "$out_of_range" "$work/bigf.tif"
    files=("big8.png|8|png8" "bigf.tif|float|tiff")
    for file in "${files[@]}"; do
      IFS='|' read -r name depth kind <<<"$file"
      for set in "${level_sets[0]}" "${level_sets[3]}"; do
        IFS='|' read -r set_name _ <<<"$set"
        outs=()
        for threads in 1 4; do
          if GEGL_THREADS=$threads one "$name" "$work/$name" "$depth" "$kind" \
               "threads$threads" "$set"; then
            outs+=("$(cat "$work/last-output")")
          else
            failed=1
          fi
        done
        if [ "${#outs[@]}" -eq 2 ]; then
          compare "$name $set_name: GEGL_THREADS=1 against GEGL_THREADS=4" "${outs[0]}" "${outs[1]}" ||
            failed=1
        fi
      done
    done
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
exit "$failed"
