#!/usr/bin/env bash
# The sample production's soundtrack has no silent gap: decoded, its level over 10 ms windows
# never stays below a silence threshold for more than 50 ms between the end of its fade-in and
# the start of its fade-out (both made by production/music/make_music.sh). The show's pictures
# follow the music's sections, so a gap is heard as the show stalling.
#   soundtrack_gaps.sh <glimmer.ogg>
set -euo pipefail
music=${1:?usage: soundtrack_gaps.sh <glimmer.ogg>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! oggdec -Q -R -b 16 -e 0 -s 1 -o "$work/music.raw" "$music"; then
  echo "FAIL: cannot decode $music"
  exit 1
fi
channels=$(ogginfo "$music" | awk '/^Channels:/{print $2; exit}')

python3 - "$work/music.raw" "${channels:-1}" <<'PY'
import array, math, sys
rate, window = 44100, 441  # 10 ms windows
fade_in, fade_out = 2.0, 4.0  # the whole piece's fades, where quiet is meant
# The file is normalised to a peak of -1 dBFS; -40 dBFS is far below its quietest passage.
threshold = 10 ** (-40 / 20)
longest_gap = 0.05

pcm = array.array('h')
with open(sys.argv[1], 'rb') as f:
    pcm.frombytes(f.read())
channels = int(sys.argv[2])
x = pcm[0::channels]
levels = [math.sqrt(sum(v * v for v in x[a:a + window]) / window) / 32768
          for a in range(0, len(x) - window + 1, window)]
seconds = len(x) / rate
first, last = int(fade_in * rate / window), int((seconds - fade_out) * rate / window)

gaps, start = [], None
for i in range(first, last + 1):
    quiet = i < last and levels[i] < threshold
    if quiet and start is None:
        start = i
    elif not quiet and start is not None:
        if (i - start) * window / rate > longest_gap:
            gaps.append((start * window / rate, (i - start) * window / rate))
        start = None
print('%.2f s of music, %d silent gaps over %d ms between %.1f s and %.1f s' % (
    seconds, len(gaps), longest_gap * 1000, fade_in, seconds - fade_out))
for at, length in gaps[:20]:
    print('FAIL: silent from %.2f s for %.2f s' % (at, length))
sys.exit(1 if gaps else 0)
PY
