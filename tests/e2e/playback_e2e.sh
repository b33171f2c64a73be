#!/usr/bin/env bash
# End-to-end playback: a production whose music is a known tone sequence, played as a user plays
# it, with a sound server of this test's own whose sink is recorded back.
#   playback_e2e.sh <folder of the e2e productions> <win_probe.exe>
# 1. With a sound server: the recorded tones are the file's, in order, played once to the end;
#    the show ends with the music and exit code 0; the engine's clock followed the music.
# 2. "-s": the same run records silence.
# 3. No sound server: the show plays silently on the paced clock, warns once, ends with the music;
#    the engine's clock followed the paced clock.
# 4. A missing music file: a silent show, the sound system's error and what its code means in
#    the log; Escape ends it.
# 5. The production copied into a folder whose name is not ASCII and started from another working
#    folder: the archive and the music are found beside the executable, the tones come back.
set -u
dir=$1
probe=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/../..
wine_run=$root/scripts/wine-run.sh
window_class=WindowClass
# The tones of the music, each tone_seconds long.
tones=(523.25 659.25 783.99 1046.50)
tone_seconds=0.5

source "$here/recorded_show.sh"

# The music: 16-bit mono 44.1 kHz, each tone faded in and out over 10 ms.
python3 - "$dir/tones.wav" "$tone_seconds" "${tones[@]}" <<'PY'
import math, struct, sys, wave
path, seconds, freqs = sys.argv[1], float(sys.argv[2]), [float(f) for f in sys.argv[3:]]
rate, fade = 44100, 441
frames = bytearray()
for f in freqs:
    n = int(seconds * rate)
    for i in range(n):
        gain = min(1.0, i / fade, (n - 1 - i) / fade)
        frames += struct.pack('<h', int(0.5 * gain * 32767 * math.sin(2 * math.pi * f * i / rate)))
with wave.open(path, 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(bytes(frames))
PY
music_seconds=$(python3 -c "print(${#tones[@]} * $tone_seconds)")

# Plays the tone production with its log in $work/log.txt; sets rc and seconds (wall time).
play_show() {  # play_show [player args...]
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && WINEDEBUG=-all,+debugstr timeout 120 "$wine_run" e2e_tones.exe -w -r 576 "$@") \
    >/dev/null 2>"$work/log.txt"
  rc=$?
  end=$(date +%s.%N)
  seconds=$(python3 -c "print(round($end - $start, 2))")
}

