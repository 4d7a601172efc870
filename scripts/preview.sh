#!/usr/bin/env bash
# Builds the preview page if needed and serves it on 127.0.0.1, on a free
# port, until Ctrl-C; prints the address to open.
#   bash scripts/preview.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if ! command -v emcc >/dev/null || [ ! -f /usr/include/stb/stb_image.h ]; then
  echo "preview: installing the build's dependencies (emcc among them)" >&2
  bash scripts/install-deps.sh
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake "$build" -DPELVOR_BUILD_WEB=ON >/dev/null
cmake --build "$build" --target pelvor_web
if [ ! -f "$build/web/kernels.wasm" ]; then
  echo "preview: $build/web was not built; see cmake's 'Preview page' line" >&2
  exit 1
fi
exec python3 tools/web/serve.py "$build/web"
