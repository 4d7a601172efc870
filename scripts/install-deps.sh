#!/usr/bin/env bash
# Installs everything the build, the tests and the renderer need on a fresh
# Debian 13 (trixie) or Debian 12 (bookworm) machine. Package names that
# differ between releases are chosen by what the release's package lists
# have, not by the release's number. Safe to run again: it only installs
# what is missing.
#   scripts/install-deps.sh            native build, tests, renderer
#   scripts/install-deps.sh --windows  also the Windows toolchains and wine
#   scripts/install-deps.sh --bench    also the peers and tools of bench/
#   scripts/install-deps.sh --package  also what the Debian package's checks
#                                      need: lintian, Kdenlive, Shotcut, Xvfb
set -euo pipefail

want_windows=0
want_bench=0
want_package=0
for arg in "$@"; do
  case "$arg" in
    --windows) want_windows=1 ;;
    --bench) want_bench=1 ;;
    --package) want_package=1 ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The native build and its tests. libnetpbm, libwebp, GdkPixbuf and OpenEXR
# are pelvor-render's readers for the kinds of file that OpenImageIO reads
# wrongly.
# clang's sanitizer and fuzzer runtime is added below, in the version of the
# release's clang.
native=(build-essential cmake ninja-build clang lld ca-certificates git
        libgtest-dev libgmock-dev libbenchmark-dev
        libopenimageio-dev openimageio-tools libcli11-dev pkg-config
        libnetpbm-dev libwebp-dev libgdk-pixbuf-2.0-dev libopenexr-dev
        libtiff-dev libtiff-tools time help2man)
# The Python module: pybind11 over Debian's python3 and NumPy; its tests run
# under pytest and write their files with OpenImageIO's Python bindings.
python=(pybind11-dev python3-dev python3-numpy python3-pytest python3-openimageio)
# Slurm and MUNGE for pelvor-farm and its tests on a local one-node cluster
# (scripts/slurm-local.sh starts the daemons itself; no system service).
farm=(slurmctld slurmd slurm-client munge)
# frei0r.h for the frei0r filter module, and the hosts its tests run it in.
frei0r=(frei0r-plugins-dev ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-bad)
# GEGL and GIMP for the GEGL operation and the GIMP plug-in, and the gegl
# program and GIMP that their tests run them in; GIMP's development package
# (libgimp-3.0-dev or, on releases with GIMP 2.10, libgimp2.0-dev) is added
# below.
gegl=(libgegl-dev gegl gimp)
# Expat for OpenFX's HostSupport, which pelvor-ofx is built on.
ofx=(libexpat1-dev)
# What melt with MLT's own OpenFX host (third_party/mlt, built by
# scripts/mlt-openfx.sh for the tests) needs: FFmpeg's libraries for the
# avformat module, libxml2 for xml, GLib for openfx.
mlt=(libavformat-dev libavcodec-dev libavfilter-dev libavdevice-dev libavutil-dev
     libswscale-dev libswresample-dev libxml2-dev libglib2.0-dev)
# The 32-bit Windows module and its checks, and the 64-bit OpenFX bundle and
# pelvor-ofx.exe, run under wine (32-bit and 64-bit).
windows=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix
         binutils-mingw-w64-x86-64 wine wine32 wine64)
# What bench/ measures beside: libvips's vips copy and ImageMagick as peers,
# perf for profiles.
bench=(libvips-tools imagemagick linux-perf)
# The Debian package's checks: lintian, man, and the two video editors whose
# controls it installs, started under a virtual display.
package=(lintian man-db kdenlive shotcut xvfb xauth dbus)
# The preview page: emcc builds the kernels to WebAssembly, stb_image decodes
# PNG in it; its tests drive Debian's Chromium from Node (playwright-core,
# pinned in tests/web/package-lock.json) and make their JPEG, TIFF and CMYK
# fixtures with ImageMagick's convert.
web=(emscripten libstb-dev chromium imagemagick)
# The font of the captions on the demo's contact sheet.
fonts=(fonts-dejavu-core)

missing() {
  local out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
  done
  echo "${out[@]:-}"
}

# The release's package lists, fetched once (and again after an
# architecture is added), so that names can be looked up before installing.
if [ "$want_windows" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  # wine32 is an i386 package.
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
if [ "${need_update:-0}" = 1 ] || [ ! -f /var/lib/apt/periodic/pelvor-updated ]; then
  $SUDO apt-get update -qq
  $SUDO mkdir -p /var/lib/apt/periodic && $SUDO touch /var/lib/apt/periodic/pelvor-updated
fi
has_package() { apt-cache show --no-all-versions "$1" 2>/dev/null | grep -c '^Package:' >/dev/null; }
# The runtime of the release's own clang (clang-14 on Debian 12, clang-19 on 13).
clang_major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
if [ -z "$clang_major" ]; then echo "install-deps: no clang-N package behind clang" >&2; exit 1; fi
native+=("libclang-rt-$clang_major-dev")
if has_package libgimp-3.0-dev; then gegl+=(libgimp-3.0-dev)
else gegl+=(libgimp2.0-dev)
fi

pkgs=("${native[@]}" "${python[@]}" "${farm[@]}" "${frei0r[@]}" "${gegl[@]}" "${ofx[@]}" "${mlt[@]}" "${web[@]}"
      "${fonts[@]}")
# Node.js and npm where the machine has none of its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then pkgs+=(nodejs npm); fi
if [ "$want_windows" = 1 ]; then pkgs+=("${windows[@]}"); fi
if [ "$want_bench" = 1 ]; then pkgs+=("${bench[@]}"); fi
if [ "$want_package" = 1 ]; then pkgs+=("${package[@]}"); fi

todo=$(missing "${pkgs[@]}")
if [ -n "$todo" ]; then
  # Package scripts start the services they install unless policy-rc.d says
  # no; Slurm and MUNGE must not run as system services here, so one that
  # exits 101 (action forbidden) stands during the install, and goes again
  # afterwards when this script made it.
  made_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 0755 /usr/sbin/policy-rc.d
    made_policy=1
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $todo
  if [ "$made_policy" = 1 ]; then
    $SUDO rm -f /usr/sbin/policy-rc.d
    trap - EXIT
  fi
fi

# The preview page's test driver, from the npm registry at its pinned version.
web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
if [ ! -d "$web_tests/node_modules/playwright-core" ]; then
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
# playwright-core needs Node.js 20 or newer. Where the release's is older
# (Debian 12 has 18), the page's tests take Node.js 20 from the npm registry,
# pinned in tests/web/node-runtime/package-lock.json; the build finds it there.
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ] && [ ! -x "$web_tests/node-runtime/node_modules/.bin/node" ]; then
  if [ "$(dpkg --print-architecture)" != amd64 ]; then
    echo "install-deps: Node.js $node_major here, and the page's tests need 20; install a Node.js 20 first" >&2
    exit 1
  fi
  (cd "$web_tests/node-runtime" && npm ci --no-audit --no-fund --loglevel=error)
fi
