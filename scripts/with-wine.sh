#!/usr/bin/env bash
# Runs one command with what the Windows test programs need: an Xvfb display (unless DISPLAY is
# set) and a Wine prefix and wineserver of this run's own, both ended afterwards. For running a
# single test program by hand, e.g.
#   scripts/with-wine.sh ctest --test-dir build/win -R shader_tests --output-on-failure
#   scripts/with-wine.sh scripts/wine-run.sh build/win/tests/core_tests.exe --gtest_filter='logger*'
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/env.sh"
[ $# -gt 0 ] || { echo "usage: with-wine.sh <command> [args...]" >&2; exit 2; }
start_display || exit 1
trap 'stop_wine_prefix; stop_display' EXIT
# A signal ends the run through the EXIT trap, which cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM
start_wine_prefix || exit 1
[ -d "$root/build/win" ] && unmanage_test_windows "$root/build/win"
"$@"
