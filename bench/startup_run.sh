#!/usr/bin/env bash
# One timed start: runs a Windows program from its folder, posts Escape as soon as its window
# shows, and waits for it to end. Used to compare the player's start-up with the baseline:
#   farm-style timer -- bash bench/startup_run.sh build/win/productions/e2e/e2e_player.exe
#   ... -- bash bench/startup_run.sh build/win/bench/startup_baseline.exe
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=$(realpath "$1")
probe=$root/build/win/tests/win_probe.exe
(cd "$(dirname "$exe")" && exec "$root/scripts/wine-run.sh" "$exe") >/dev/null 2>&1 &
pid=$!
"$root/scripts/wine-run.sh" "$probe" wait WindowClass 30000 >/dev/null
"$root/scripts/wine-run.sh" "$probe" key WindowClass escape >/dev/null
wait $pid
