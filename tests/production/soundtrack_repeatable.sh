#!/usr/bin/env bash
# The sample production's soundtrack is the same in every build: made again by its script
# (production/music/make_music.sh), it decodes to the same samples as the build's file. The frames
# test reads the music for the spectra the show draws, so a soundtrack that changed from build to
# build (noise drawn without a fixed seed) would change reference frames.
#   soundtrack_repeatable.sh <make_music.sh> <glimmer.ogg>
set -euo pipefail
make_music=${1:?usage: soundtrack_repeatable.sh <make_music.sh> <glimmer.ogg>}
built=${2:?usage: soundtrack_repeatable.sh <make_music.sh> <glimmer.ogg>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$make_music" "$work/again.ogg"
oggdec -Q -R -b 16 -e 0 -s 1 -o "$work/built.raw" "$built"
oggdec -Q -R -b 16 -e 0 -s 1 -o "$work/again.raw" "$work/again.ogg"
channels=$(ogginfo "$built" | awk '/^Channels:/{print $2; exit}')

python3 - "$work/built.raw" "$work/again.raw" "${channels:-1}" <<'PY'
import sys
built, again = (open(path, 'rb').read() for path in sys.argv[1:3])
frame = 2 * int(sys.argv[3])  # 16-bit samples, interleaved
seconds = len(built) / frame / 44100
if built == again:
    print('%.2f s of music, the same samples made again' % seconds)
    sys.exit(0)
if len(built) != len(again):
    print('FAIL: %d samples in the build, %d made again' % (len(built) // frame, len(again) // frame))
    sys.exit(1)
first = next(i for i in range(0, len(built), frame) if built[i:i + frame] != again[i:i + frame])
print('FAIL: the samples differ from %.3f s on' % (first / frame / 44100))
sys.exit(1)
PY
