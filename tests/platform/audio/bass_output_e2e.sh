#!/usr/bin/env bash
# The audio library against a real sound server and against none.
#   bass_output_e2e.sh <audio_tests.exe> <runner> [<runner's arguments>...]
# The test program is judged as CTest judges every test program, by the runner
# (tests/run_test_program.py): exit code 0 and its own pass line last.
# 1. A PulseAudio server of this test's own: the test program plays a tone sequence while the
#    sink's monitor is recorded, then checks the recording (tones, order, level).
# 2. Servers whose sinks run at 44.1 and 48 kHz: the spectrum's bins do not move.
# 3. No server: the program plays silently on the wall clock and warns exactly once; the
#    library's ordinary tests pass there too.
# ZEMO_KEEP_RECORDING=<file> keeps the recording (raw 16-bit stereo, 44.1 kHz) for a look.
set -u
exe=$1
shift
runner=("$@")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/../../..
wine_run=$root/scripts/wine-run.sh
source "$root/scripts/env.sh"

work=$(mktemp -d)
parec_pid=
cleanup() {
  [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null
  stop_sound_server
  [ -n "${ZEMO_KEEP_RECORDING:-}" ] && cp "$work/recording.raw" "$ZEMO_KEEP_RECORDING"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run_tests() { "${runner[@]}" -- "$wine_run" "$exe" --gtest_brief=1 "$@"; }

echo "== real output: play a tone sequence and record it"
start_sound_server || exit 1
parec --latency-msec=20 -d "$ZEMO_PULSE_SINK.monitor" --format=s16le --channels=2 --rate=44100 --raw >"$work/recording.raw" &
parec_pid=$!
run_tests --gtest_filter='bass_output.*' 2>/dev/null || fail "playing the tone sequence"
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null
parec_pid=
stop_sound_server
ZEMO_AUDIO_RECORDING=$work/recording.raw run_tests --gtest_filter='bass_output_recording.*' 2>/dev/null ||
  fail "the recorded tones"

# The spectrum is the stream's own: the same bins on a device of either rate.
for rate in 44100 48000; do
  echo "== the spectrum on a $rate Hz device"
  start_sound_server "$rate" || exit 1
  pactl list sinks short | grep -q "$ZEMO_PULSE_SINK.*[[:space:]]${rate}Hz" || fail "the sink does not run at $rate Hz"
  run_tests --gtest_filter='bass_api.spectrum*' 2>/dev/null ||
    fail "the spectrum on a $rate Hz device"
  stop_sound_server
done

echo "== no sound server: silent, on the wall clock, one warning"
no_server=unix:$work/no-server
PULSE_SERVER=$no_server WINEDEBUG=+debugstr run_tests --gtest_filter='bass_no_device.*' 2>"$work/debug.txt" ||
  fail "silent playback"
warnings=$(grep -c 'OutputDebugStringA "bass.cpp(.*\[WRN\] No audio output device, playing silently' "$work/debug.txt")
[ "$warnings" -eq 1 ] || fail "expected one warning, found $warnings"
PULSE_SERVER=$no_server run_tests --gtest_filter='bass_api.*' 2>/dev/null ||
  fail "the library's calls without a device"

[ $failures -eq 0 ] && echo "all passed"
exit $((failures > 0))
