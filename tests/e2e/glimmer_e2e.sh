#!/usr/bin/env bash
# The sample production "Glimmer" played whole by its executable, as a user plays it, with a sound
# server of this test's own whose sink is recorded back.
#   glimmer_e2e.sh <folder of the glimmer production>
# The show ends with its music and exit code 0, logs no error, and what was heard is the music:
# all of it, its loudest part where the music has it, at the project's volume, with its notes; what
# was seen kept pace with it from the first played frame.
set -u
dir=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/../..
wine_run=$root/scripts/wine-run.sh
source "$here/recorded_show.sh"

oggdec -Q -R -b 16 -e 0 -s 1 -o "$work/music.raw" "$dir/glimmer.ogg" || { echo "FAIL: cannot decode the music"; exit 1; }
channels=$(ogginfo "$dir/glimmer.ogg" | awk '/^Channels:/{print $2; exit}')
music_seconds=$(python3 -c "import os; print(os.path.getsize('$work/music.raw') / (2 * ${channels:-1} * 44100))")
# The project's music volume and fades (its "settings").
volume=0.3 fade_in=6.0 fade_out=5.0

echo "== Glimmer with a sound server ($music_seconds s of music)"
start_sound_server || exit 1
record "$work/played.raw"
start=$(date +%s.%N)
# With the binding checks on: a binding that the Direct3D runtime would treat otherwise than Wine
# is logged as a violation.
(cd "$dir" && ZEMO_CHECK_BINDINGS=1 WINEDEBUG=-all,+debugstr timeout 300 "$wine_run" glimmer.exe -w -r 576) \
  >/dev/null 2>"$work/log.txt"
rc=$?
end=$(date +%s.%N)
stop_recording
seconds=$(python3 -c "print(round($end - $start, 2))")
echo "exit $rc after $seconds s"

# Lines of the player's log by level ("<time>: [ERR] text" inside the debugger output).
log_lines() { grep -o "\[$1\] [^\"]*" "$work/log.txt" | sed 's/\\n$//'; }
errors=$(log_lines ERR)
warnings=$(log_lines WRN)
[ -n "$warnings" ] && { echo "warnings:"; echo "$warnings" | sort | uniq -c | head -n 20; }

check "the show exits with 0 (got $rc)" [ "$rc" = 0 ]
check "the show ended with its music" grep -q "The show ended at" "$work/log.txt"
check "it lasted at least the music ($seconds s)" python3 -c "import sys; sys.exit($seconds < $music_seconds)"
check "the log has no error: $errors" [ -z "$errors" ]
check "the binding checks were on" grep -q "Binding checks are on" "$work/log.txt"
check "no binding violation" bash -c "! grep -q 'Binding violation' '$work/log.txt'"

# What was heard, against the music as the show should play it: at the project's volume, faded
# in and out over the project's music fades (production/project.toml). Both are taken down to
# 5.5 kHz, the recording's left channel:
# - "heard": seconds from the first to the last second with sound, against the music's. A starved
#   sound server makes the recording longer than the music (it plays late, not less), never
#   shorter.
# - "loudest": where the loudest 10 seconds begin, from the first second with sound; the
#   breakdown is the music's loudest part, so it must come where the music has it (or a little
#   later, after such gaps).
# - "level": the mean loudness against the music's at the project's volume: 1 when it was played
#   at that volume.
# - "opening": the loudness of the first three seconds heard against the music's first three
#   seconds as faded in: about 1 when the show starts with the fade-in, several times that when the
#   music jumps in late at full volume.
# - "tones": how alike the two are in energy per semitone over two octaves from F3 (the music's
#   chords and arpeggios): 1 for the same notes in the same proportions.
analysis=$(python3 - "$work/music.raw" "${channels:-1}" "$work/played.raw" $volume $fade_in $fade_out <<'PY'
import math, struct, sys
def samples(path, channels):
    data = open(path, 'rb').read()
    count = len(data) // 2
    return [v / 32768.0 for v in struct.unpack('<%dh' % count, data[:count * 2])[0::channels]]
def decimate(x, k=8):
    return [sum(x[i:i + k]) / k for i in range(0, len(x) - k + 1, k)]
def per_second(x, rate):
    return [math.sqrt(sum(s * s for s in x[a:a + rate]) / rate) for a in range(0, len(x) - rate + 1, rate)]
def semitones(x, rate, block=1024):
    coeffs = [2 * math.cos(2 * math.pi * 174.61 * 2 ** (k / 12) / rate) for k in range(24)]
    energy = [0.0] * 24
    for a in range(0, len(x) - block + 1, block):
        w = x[a:a + block]
        for k, c in enumerate(coeffs):
            s1 = s2 = 0.0
            for v in w:
                s1, s2 = v + c * s1 - s2, s1
            energy[k] += s1 * s1 + s2 * s2 - c * s1 * s2
    return energy
def corr(a, b):
    n = len(a); ma, mb = sum(a) / n, sum(b) / n
    sa = math.sqrt(sum((x - ma) ** 2 for x in a)); sb = math.sqrt(sum((y - mb) ** 2 for y in b))
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / (sa * sb) if sa and sb else 0.0
def loudest(levels, span=10):
    sums = [sum(levels[i:i + span]) for i in range(len(levels) - span + 1)]
    return max(range(len(sums)), key=lambda i: sums[i]) if sums else -1
def heard_span(levels):
    on = [i for i, v in enumerate(levels) if v > 0.005]
    return (on[0], on[-1] + 1) if on else (0, 0)
rate = 44100 // 8
music = decimate(samples(sys.argv[1], int(sys.argv[2])))
played = decimate(samples(sys.argv[3], 2))
volume, fade_in, fade_out = (float(v) for v in sys.argv[4:7])
# The music as the show should play it: at the project's volume, faded in and out.
n = len(music)
shaped = [s * volume * min(1.0, i / (fade_in * rate) if fade_in else 1.0, (n - i) / (fade_out * rate) if fade_out else 1.0)
          for i, s in enumerate(music)]
lm, lp = per_second(shaped, rate), per_second(played, rate)
start, end = heard_span(lp)
expected_start, expected_end = heard_span(lm)
level = (sum(lp[start:end]) / max(1, end - start)) / (sum(lm[expected_start:expected_end]) / max(1, expected_end - expected_start))
opening = (sum(lp[start:start + 3]) / 3) / max(1e-9, sum(lm[expected_start:expected_start + 3]) / 3)
tones = corr(semitones(music, rate), semitones(played[start * rate:end * rate], rate))
print('heard %d music %d loudest %d expected %d level %.3f opening %.3f tones %.3f' % (
    end - start, expected_end - expected_start, loudest(lp[start:end]), loudest(lm[expected_start:expected_end]), level,
    opening, tones))
PY
)
echo "$analysis"
read -r _ heard _ music _ loudest _ expected _ level _ opening _ tones <<<"$analysis"
# When little was heard, the first frames of the show tell when the music's volume was last set.
if ! python3 -c "import sys; sys.exit(not ($heard >= $music - 2))"; then
  echo "the show's first frames (the music fades in over the project's music-fade-in):"
  grep -o "Frame [0-9]* at [0-9.]* s" "$work/log.txt" | sed -n '9,16p'
