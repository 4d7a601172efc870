#!/usr/bin/env bash
# Runs the GIMP plug-in plug-in-pelvor-levels-cmyk in GIMP 3 itself, in batch
# mode (gimp-console-3.0 -i, one Python session through python-fu-eval, no
# display), and checks what GIMP exports.
#   gimp3_batch_test.sh WHAT BUILD_DIR PLUGIN_DIR
#     WHAT        pixels: on 8-bit, 16-bit and float RGBA images, an 8-bit
#                 RGB and an 8-bit grey image, in both modes, the call leaves
#                 one filter of pelvor:levels-cmyk holding the call's
#                 settings in the layer's filter list, and the layer's pixels
#                 after merging its filters are exactly pelvor-render's
#                 samples on the same input at the same depth; a level
#                 outside 0..255 or a mode other than 0 and 1 is refused by
#                 GIMP and leaves the image as it was, with no filter; a
#                 selection of two rectangles limits the change to their
#                 inside (not to their bounding box); the operation has the
#                 title and categories that GIMP's GEGL tool lists.
#                 no-module: with GEGL not finding the operation's module,
#                 the call fails with an execution error naming the missing
#                 module and leaves the image as it was, with no filter.
#     BUILD_DIR   the build; its gegl and gimp components are installed into
#                 a temporary prefix, and its bin/pelvor-render renders the
#                 references
#     PLUGIN_DIR  the plug-in's install folder relative to the prefix
# BUILD_DIR "installed" (pixels only) uses the installed package: GIMP finds
# the plug-in on its own plug-in path and GEGL the operation in its own
# folders, with no GEGL_PATH; pelvor-render comes from PATH.
# GIMP gets a profile of its own (GIMP3_DIRECTORY) whose gimprc puts the
# installed plug-in folder on the plug-in path, and GEGL_PATH names the
# installed GEGL module folder and GEGL's own. The image GIMP hands the
# plug-in is exported first (in-*.tif) and is pelvor-render's input, so both
# see the same samples; every file is TIFF through the same export, alpha
# unassociated, and samples are compared as stored (no tolerance).
# Exits 77 (skipped) when gimp-console-3.0, oiiotool or pkg-config is
# missing.
set -euo pipefail

what=${1:?pixels or no-module}
build=${2:?build folder}
plugin_rel=${3:?plug-in folder relative to the prefix}
case "$what" in
  pixels | no-module) ;;
  *) echo "unknown check $what" >&2; exit 2 ;;
esac
for tool in gimp-console-3.0 oiiotool pkg-config; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

export GIMP3_DIRECTORY="$work/profile"
mkdir -p "$GIMP3_DIRECTORY"
if [ "$build" = installed ]; then
  [ "$what" = pixels ] || { echo "only the pixels check runs on the installed package" >&2; exit 2; }
  unset GEGL_PATH
  render=$(command -v pelvor-render) || { echo "pelvor-render is not on PATH" >&2; exit 1; }
else
  for component in gegl gimp; do
    cmake --install "$build" --component "$component" --prefix "$work/prefix" >/dev/null
  done
  plugin="$work/prefix/$plugin_rel/pelvor-levels-cmyk"
  [ -x "$plugin" ] || { echo "not installed: $plugin" >&2; exit 1; }
  mapfile -t modules < <(find "$work/prefix" -path '*/gegl-0.4/pelvor-levels-cmyk.so')
  [ "${#modules[@]}" -eq 1 ] || { echo "want one installed gegl-0.4/pelvor-levels-cmyk.so, found ${#modules[@]}" >&2; exit 1; }
  render="$build/bin/pelvor-render"
  [ -x "$render" ] || { echo "not built: $render" >&2; exit 1; }

  gegl_own=$(pkg-config --variable=pluginsdir gegl-0.4)
  GEGL_PATH=$gegl_own
  [ "$what" = pixels ] && GEGL_PATH="$(dirname "${modules[0]}"):$GEGL_PATH"
  export GEGL_PATH
  # The plug-in folder holds pelvor-levels-cmyk/pelvor-levels-cmyk, as GIMP's own
  # folder holds its plug-ins; GIMP's own folder stays on the path for the file
  # plug-ins, Script-Fu and Python. (${gimp_plug_in_dir} is GIMP's to expand.)
  # shellcheck disable=SC2016
  printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' \
    "$(dirname "$(dirname "$plugin")")" >"$GIMP3_DIRECTORY/gimprc"
