#!/usr/bin/env bash
# Runs plug-in-pelvor-levels-cmyk interactively in GIMP 3 with its windows
# on a virtual X display (Xvfb): the dialog shows, starting from the
# profile's last values, with the filter on the canvas behind it; a
# screenshot of the screen and one of the dialog are kept; Cancel (Escape)
# leaves the layer without a filter; after the mode is changed in the
# dialog, OK leaves one filter holding the dialog's values.
#   gimp3_dialog_test.sh BUILD_DIR PLUGIN_DIR ARTIFACT_DIR
#     BUILD_DIR     the build; its gegl and gimp components are installed
#                   into a temporary prefix
#     PLUGIN_DIR    the plug-in's install folder relative to the prefix
#     ARTIFACT_DIR  where the screenshots go: gimp3-dialog.png (the dialog)
#                   and gimp3-dialog-screen.png (the whole screen)
# Exits 77 (skipped) when gimp-3.0, xvfb-run, oiiotool, pkg-config or
# python3 is missing.
set -euo pipefail

build=${1:?build folder}
plugin_rel=${2:?plug-in folder relative to the prefix}
artifacts=${3:?artefact folder}
here=$(cd "${BASH_SOURCE[0]%/*}" && pwd)

for tool in gimp-3.0 xvfb-run oiiotool pkg-config python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
# The rest runs on a display of its own.
if [ -z "${PELVOR_ON_XVFB:-}" ]; then
  PELVOR_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "${BASH_SOURCE[0]}" "$@"
fi

work=$(mktemp -d)
gimp_pid=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  [ -n "$gimp_pid" ] && kill "$gimp_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export LC_ALL=C
mkdir -p "$artifacts"
rm -f "$artifacts/gimp3-dialog.png" "$artifacts/gimp3-dialog-screen.png"

for component in gegl gimp; do
  cmake --install "$build" --component "$component" --prefix "$work/prefix" >/dev/null
done
plugin="$work/prefix/$plugin_rel/pelvor-levels-cmyk"
[ -x "$plugin" ] || { echo "not installed: $plugin" >&2; exit 1; }
module=$(find "$work/prefix" -path '*/gegl-0.4/pelvor-levels-cmyk.so')
GEGL_PATH="$(dirname "$module"):$(pkg-config --variable=pluginsdir gegl-0.4)"
export GEGL_PATH

# The profile: the plug-in on the plug-in path, and last values the dialog
# starts from, a threshold that makes much of the image transparent, so
# that the screenshot shows the filter on the canvas.
levels="1 0 204 5 255 0 255 0 128"
export GIMP3_DIRECTORY="$work/profile"
mkdir -p "$GIMP3_DIRECTORY/plug-in-settings"
# shellcheck disable=SC2016 # ${gimp_plug_in_dir} is GIMP's to expand
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' \
  "$(dirname "$(dirname "$plugin")")" >"$GIMP3_DIRECTORY/gimprc"
read -r mode cb cw mb mw yb yw kb kw <<<"$levels"
cat >"$GIMP3_DIRECTORY/plug-in-settings/GimpProcedureConfigRun-plug-in-pelvor-levels-cmyk.last" <<EOF
(mode $mode)
(cyan-black $cb)
(cyan-white $cw)
(magenta-black $mb)
(magenta-white $mw)
(yellow-black $yb)
(yellow-white $yw)
(key-black $kb)
(key-white $kw)
EOF

oiiotool --pattern fill:topleft=1,0,0,1:topright=0,1,0,1:bottomleft=0,0,1,1:bottomright=1,1,1,1 480x360 4 \
  -d uint8 -o "$work/source.png"
{
  printf 'work = %s\nsource = %s\n' "'$work'" "'$work/source.png'"
  cat "$here/gimp3_dialog.py"
} >"$work/dialog.py"

gimp-3.0 -d -f --batch-interpreter=python-fu-eval -b "exec(open('$work/dialog.py').read())" --quit \
  >"$work/gimp.out" 2>&1 </dev/null &
gimp_pid=$!

failed=0
fail() {
  echo "FAIL $*" >&2
  failed=1
}
x11() { python3 "$here/gimp3_x11.py" "$@"; }
title="CMYK Levels"

# The first dialog: screenshots, then Cancel.
if geometry=$(x11 wait-shown "$title" 240); then
  x11 shot "$artifacts/gimp3-dialog-screen.png"
  # shellcheck disable=SC2086 # x y width height
  x11 shot "$artifacts/gimp3-dialog.png" $geometry
  echo "ok the dialog shows ($geometry); screenshots in $artifacts"
  x11 key "$title" Escape
  x11 wait-gone "$title" 60 || fail "Escape did not close the dialog"
  # The second dialog: the mode combo box (its label's mnemonic, Alt+M) one
  # up, to Levels, then OK (its mnemonic, Alt+O).
  if x11 wait-shown "$title" 120 >/dev/null; then
    x11 key "$title" Alt_L+m Up Alt_L+o
    x11 wait-gone "$title" 60 || fail "Alt+O did not close the dialog"
  else
    fail "the second dialog did not show"
  fi
else
  fail "the dialog did not show"
fi

# GIMP quits once the Python program has run; a dialog left open keeps it.
if ! timeout 120 tail --pid="$gimp_pid" -f /dev/null; then
  fail "GIMP did not quit"
  kill "$gimp_pid"
fi
wait "$gimp_pid" || true
gimp_pid=

log="$work/log.txt"
if ! grep -qx end "$log" 2>/dev/null; then
  fail "the Python program did not run to its end"
else
  if grep -qx "cancel cancel filters 0" "$log"; then
    echo "ok Cancel leaves no filter"
  else
    fail "Cancel: $(grep '^cancel' "$log" || echo 'no log line')"
  fi
  # The levels as the profile held them, the mode as the dialog changed it.
  rest=${levels#* }
  want="ok success filters 1 settings [0, ${rest// /, }]"
  if grep -qxF "$want" "$log"; then
    echo "ok OK appends one filter holding the dialog's values"
  else
    fail "OK: $(grep '^ok\|^failed' "$log" || echo 'no log line'), want $want"
  fi
fi
for shot in gimp3-dialog.png gimp3-dialog-screen.png; do
  [ -s "$artifacts/$shot" ] || fail "no screenshot $shot"
done

if [ "$failed" -ne 0 ]; then
  [ -f "$log" ] && { echo "--- Python log" >&2; cat "$log" >&2; }
  echo "--- GIMP output" >&2
  cat "$work/gimp.out" >&2
fi
exit "$failed"
