#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests. GUI tests need a display, so
# the whole run goes under xvfb-run (headless tests use Qt's offscreen platform regardless).
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
bash "$here/install-deps.sh"
bash "$here/build.sh"
source "$here/env.sh"

cd "$ZEROVA_BUILD"
jobs="${ZEROVA_TEST_JOBS:-$(nproc)}"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure --no-tests=error -j "$jobs" "$@"
