#!/usr/bin/env bash
# The one test command: installs what is missing, builds the host build (sanitizers) and the
# Windows build, and runs every test program (the Windows ones under Wine, in one Xvfb display,
# with a PulseAudio server of the run's own as their audio output).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/env.sh

bash scripts/setup.sh || exit 1
scripts/build.sh host || exit 1
scripts/build.sh win || exit 1

start_display || exit 1
trap 'stop_wine_prefix; stop_sound_server; stop_display' EXIT
# A signal ends the run through the EXIT trap, which cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM
start_wine_prefix || exit 1
# The Windows tests play through a real output device; the audio tests also run without one.
start_sound_server || exit 1
unmanage_test_windows build/win

total_pass=0 total_fail=0 status=0
run_ctest() {
  local dir=$1 out
  echo "== tests: $dir"
  out=$(ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 2>&1)
  local rc=$?
  echo "$out"
  [ $rc -eq 0 ] || status=1
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' <<<"$out" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    total_fail=$((total_fail + BASH_REMATCH[1]))
    total_pass=$((total_pass + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
}
run_ctest build/host
run_ctest build/win

echo "tests: $total_pass passed, $total_fail failed"
exit $status