fi

# The source image, the level sets, the jobs and the selection.
# shellcheck source=tests/gimp/gimp_cases.sh
source "$(dirname "$0")/gimp_cases.sh"

# Calls GIMP must refuse, made through Script-Fu on the first job's image:
# name | the arguments after the image and drawable, by name.
refusals=(
  "mode-2|#:mode 2"
  "level-256|#:key-white 256"
  "level-minus-1|#:cyan-black -1"
)

# The Python program: the tables above as Python data, then gimp3_batch.py.
{
  printf 'work = %s\nsource = %s\n' "'$work'" "'$work/source.png'"
  echo "jobs = ["
  for job in "${jobs[@]}"; do
    IFS='|' read -r name precision kind sets <<<"$job"
    [ "$what" = pixels ] || sets=levels
    printf "    ('%s', %s, '%s', [\n" "$name" "$precision" "$kind"
    for set in $sets; do
      IFS='|' read -r mode levels <<<"$(set_of "$set")"
      printf "        ('%s', %s, [%s]),\n" "$set" "$mode" "${levels// /, }"
    done
    echo "    ]),"
    [ "$what" = pixels ] || break
  done
  echo "]"
  echo "refusals = ["
  if [ "$what" = pixels ]; then
    for refusal in "${refusals[@]}"; do
      printf "    ('%s', '%s'),\n" "${refusal%%|*}" "${refusal#*|}"
    done
  fi
  echo "]"
  if [ "$what" = pixels ]; then
    IFS='|' read -r -a parts <<<"$selection"
    printf "selection = ('%s', [" "${parts[0]}"
    for rect in "${parts[@]:1}"; do
      printf '(%s), ' "${rect// /, }"
    done
    printf '])\n'
  else
    echo "selection = None"
  fi
} >"$work/batch.py"
cat "${BASH_SOURCE[0]%/*}/gimp3_batch.py" >>"$work/batch.py"

# GIMP itself: one session for every call. Its own chatter goes to a file,
# shown when something fails.
if ! timeout 300 gimp-console-3.0 -i -d -f --batch-interpreter=python-fu-eval \
  -b "exec(open('$work/batch.py').read())" --quit >"$work/gimp.out" 2>&1 </dev/null; then
  echo "FAIL: gimp-console-3.0 did not finish" >&2
  cat "$work/gimp.out" >&2
  exit 1
fi
log="$work/log.txt"
if ! grep -qx end "$log" 2>/dev/null; then
  echo "FAIL: the Python program did not run to its end" >&2
  cat "$work/gimp.out" >&2
  [ -f "$log" ] && cat "$log" >&2
  exit 1
fi

failed=0

if [ "$what" = no-module ]; then
  if logged failed "8 levels" &&
    grep -q "^failed 8 levels: execution-error .*pelvor-levels-cmyk.so" "$log"; then
    echo "ok: without the GEGL module the call fails, naming the module"
    grep "^failed 8 levels" "$log" | sed 's/^/  /'
  else
    fail "no execution error naming the missing module:"
    sed 's/^/  /' "$log" >&2
  fi
  same "image unchanged after the failed call" "$work/out-8-levels.tif" "$work/in-8.tif"
  exit "$failed"
fi

if grep -q "^failed" "$log"; then
  fail "GIMP reported errors:"
  grep "^failed" "$log" | sed 's/^/  /' >&2
fi

