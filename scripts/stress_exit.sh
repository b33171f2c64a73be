#!/usr/bin/env bash
# By hand, not part of the test command: how reliably our Windows programs end under load. Runs a
# GPU test program and a player start-up that fails (exit code 1 after the device is made) RUNS
# times each, in turn, beside busy loops on every core, and counts the runs that ended by a
# signal (exit status 128 or more; 137 is Wine's kill of a process slow to unload its
# libraries). Every other unexpected exit status is counted apart. Ends with 1 when any run ended
# by a signal or unexpectedly.
#   scripts/stress_exit.sh [-n RUNS] [-j HOGS] [-t TEST_EXE] [-f GTEST_FILTER] [-p PLAYER_EXE]
# Defaults: 200 runs each, one busy loop per core, the mesh tests' GPU cases, the end-to-end
# production whose project does not parse (beside its archive). Both programs come from
# build/win: build them first (scripts/build.sh win "mesh_tests e2e_broken_project e2e_archive").
# A run's output is kept when it ends unexpectedly: the folder is printed at the end.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/env.sh"
# The failing start-ups must not wait for a click on their message box.
export ZEMO_NO_MESSAGE_BOX=1

runs=200
hogs=$(nproc)
test_exe=$root/build/win/tests/mesh/mesh_tests.exe
test_filter='gpu.*'
player_exe=$root/build/win/productions/e2e/e2e_broken_project.exe
while getopts "n:j:t:f:p:" option; do
  case $option in
    n) runs=$OPTARG ;;
    j) hogs=$OPTARG ;;
    t) test_exe=$OPTARG ;;
    f) test_filter=$OPTARG ;;
    p) player_exe=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
for exe in "$test_exe" "$player_exe"; do
  [ -f "$exe" ] || { echo "no $exe: build it first" >&2; exit 2; }
done
wine_run=$root/scripts/wine-run.sh
logs=$(mktemp -d /tmp/stress_exit.XXXXXX)

hog_pids=()
start_hogs() {
  local i
  for ((i = 0; i < hogs; i++)); do
    bash -c 'while :; do :; done' &
    hog_pids+=($!)
  done
}
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null; done
  hog_pids=()
}

cleanup() { stop_hogs; stop_wine_prefix; stop_sound_server; stop_display; }
trap cleanup EXIT
# A signal ends the run through the EXIT trap, which cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM

# The same surroundings as the test command's: a display, a Wine prefix of this run's own and a
# sound server (the player opens its output device before the project fails).
start_display || exit 1
start_wine_prefix || exit 1
start_sound_server || exit 1
unmanage_test_windows "$(dirname "$test_exe")"
unmanage_test_windows "$(dirname "$player_exe")"

# Counters per program: runs, ends by a signal, of those by SIGKILL, other unexpected ends, and
# ends by a signal after the output said every test had passed.
declare -A count
for key in test player; do
  count[$key.runs]=0 count[$key.signal]=0 count[$key.killed]=0 count[$key.other]=0 count[$key.passed]=0
done

# record <key> <run> <status> <expected status> <log file>
record() {
  local key=$1 run=$2 rc=$3 expected=$4 log=$5
  count[$key.runs]=$((count[$key.runs] + 1))
  if ((rc >= 128)); then
    count[$key.signal]=$((count[$key.signal] + 1))
    ((rc == 137)) && count[$key.killed]=$((count[$key.killed] + 1))
    grep -q '\[  PASSED  \]' "$log" && count[$key.passed]=$((count[$key.passed] + 1))
    echo "$key run $run: ended by a signal, status $rc"
  elif ((rc != expected)); then
    count[$key.other]=$((count[$key.other] + 1))
    echo "$key run $run: status $rc, expected $expected"
  else
    rm -f "$log"
  fi
}

start_hogs
for ((run = 1; run <= runs; run++)); do
  log=$logs/test_$run.log
  "$wine_run" "$test_exe" --gtest_filter="$test_filter" --gtest_brief=1 >"$log" 2>&1
  record test "$run" $? 0 "$log"
  # The player opens its data archive relative to the working directory.
  log=$logs/player_$run.log
  (cd "$(dirname "$player_exe")" && exec "$wine_run" "$(basename "$player_exe")" -w) >"$log" 2>&1
  record player "$run" $? 1 "$log"
done
stop_hogs

status=0
for key in test player; do
  echo "$key: ${count[$key.runs]} runs, ${count[$key.signal]} ended by a signal" \
    "(${count[$key.killed]} by SIGKILL, ${count[$key.passed]} after all tests passed)," \
    "${count[$key.other]} with another unexpected status"
  ((count[$key.signal] + count[$key.other] > 0)) && status=1
done
if [ "$(ls -A "$logs")" ]; then echo "output of those runs: $logs"; else rmdir "$logs"; fi
exit $status
