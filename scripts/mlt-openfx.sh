#!/usr/bin/env bash
# Builds melt with MLT's own OpenFX host from third_party/mlt (the framework,
# melt and the modules core, xml, avformat, openfx and xine, nothing else)
# and installs it into a prefix of its own in the build folder:
#   scripts/mlt-openfx.sh BUILD_DIR
# prints the prefix, BUILD_DIR/mlt-openfx/prefix, on its last line. melt is
# then PREFIX/bin/melt, its modules PREFIX/lib/mlt-7 and their data
# PREFIX/share/mlt-7. Nothing goes to /usr or /usr/local, so that Debian's
# melt, which other tests run, is not shadowed. Run again, it rebuilds only
# what changed. The build needs the packages of the mlt group in
# scripts/install-deps.sh and never downloads anything.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
work=$build/mlt-openfx
prefix=$work/prefix
jobs=${PELVOR_JOBS:-$(nproc)}

case "$prefix" in
  /usr | /usr/* | /opt | /opt/*)
    echo "mlt-openfx: refusing to install melt under $prefix" >&2
    exit 2
    ;;
esac

mkdir -p "$work"
log=$(mktemp "$work/build-log.XXXXXX")
trap 'rm -f "$log"' EXIT
run() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "mlt-openfx: failed: $*" >&2
    exit 1
  fi
}
run cmake -S "$root/third_party/mlt" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev
run cmake --build "$work/build" -j "$jobs"
run cmake --install "$work/build"
[ -x "$prefix/bin/melt" ] || { echo "mlt-openfx: no melt in $prefix/bin" >&2; exit 1; }
for module in core xml avformat openfx xine; do
  [ -f "$prefix/lib/mlt-7/libmlt$module.so" ] ||
    { echo "mlt-openfx: module $module was not built" >&2; exit 1; }
done
echo "$prefix"
