#!/usr/bin/env bash
# The play command: installs what is missing, builds the sample production and plays it under
# Wine (in its own Xvfb display when there is no DISPLAY). Extra arguments go to the player,
# e.g. scripts/play.sh -w -r 720.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/env.sh

bash scripts/setup.sh || exit 1
scripts/build.sh win || exit 1

start_display || exit 1
trap 'stop_wine_prefix; stop_display' EXIT
start_wine_prefix || exit 1
# On our own Xvfb there is no window manager to wait for when the window closes.
[ -n "$zemo_xvfb_pid" ] && unmanage_test_windows build/win/productions/glimmer
# The player opens its data archive and music relative to the working directory.
cd build/win/productions/glimmer
"$root/scripts/wine-run.sh" glimmer.exe "$@"
rc=$?
echo "player exited with $rc"
exit $rc
