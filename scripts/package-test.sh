#!/usr/bin/env bash
# Builds the Debian packages (pelvor-levels-cmyk and python3-pelvor) from a
# native build folder, checks them with lintian, installs them with apt on
# this machine, runs every check of the installed packages with no
# FREI0R_PATH, GEGL_PATH or PYTHONPATH, purges them (also when a check fails)
# and checks that none of their files remain.
#   scripts/package-test.sh BUILD_DIR [TEST_BUILD_DIR]
# BUILD_DIR is configured with -DPELVOR_STATIC_TIFF=OFF (Debian wants shared
# libraries, not copies); TEST_BUILD_DIR (default BUILD_DIR) has the tests'
# helper programs (pelvor_same_pixels).
# Needs root (or sudo): the package goes into /usr. Ends with the line
# "N passed, M failed"; exits non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
build=$(cd "$build" && pwd)
test_build=$(cd "${2:-$build}" && pwd)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive LC_ALL=C
unset FREI0R_PATH GEGL_PATH PYTHONPATH

name=pelvor-levels-cmyk
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/${name}_${version}_${arch}.deb"
python_name=python3-pelvor
python_deb="$build/${python_name}_${version}_${arch}.deb"

passed=0
failed=0
check() { # label command...: one check, counted
  local label=$1
  shift
  echo "-- $label"
  if "$@"; then
    echo "ok $label"
    passed=$((passed + 1))
  else
    echo "FAIL $label" >&2
    failed=$((failed + 1))
  fi
}
# A host check that exits 77 when its host program is missing counts as a
# failure here: the package stage runs where every host is installed.

rm -f "$deb" "$python_deb"
(cd "$build" && cpack -G DEB >/dev/null)
for made in "$deb" "$python_deb"; do
  [ -f "$made" ] || { echo "cpack made no $made" >&2; exit 1; }
  echo "package: $made"
done

lint() { lintian --fail-on error --tag-display-limit 0 "$deb" "$python_deb"; }
check "lintian reports no errors" lint

# Packages of the same names left by an earlier run go first.
for old in "$python_name" "$name"; do
  if dpkg-query -W -f='${Status}' "$old" 2>/dev/null | grep -q installed; then
    $SUDO apt-get purge -y -qq "$old" >/dev/null
  fi
done
files=$(mktemp)
purged=0
purge() {
  [ "$purged" = 0 ] || return 0
  purged=1
  $SUDO apt-get purge -y -qq "$python_name" "$name" >/dev/null 2>&1 || true
}
trap 'purge; rm -f "$files"' EXIT

$SUDO apt-get install -y -qq "$deb" "$python_deb" >/dev/null
dpkg-query -L "$name" "$python_name" >"$files"

