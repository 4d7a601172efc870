# The cases both GIMP plug-ins' batch tests run (gimp_batch_test.sh for GIMP
# 2.10, gimp3_batch_test.sh for GIMP 3), sourced by them once $work is made:
# the source image $work/source.png, the level sets, the jobs, the selection,
# and the checks on what GIMP exported (fail, logged, same), which read $log
# and set $failed.

# Size, channels and sample type, as "64 x 48, 4 channel, uint16 tiff".
layout() { oiiotool --info "$1" | sed 's/^[^:]*: *//' | tr -s ' '; }

# The source: 64x48 RGBA, 16 bits; uniform noise in every channel (alpha
# included), a grey ramp from black to white and a strip of corner colours.
# (oiiotool's --paste puts the image below the top one onto the top one; the
# samples are written as they are, not divided by alpha.)
oiiotool --pattern fill:left=0,0,0,1:right=1,1,1,1 64x4 4 \
  --pattern noise:type=uniform:min=0:max=1:seed=7 64x48 4 --paste +0+40 \
  --pattern fill:topleft=1,0,0,1:topright=0,1,0,1:bottomleft=0,0,1,0:bottomright=1,1,0,1 64x4 4 \
  --swap --paste +0+44 --attrib oiio:UnassociatedAlpha 1 -d uint16 -o "$work/source.png"
[ "$(layout "$work/source.png")" = "64 x 48, 4 channel, uint16 png" ] ||
  { echo "the source image came out wrong: $(oiiotool --info "$work/source.png")" >&2; exit 1; }

# Level sets: name | mode (0 levels, 1 threshold) | cyan black, cyan white,
# magenta black, magenta white, yellow black, yellow white, key black, key
# white. The second has windows upside down and of zero width.
level_sets=(
  "levels|0|13 204 64 191 0 153 31 224"
  "levels-inverted|0|200 40 0 255 128 128 255 0"
  "threshold|1|0 204 5 255 0 255 0 128"
  "threshold-narrow|1|20 230 30 255 0 210 60 250"
)
# Jobs: name | GIMP precision | kind | the level sets it runs. Grey pixels
# keep no ink but key under windows that are not upside down, so the grey
# image's results stay grey and its level sets are those.
jobs=(
  "8|150|rgba|levels levels-inverted threshold threshold-narrow"
  "16|250|rgba|levels levels-inverted threshold threshold-narrow"
  "float|650|rgba|levels levels-inverted threshold threshold-narrow"
  "rgb8|150|rgb|levels threshold"
  "grey8|150|grey|levels threshold"
)
# The selection: level set | rectangles (x y width height), apart from each
# other, so that their bounding box holds unselected pixels too.
selection="levels|4 4 16 12|36 26 20 14"

set_of() { # name -> "mode|levels"
  local entry
  for entry in "${level_sets[@]}"; do
    [ "${entry%%|*}" = "$1" ] && { echo "${entry#*|}"; return; }
  done
  echo "no level set $1" >&2
  exit 2
}

fail() {
  echo "FAIL $*" >&2
  failed=1
}

# Whether the log says what happened to a call: done, refused or failed.
logged() { # outcome what
  grep -q "^$1 $2\\(:\\|\$\\)" "$log"
}

# Compares two images sample for sample, as stored. Extra oiiotool arguments
# come after the two files, so they work on the second (the expected one).
same() { # what got want [oiiotool arguments for want...]
  local what=$1 got=$2 want=$3
  shift 3
  if oiiotool --no-autopremult "$got" "$want" "$@" --fail 0 --warn 0 --diff >"$work/diff.txt" 2>&1; then
    echo "ok $what"
  else
    fail "$what:"
    sed 's/^/  /' "$work/diff.txt" >&2
  fi
}
