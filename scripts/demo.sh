#!/usr/bin/env bash
# The first command of the README: installs what the build needs, builds the
# plug-in module and pelvor-render, and renders the built-in test chart
# through the plug-in at 8-bit, 16-bit and float, in Levels and Threshold.
# Prints where the before/after contact sheet is.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target PelvorLevelsCMYK pelvor-render

build/bin/pelvor-render --demo -o demo-out