installed_programs() {
  [ "$(command -v pelvor-render)" = /usr/bin/pelvor-render ] &&
    [ "$(command -v pelvor-farm)" = /usr/bin/pelvor-farm ] &&
    pelvor-render --version && pelvor-farm --help >/dev/null &&
    test -f /usr/lib/frei0r-1/PelvorLevelsCMYK.so
}
check "pelvor-render and pelvor-farm run from PATH" installed_programs
demo() {
  local out
  out=$(mktemp -d)
  pelvor-render --demo -o "$out/demo" -q && [ -n "$(ls -A "$out/demo")" ]
  local rc=$?
  rm -rf "$out"
  return $rc
}
check "the installed pelvor-render renders the demo with the installed plug-in" demo
man_page() { # each page names the program's options, as its --help does
  local program option text
  for program in pelvor-render:--compression pelvor-farm:--max-parallel; do
    option=${program#*:}
    program=${program%%:*}
    if [ -f "/usr/share/man/man1/$program.1.gz" ]; then
      text=$(MANWIDTH=80 man -P cat "$program" 2>&1) || { echo "$text" >&2; return 1; }
    else
      # dpkg leaves man pages out where its configuration excludes them
      # (slim container images); the page in the package must still render.
      grep -rqs 'path-exclude=*/usr/share/man' /etc/dpkg/dpkg.cfg.d/ ||
        { echo "no /usr/share/man/man1/$program.1.gz" >&2; return 1; }
      dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$program.1.gz" >"$files.man.gz"
      text=$(MANWIDTH=80 man -P cat -l "$files.man.gz" 2>&1) || { echo "$text" >&2; return 1; }
      rm -f "$files.man.gz"
    fi
    grep -q -- "$option" <<<"$text" || { echo "man $program does not name $option" >&2; return 1; }
  done
}
check "man pelvor-render and man pelvor-farm render" man_page
completion() { bash tests/package/completion_test.sh /usr/share/bash-completion/completions; }
check "bash completion for both programs" completion

# The page as the package installs it, served from there, driven in
# Chromium, its downloads compared with the installed pelvor-render, under
# the Node.js the build's page tests run on (20 or newer, which the release
# may not have as its own node).
node=$(sed -n 's/^PELVOR_NODE:[A-Z]*=//p' "$test_build/CMakeCache.txt")
[ -x "$node" ] || { echo "package-test: no Node.js named in $test_build/CMakeCache.txt" >&2; exit 1; }
preview_page() {
  local shots rc
  shots=$(mktemp -d)
  PELVOR_BUILD="$test_build" PELVOR_WEB_DIR=/usr/share/pelvor-levels-cmyk/web \
    PELVOR_RENDER=/usr/bin/pelvor-render PELVOR_WEB_ARTIFACTS="$shots" \
    "$node" --test --test-name-pattern='download equals' tests/web/preview_test.mjs
  rc=$?
  rm -rf "$shots"
  return $rc
}
check "the installed preview page in Chromium equals the installed pelvor-render" preview_page

# Debian's python3 imports the module from where the package put it, and the
# module's own tests pass against the installed pelvor-render.
python_module() {
  local where
  where=$(cd / && /usr/bin/python3 -c 'import pelvor; print(pelvor.__file__)') &&
    [[ "$where" == /usr/lib/python3/dist-packages/pelvor.* ]] &&
    PELVOR_RENDER=/usr/bin/pelvor-render PELVOR_VERSION="$version" PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python
}
check "python3 imports the installed module; its tests pass against pelvor-render" python_module

for host in ffmpeg melt gst; do
  check "frei0r filter in $host with no FREI0R_PATH" bash tests/frei0r/real_host_test.sh "$host" installed
done
gegl_dir=$(pkg-config --variable=pluginsdir gegl-0.4)
check "GEGL operation in gegl with no GEGL_PATH" \
  bash tests/gegl/real_gegl_test.sh files installed "$test_build/bin/pelvor_same_pixels" - "$gegl_dir"
# The package holds the plug-in for the GIMP of the release it was built on.
if grep -q '/gimp/3\.0/plug-ins/pelvor-levels-cmyk/' "$files"; then
  check "GIMP 3 plug-in in GIMP with no extra paths" \
    bash tests/gimp/gimp3_batch_test.sh pixels installed -
else
  check "GIMP plug-in in GIMP with no extra paths" \
    bash tests/gimp/gimp_batch_test.sh pixels installed -
fi
check "Kdenlive: the description, a saved project in melt, Kdenlive under Xvfb" \
  bash tests/package/kdenlive_test.sh
check "Shotcut: the filter, a saved project in melt, Shotcut under Xvfb" \
  bash tests/package/shotcut_test.sh

purge
remains() {
  local left=0 f
  while IFS= read -r f; do
    # Folders other packages share (/usr, /usr/lib/frei0r-1, ...) may stay.
    if [ -e "$f" ] && { [ ! -d "$f" ] || [[ "$f" == *"$name"* || "$f" == *"$python_name"* ]]; }; then
      echo "left after the purge: $f" >&2
      left=1
    fi
  done <"$files"
  [ "$left" = 0 ]
}
check "nothing of the packages remains after the purge" remains

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
