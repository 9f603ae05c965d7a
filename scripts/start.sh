#!/usr/bin/env bash
# Installs what is missing, builds and starts the workstation. Without a display the program runs
# under Xvfb, saves a screenshot of its window and exits.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
bash "$here/install-deps.sh"
bash "$here/build.sh"
source "$here/env.sh"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$ZEROVA_BUILD/bin/Quorvel" "$@"
fi
shot="${ZEROVA_SCREENSHOT:-$ZEROVA_BUILD/quorvel-screenshot.png}"
echo "No display: starting Quorvel under Xvfb; the window will be saved to $shot"
xvfb-run -a -s "-screen 0 1920x1080x24" "$ZEROVA_BUILD/bin/Quorvel" --screenshot "$shot" "$@"
echo "Screenshot saved to $shot"
