#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests. GUI tests need a display, so
# the whole run goes under xvfb-run (headless tests use Qt's offscreen platform regardless).
# -noreset: by default Xvfb resets itself whenever its last client disconnects, and drops any
# client that connected during the reset before its setup was answered ("could not connect to
# display"); test programs open and close the display one after another all through the run.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
bash "$here/install-deps.sh"
bash "$here/build.sh"
source "$here/env.sh"

cd "$ZEROVA_BUILD"
jobs="${ZEROVA_TEST_JOBS:-$(nproc)}"
status=0
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --output-on-failure --no-tests=error -j "$jobs" "$@" || status=$?
# A failed entry's output is long; the run's last lines say what each failed entry was doing.
if [ "$status" -ne 0 ]; then
  python3 "$ZEROVA_ROOT/tests/support/failure_summary.py" Testing/Temporary/LastTest.log || true
fi
exit "$status"