# The operation as GIMP's GEGL tool sees it: a title to list it by, and no
# category that the tool leaves out of its list.
operation=$(grep "^operation pelvor:levels-cmyk " "$log" || true)
if [[ "$operation" =~ title:\ (.+)\ categories:\ (.*)$ ]] && [ "${BASH_REMATCH[1]}" != None ]; then
  hidden=$(tr ':' '\n' <<<"${BASH_REMATCH[2]}" |
    grep -xE 'compositors|core|debug|display|hidden|input|output|programming|transform|video' || true)
  if [ -z "$hidden" ]; then
    echo "ok GEGL tool lists \"${BASH_REMATCH[1]} (pelvor:levels-cmyk)\" (categories ${BASH_REMATCH[2]})"
  else
    fail "the operation's categories keep it out of the GEGL tool: $hidden"
  fi
else
  fail "GEGL in GIMP's session gives the operation no title: ${operation:-not found}"
fi

# Each job's cases against pelvor-render on the same input.
for job in "${jobs[@]}"; do
  IFS='|' read -r name precision kind sets <<<"$job"
  input="$work/in-$name.tif"
  [ -f "$input" ] || { fail "$name: GIMP exported no input image"; continue; }
  for set in $sets; do
    IFS='|' read -r mode levels <<<"$(set_of "$set")"
    read -r cb cw mb mw yb yw kb kw <<<"$levels"
    ref="$work/ref-$name-$set.tif"
    out="$work/out-$name-$set.tif"
    "$render" -q --threads 1 "$input" -o "$ref" --mode "$([ "$mode" = 1 ] && echo threshold || echo levels)" \
      --cyan "$cb:$cw" --magenta "$mb:$mw" --yellow "$yb:$yw" --key "$kb:$kw"
    if oiiotool --no-autopremult "$ref" "$input" --fail 0 --warn 0 --diff >/dev/null 2>&1; then
      fail "$name $set: the level set leaves the image unchanged; it proves nothing"
      continue
    fi
    logged "done" "$name $set" || { fail "$name $set: the call did not succeed"; continue; }
    if [ "$kind" = grey ]; then
      # pelvor-render gives grey input RGB output; GIMP keeps the layer grey.
      [ "$(layout "$out")" = "$(layout "$input")" ] || fail "$name $set: $(layout "$out"), want $(layout "$input")"
      same "$name $set (grey, against red and alpha)" "$out" "$ref" --ch R,A
    else
      [ "$(layout "$out")" = "$(layout "$ref")" ] || fail "$name $set: $(layout "$out"), want $(layout "$ref")"
      same "$name $set" "$out" "$ref"
    fi
  done
done

# Refused calls: GIMP names the argument out of range, image untouched.
first=${jobs[0]%%|*}
for refusal in "${refusals[@]}"; do
  name=${refusal%%|*}
  if logged refused "$first $name" && grep -q "^refused $first $name: .*out of range" "$log"; then
    same "$name refused, image unchanged" "$work/refused-$first-$name.tif" "$work/in-$first.tif"
  else
    fail "$name: not refused as out of range: $(grep " $first $name" "$log" || echo 'no log line')"
  fi
done

# The selection: the level set's result inside the rectangles, the input
# everywhere else.
IFS='|' read -r -a parts <<<"$selection"
set=${parts[0]}
if logged "done" "$first selection"; then
  # The expected image: each rectangle cut from the reference and pasted onto
  # the input (oiiotool's --paste puts the image below the top one onto the
  # top one).
  paste=()
  for rect in "${parts[@]:1}"; do
    read -r x y w h <<<"$rect"
    paste+=("$work/ref-$first-$set.tif" --cut "${w}x${h}+${x}+${y}" --swap --paste "+${x}+${y}")
  done
  same "selection of $((${#parts[@]} - 1)) rectangles: $set inside them only" \
    "$work/selection-$first.tif" "$work/in-$first.tif" "${paste[@]}"
else
  fail "selection: the call did not succeed"
fi

if [ "$failed" -ne 0 ]; then
  echo "--- Python log" >&2
  cat "$log" >&2
  echo "--- GIMP output" >&2
  cat "$work/gimp.out" >&2
fi
exit "$failed"
