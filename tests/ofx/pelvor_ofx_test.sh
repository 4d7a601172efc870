#!/usr/bin/env bash
# Renders image files through the OpenFX bundle in pelvor-ofx and compares
# every output, sample for sample, with pelvor-render's on the same file:
# 8-bit, 16-bit and float TIFF and 8-bit and 16-bit PNG, both modes, a table
# of level sets, render windows smaller than the frame, padded and negative
# row bytes, one and four host threads, two instances at once. The bundle
# is found once through OFX_PLUGIN_PATH, as OpenFX hosts find it.
#   pelvor_ofx_test.sh BIN_DIR OFX_DIR SAME_PIXELS
#     BIN_DIR      the build's bin/ (pelvor-ofx, pelvor-render)
#     OFX_DIR      the folder holding PelvorLevelsCMYK.ofx.bundle
#     SAME_PIXELS  exit 0 when two files hold the same samples
# Exits 77 (skipped) when oiiotool is not installed.
set -euo pipefail

bin=${1:?bin folder}
ofx_dir=${2:?bundle folder}
same=${3:?pelvor_same_pixels}

if ! command -v oiiotool >/dev/null; then
  echo "SKIP: oiiotool is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
ofx=("$bin/pelvor-ofx" --plugin-path "$ofx_dir")
failures=0

fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

# A gradient between four corner colours and alphas with noise over every
# channel; straight alpha, read as stored by both programs.
pattern() { # size type out
  oiiotool --pattern "fill:topleft=0.9,0.1,0.2,0:topright=0.1,0.8,0.3,0.4:bottomleft=0.2,0.3,0.9,1:bottomright=1,0.95,0.1,0.75" \
    "$1" 4 --noise:type=uniform:min=-0.15:max=0.15:seed=7 -d "$2" --attrib oiio:UnassociatedAlpha 1 -o "$3"
}

# The window WxH+X+Y of a file, samples as stored.
cut() { # in geometry out
  oiiotool --iconfig oiio:UnassociatedAlpha 1 "$1" --cut "$2" --attrib oiio:UnassociatedAlpha 1 -o "$3"
}

# Comparisons are collected and made in one run of SAME_PIXELS at the end.
same_pairs=()
differ_pairs=()
compare() { # label got want
  same_pairs+=("$2" "$3")
  labels["$2"]=$1
}
declare -A labels

pattern 97x61 uint8 "$work/in8.tif"
pattern 97x61 uint16 "$work/in16.tif"
pattern 97x61 float "$work/infloat.tif"
pattern 64x33 uint8 "$work/in8.png"
pattern 64x33 uint16 "$work/in16.png"

# Level sets as pelvor-render's options and as the bundle's parameters.
level_sets=(
  "0:255 0:255 0:255 0:255"
  "20:235 0:255 64:192 0:128"
  "3:251 17:33 99:201 5:77"
  "255:0 200:50 128:127 250:3"
)
ofx_sets() { # "c m y k" -> --set options
  local inks=(cyan magenta yellow key) i=0 pair
  for pair in $1; do
    printf -- '--set %sBlack=%s --set %sWhite=%s ' "${inks[$i]}" "${pair%%:*}" "${inks[$i]}" "${pair##*:}"
    i=$((i + 1))
  done
}
render_sets() { # "c m y k" -> pelvor-render options
  local inks=(cyan magenta yellow key) i=0 pair
  for pair in $1; do
    printf -- '--%s %s ' "${inks[$i]}" "$pair"
    i=$((i + 1))
  done
}