# Prints "heard <seconds> peak <level> other <share>", then one line "<frequency> <seconds>" per
# tone heard, in order. The left channel is cut into 30 ms windows; a window's frequency comes
# from its zero crossings and names the music's tone within 3 % of it. A sound server starved by a
# loaded machine now and then plays nothing for a while: windows with such a dropout are passed
# over; windows across a tone's edge name no tone and count as "other".
analyse() {
  python3 - "$1" "${tones[@]}" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
tones = [float(f) for f in sys.argv[2:]]
rate, size = 44100, 1323
left = [s / 32768.0 for s in struct.unpack('<%dh' % (len(data) // 4 * 2), data[:len(data) // 4 * 4])[0::2]]
peak = max((abs(s) for s in left), default=0.0)
loud = [i for i, s in enumerate(left) if abs(s) > 0.02]
heard, other, runs = 0, 0, []
if loud:
    for a in range(loud[0], loud[-1] - size, size):
        w = left[a:a + size]
        still = longest = 0
        for s in w:
            still = still + 1 if abs(s) < 1e-4 else 0
            longest = max(longest, still)
        if longest >= 20:
            continue
        ups = [i for i in range(1, size) if w[i - 1] < 0.0 <= w[i]]
        f = (len(ups) - 1) * rate / (ups[-1] - ups[0]) if len(ups) > 2 else 0.0
        heard += 1
        near = [t for t in tones if abs(f - t) <= 0.03 * t]
        if not near:
            other += 1
        elif runs and runs[-1][0] == near[0]:
            runs[-1][1].append(f)
        else:
            runs.append((near[0], [f]))
print('heard %.2f peak %.4f other %.2f' % (heard * size / rate, peak, other / heard if heard else 0.0))
for tone, fs in runs:
    print('%.1f %.2f' % (sum(fs) / len(fs), len(fs) * size / rate))
PY
}

# The tones heard are the music's, in order, each for a good part of its length (dropouts take the
# rest), and little else.
matches_tones() {  # matches_tones <analysis>
  local lines
  lines=$(tail -n +2 <<<"$1")
  [ "$(wc -l <<<"$lines")" -eq ${#tones[@]} ] || return 1
  python3 - "$1" "$tone_seconds" "${tones[@]}" <<'PY'
import sys
lines = sys.argv[1].splitlines()
seconds, tones = float(sys.argv[2]), [float(f) for f in sys.argv[3:]]
other = float(lines[0].split()[5])
heard = [tuple(map(float, l.split())) for l in lines[1:]]
ok = other < 0.15 and len(heard) == len(tones)
# The sound server's stream may start late and cut into the first tone: it must still be heard.
shortest = [0.1 * seconds] + [0.2 * seconds] * (len(tones) - 1)
ok = ok and all(abs(f - t) <= 0.02 * t and d >= m for (f, d), t, m in zip(heard, tones, shortest))
sys.exit(0 if ok else 1)
PY
}

# The engine's clock, from the frames' log lines: it never runs backwards, and between two frames
# it moves by about the wall time between them, beyond which it steps by at most the output's
# period (~10 ms). A loaded machine's sound server now and then catches up in one bigger step: one
# frame in twenty may. Prints its figures.
clock_followed() {
  python3 - "$work/log.txt" <<'PY'
import re, sys
frames = [(float(m.group(1)), float(m.group(2))) for m in
          re.finditer(r'Frame \d+ at ([0-9.]+) s, system time ([0-9.]+) s', open(sys.argv[1], errors='replace').read())]
steps = [(b[0] - a[0], (b[0] - a[0]) - (b[1] - a[1])) for a, b in zip(frames, frames[1:])]
backwards = sum(step < 0 for step, _ in steps)
coarse = sum(excess > 0.012 for _, excess in steps)
largest = max((excess for _, excess in steps), default=0.0)
print('clock: %d frames, %d backwards, %d coarse steps, largest excess %.4f s' % (len(frames), backwards, coarse, largest))
sys.exit(0 if len(frames) > 20 and backwards == 0 and coarse * 20 <= len(steps) and largest <= 0.1 else 1)
PY
}

ended_with_the_music() { grep -q "The show ended at" "$work/log.txt"; }
at_least_the_music() { python3 -c "import sys; sys.exit($seconds < $music_seconds)"; }

echo "== with a sound server: the tones come back in order"
start_sound_server || exit 1
record "$work/played.raw"
play_show
stop_recording
analysis=$(analyse "$work/played.raw")
echo "$analysis" | tr '\n' ' '; echo "(exit $rc after $seconds s)"
check "the show exits with 0 (got $rc)" [ "$rc" = 0 ]
check "the show ended with its music" ended_with_the_music
check "it lasted at least the music ($seconds s)" at_least_the_music
check "the recorded tones are the music's, in order" matches_tones "$analysis"
check "the engine clock followed the music" clock_followed
check "no audio warning with a device" bash -c "! grep -q 'No audio output device' '$work/log.txt'"

echo "== -s: silence"
record "$work/silent.raw"
play_show -s
stop_recording
analysis=$(analyse "$work/silent.raw")
echo "$analysis" | head -n 1
check "the silent show exits with 0 (got $rc)" [ "$rc" = 0 ]
check "the silent show ended with its music" ended_with_the_music
check "nothing was heard" grep -q '^heard 0.00 ' <<<"$analysis"
check "the silent show's clock followed the music" clock_followed
stop_sound_server

echo "== no sound server: silent on the paced clock, one warning"
PULSE_SERVER=unix:$work/no-server play_show
echo "exit $rc after $seconds s"
warnings=$(grep -c 'No audio output device' "$work/log.txt")
check "the show without a device exits with 0 (got $rc)" [ "$rc" = 0 ]
check "the show without a device ended with its music" ended_with_the_music
check "the engine clock followed the paced clock" clock_followed
check "it lasted at least the music ($seconds s)" at_least_the_music
check "one warning (got $warnings)" [ "$warnings" = 1 ]

echo "== a missing music file: a silent show that says why"
mkdir "$work/missing"
cp "$dir/e2e_tones.exe" "$dir/bass.dll" "$dir/e2e.dat" "$work/missing/"
(cd "$work/missing" && WINEDEBUG=-all,+debugstr timeout 120 "$wine_run" e2e_tones.exe -w -r 576) \
  >/dev/null 2>"$work/log.txt" &
player=$!
"$wine_run" "$probe" wait $window_class 60000 >/dev/null
for ((i = 0; i < 100; i++)); do grep -q "Error loading music" "$work/log.txt" && break; sleep 0.2; done
"$wine_run" "$probe" key $window_class escape >/dev/null
wait $player
rc=$?
check "Escape ends the silent show with 0 (got $rc)" [ "$rc" = 0 ]
check "the log says the music did not load" grep -q "Error loading music: .*/missing/tones.wav. Error code: 6" "$work/log.txt"
check "the log says what the code means" grep -q "Error code 6 is BASS_ERROR_FILE_OPEN: the file cannot be opened" \
  "$work/log.txt"

echo "== beside the executable: a folder named outside ASCII, started from another folder"
far="$work/Démo ñ – 演示"
mkdir "$far"
cp "$dir/e2e_tones.exe" "$dir/bass.dll" "$dir/e2e.dat" "$dir/tones.wav" "$far/"
start_sound_server || exit 1
record "$work/far.raw"
(cd / && WINEDEBUG=-all,+debugstr timeout 120 "$wine_run" "$far/e2e_tones.exe" -w -r 576) >/dev/null 2>"$work/log.txt"
rc=$?
stop_recording
stop_sound_server
analysis=$(analyse "$work/far.raw")
echo "$analysis" | tr '\n' ' '; echo "(exit $rc)"
check "the show from another folder exits with 0 (got $rc)" [ "$rc" = 0 ]
check "its archive was found beside it" bash -c "! grep -q 'Attempting to mount\\|Error mounting' '$work/log.txt'"
check "its music was found beside it" bash -c "! grep -q 'Error loading music' '$work/log.txt'"
check "the tones were heard, in order" matches_tones "$analysis"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
