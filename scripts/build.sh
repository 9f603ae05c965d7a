#!/usr/bin/env bash
# Configures (once) and builds everything into build/: programs and the core library in build/bin,
# the plug-in in build/bin/plugins, test programs in build/tests/bin.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ ! -f "$ZEROVA_BUILD/build.ninja" ]; then
  cmake -S "$ZEROVA_ROOT" -B "$ZEROVA_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
fi
jobs="${ZEROVA_JOBS:-$(nproc)}"
cmake --build "$ZEROVA_BUILD" -j "$jobs"