n=0
for input in in8.tif in16.tif infloat.tif in8.png in16.png; do
  ext=${input##*.}
  for mode in levels threshold; do
    for set in "${level_sets[@]}"; do
      n=$((n + 1))
      ref="$work/ref$n.$ext"
      # shellcheck disable=SC2046
      "$bin/pelvor-render" -q "$work/$input" -o "$ref" --mode "$mode" $(render_sets "$set")
      # The references must change the input, or a comparison proves nothing.
      [ "$set" = "${level_sets[0]}" ] || differ_pairs+=("$work/$input" "$ref")
      label="$input $mode [$set]"
      # shellcheck disable=SC2046
      "${ofx[@]}" render "$work/$input" "$work/got$n.$ext" --set mode="$mode" $(ofx_sets "$set") ||
        { fail "$label: pelvor-ofx failed"; continue; }
      compare "$label" "$work/got$n.$ext" "$ref"
      # The same through other image layouts and a window from the frame's
      # inside, its edges on odd pixels (one level set: the in-process tests
      # take every layout and window with every set).
      [ "$set" = "${level_sets[1]}" ] || continue
      cut "$ref" 31x19+5+7 "$work/refwin$n.$ext"
      layout=0
      for options in "--negative-row-bytes" "--row-padding 12" "--row-padding 8 --negative-row-bytes --window 31x19+5+7"; do
        layout=$((layout + 1))
        out="$work/got$n-$layout.$ext"
        # shellcheck disable=SC2046,SC2086
        "${ofx[@]}" render "$work/$input" "$out" --set mode="$mode" $(ofx_sets "$set") $options ||
          { fail "$label $options: pelvor-ofx failed"; continue; }
        if [[ $options == *--window* ]]; then
          compare "$label $options" "$out" "$work/refwin$n.$ext"
        else
          compare "$label $options" "$out" "$ref"
        fi
      done
    done
  done
done

# Forced depths, the host's threads, two instances at once, and the bundle
# found through OFX_PLUGIN_PATH with no --plugin-path.
for depth in 8 16 float; do
  "$bin/pelvor-render" -q "$work/in16.tif" -o "$work/ref-d$depth.tif" --depth "$depth" --mode threshold --key 10:200
  for threads in 1 4; do
    OFX_PLUGIN_PATH="$ofx_dir" "$bin/pelvor-ofx" --threads "$threads" render "$work/in16.tif" \
      "$work/got-d$depth-$threads.tif" --depth "$depth" --set mode=threshold --set keyBlack=10 \
      --set keyWhite=200 --instances 2 ||
      { fail "--depth $depth --threads $threads: pelvor-ofx failed"; continue; }
    compare "in16.tif --depth $depth, $threads threads, two instances" "$work/got-d$depth-$threads.tif" \
      "$work/ref-d$depth.tif"
  done
done

# What the host says about the bundle.
"${ofx[@]}" list >"$work/list.txt"
grep -q '^net.pelvor.LevelsCMYK 1.0 "PelvorLevelsCMYK" ' "$work/list.txt" ||
  fail "list: $(cat "$work/list.txt")"
rc=0
"${ofx[@]}" render "$work/in8.tif" "$work/bad.tif" --set cyanBlack=300 2>"$work/err.txt" || rc=$?
if [ "$rc" -ne 1 ] || ! grep -q 'cyanBlack: 300 is outside 0..255' "$work/err.txt" || [ -e "$work/bad.tif" ]; then
  fail "a level out of range: exit $rc, $(cat "$work/err.txt")"
fi
rc=0
"${ofx[@]}" render "$work/in8.tif" "$work/bad.tif" --claim-components OfxImageComponentRGB 2>"$work/err.txt" || rc=$?
if [ "$rc" -ne 1 ] || ! grep -q 'the render action failed: kOfxStatErrImageFormat' "$work/err.txt" ||
  [ -e "$work/bad.tif" ]; then
  fail "an RGB image: exit $rc, $(cat "$work/err.txt")"
fi

rc=0
"$same" --each "${same_pairs[@]}" "${differ_pairs[@]}" >"$work/compared.txt" || rc=$?
[ "$rc" -eq 0 ] || fail "$same could not read a file (exit $rc)"
for ((i = 0; i < ${#same_pairs[@]}; i += 2)); do
  got=${same_pairs[i]} want=${same_pairs[i + 1]}
  if grep -qxF "same $got $want" "$work/compared.txt"; then
    echo "ok ${labels[$got]}"
  else
    fail "${labels[$got]}: $("$same" "$got" "$want" 2>&1)"
  fi
done
for ((i = 0; i < ${#differ_pairs[@]}; i += 2)); do
  grep -qxF "differ ${differ_pairs[i]} ${differ_pairs[i + 1]}" "$work/compared.txt" ||
    fail "pelvor-render's ${differ_pairs[i + 1]##*/} equals its input; comparing with it proves nothing"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "all passed"
