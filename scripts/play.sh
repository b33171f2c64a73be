#!/usr/bin/env bash
# The play command: installs what is missing, builds the sample production and plays it under
# Wine (in its own Xvfb display when there is no DISPLAY). Extra arguments go to the player,
# e.g. scripts/play.sh -w -r 720. With ZEMO_LOG=1 the player's log lines (its debugger output)
# are shown on standard error.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/env.sh

bash scripts/setup.sh || exit 1
scripts/build.sh win glimmer || exit 1

start_display || exit 1
trap 'stop_wine_prefix; stop_display' EXIT
# A signal ends the run through the EXIT trap, which cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM
start_wine_prefix || exit 1
# On our own Xvfb there is no window manager to wait for when the window closes.
[ -n "$zemo_xvfb_pid" ] && unmanage_test_windows build/win/productions/glimmer
# The player opens its data archive and music relative to the working directory.
cd build/win/productions/glimmer
if [ -n "${ZEMO_LOG:-}" ]; then
  # Wine hands debugger output to its debugstr channel as an escaped string per call.
  WINEDEBUG=-all,+debugstr "$root/scripts/wine-run.sh" glimmer.exe "$@" 2> >(
    sed -un 's/.*OutputDebugStringA "\(.*\)"$/\1/p' | sed -u 's/\\n$//; s/\\"/"/g; s/\\\\/\\/g' >&2)
  rc=$?
else
  "$root/scripts/wine-run.sh" glimmer.exe "$@"
  rc=$?
fi
echo "player exited with $rc"
exit $rc
