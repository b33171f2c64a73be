# Sourced by the end-to-end scripts that record what a show played: a work folder removed at exit
# with the sound server and the recorder, the recorder itself, and counted checks. The script sets
# `root` (the repository) before sourcing this, and starts the sound server itself.
source "$root/scripts/env.sh"

work=$(mktemp -d)
parec_pid=
cleanup() {
  [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null
  stop_sound_server
  # ZEMO_KEEP_RECORDING=<file> keeps the (first) show's recording for a look: raw 16-bit stereo,
  # 44.1 kHz.
  [ -n "${ZEMO_KEEP_RECORDING:-}" ] && cp "$work/played.raw" "$ZEMO_KEEP_RECORDING"
  rm -rf "$work"
}
trap cleanup EXIT

failures=0 passes=0
check() {  # check <description> <condition command...>
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# record <file>: the sound server's sink, recorded into <file> until stop_recording.
record() { parec --latency-msec=20 -d "$ZEMO_PULSE_SINK.monitor" --format=s16le --channels=2 --rate=44100 --raw >"$1" & parec_pid=$!; }
stop_recording() { kill "$parec_pid" 2>/dev/null; wait "$parec_pid" 2>/dev/null; parec_pid=; }