fi
check "all of the music was heard, late at worst ($heard s of $music s)" \
  python3 -c "import sys; sys.exit(not ($music - 2 <= $heard <= $music * 1.3))"
check "its loudest part came where the music has it ($loudest s, expected $expected s)" \
  python3 -c "import sys; sys.exit(not ($expected - 2 <= $loudest <= $expected * 1.25 + 2))"
check "at the project's volume (level $level)" python3 -c "import sys; sys.exit(not (0.6 <= $level <= 1.5))"
check "it began with the music's fade-in (opening $opening)" python3 -c "import sys; sys.exit(not ($opening <= 2.0))"
# Frames 0-9 are the warm-up behind the loading screen; frame 10 is the first the show plays.
first_played=$(grep -o "Frame 10 at [0-9.]* s" "$work/log.txt" | head -n 1 | awk '{print $4}')
check "the first played frame came at the show's start (${first_played:-none} s)" \
  python3 -c "import sys; sys.exit(not (0 <= float('${first_played:--1}') < 0.5))"
# What a viewer sees of the opening: how far the music had played on by the time each of the first
# six played frames was presented, past the time the frame was drawn for. A frame that waits behind
# start-up's GPU work is presented seconds late, its picture still while the music plays. An
# ordinary frame trails by a few frames' time (the GPU's queue), so the bound follows the machine's
# pace: six of the show's median frame intervals, and 1.5 s at least.
opening_frames=$(python3 - "$work/log.txt" <<'PY'
import re, statistics, sys
text = open(sys.argv[1], errors='replace').read()
drawn = {int(n): float(t) for n, t in re.findall(r'Frame (\d+) at ([0-9.]+) s', text)}
presented = {int(n): float(t) for n, t in re.findall(r'Frame (\d+) presented at ([0-9.]+) s', text)}
played = sorted(n for n in drawn if n >= 10)
steps = [drawn[b] - drawn[a] for a, b in zip(played, played[1:])]
bound = max(1.5, 6 * statistics.median(steps)) if steps else 1.5
late = [presented[n] - drawn[n] for n in range(10, 16) if n in presented]
print('late %s bound %.2f worst %.2f count %d' % (
    ','.join('%.2f' % v for v in late) or '-', bound, max(late, default=-1), len(late)))
PY
)
echo "the first played frames presented (s after their time): $opening_frames"
read -r _ _ _ bound _ worst _ presented_count <<<"$opening_frames"
check "the first played frames were presented in pace with the music ($opening_frames)" \
  python3 -c "import sys; sys.exit(not ($presented_count == 6 and 0 <= $worst <= $bound))"
check "its notes are the music's (tones $tones)" python3 -c "import sys; sys.exit(not ($tones >= 0.9))"
stop_sound_server

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
