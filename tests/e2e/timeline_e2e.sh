#!/usr/bin/env bash
# End-to-end timeline: a production of three container blocks, each main loop drawing one colour
# (red, then green after a dip to black, then blue through the cross fade), over six seconds of
# music. The screen's centre is sampled while it plays: the blocks must show in their order, and
# the show must end with its music, exit code 0. With its music file cut short the show must still
# run through its blocks to the last one's end, saying once that the music is damaged. The same
# show with a block naming an operator the graph does not have must end start-up with exit code 1
# and say why.
#   timeline_e2e.sh <folder of the timeline production> <win_probe.exe>
set -u
dir=$1
probe=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run=$here/../../scripts/wine-run.sh
window_class=WindowClass
music_seconds=6
cut_seconds=2.5
failures=0 passes=0
check() {  # check <description> <condition command...>
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

work=$(mktemp -d)
player=
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The music: six seconds of a quiet tone, 16-bit mono 44.1 kHz.
python3 - "$dir/timeline.wav" "$music_seconds" <<'PY'
import math, struct, sys, wave
path, seconds, rate = sys.argv[1], float(sys.argv[2]), 44100
frames = b''.join(struct.pack('<h', int(3000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(int(seconds * rate)))
with wave.open(path, 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(frames)
PY

# The colour of one screen pixel named by its strongest channel: R, G or B when that channel is
# bright and the others dark, K for black, M for anything between (a fade or a blend).
pixel_name() {
  xwd -root -silent 2>/dev/null | convert xwd:- -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -n 1 |
    sed -E 's/.*\(([0-9.]+),([0-9.]+),([0-9.]+).*/\1 \2 \3/' |
    awk '{ r = int($1); g = int($2); b = int($3)
           if (r < 12 && g < 12 && b < 12) print "K"
           else if (r > 150 && g < 40 && b < 40) print "R"
           else if (g > 150 && r < 40 && b < 40) print "G"
           else if (b > 150 && r < 40 && g < 40) print "B"
           else print "M" }'
}

# Plays the timeline show of folder $1 until it ends, sampling the screen's centre; sets rc, order
# (the blocks as they came: runs of one colour, the fades, blends and black frames between left
# out) and ended (the time at which the log says the show ended). Its log is $work/log.txt.
play_show() {
  (cd "$1" && WINEDEBUG=-all,+debugstr timeout 120 "$wine_run" e2e_timeline.exe -w -r 576) \
    >/dev/null 2>"$work/log.txt" &
  player=$!
  local geometry cx cy wx wy ww wh samples=
  geometry=$("$wine_run" "$probe" wait $window_class 60000 | tr -d '\r')
  read -r _ wx wy ww wh _ <<<"$geometry"
  cx=$(( ${wx:-0} + ${ww:-2} / 2 )) cy=$(( ${wy:-0} + ${wh:-2} / 2 ))
  while kill -0 "$player" 2>/dev/null; do samples+=$(pixel_name "$cx" "$cy"); done
  wait "$player"
  rc=$?
  player=
  order=$(tr -d 'KM' <<<"$samples" | tr -s 'RGB')
  ended=$(sed -nE 's/.*The show ended at ([0-9.]+) s.*/\1/p' "$work/log.txt" | tail -n 1)
  echo "samples $samples, blocks $order, ended at ${ended:-nothing}"
}
ends_at_the_last_block() {
  python3 -c "import sys; sys.exit(0 if $music_seconds <= float('${ended:-0}') < $music_seconds + 1 else 1)"
}

echo "== the timeline plays its blocks in order and ends with the music"
play_show "$dir"
check "the show exits with 0 (got $rc)" [ "$rc" = 0 ]
check "red, green and blue showed in that order (got $order)" [ "$order" = RGB ]
check "the show ended at the music's end (got ${ended:-nothing})" ends_at_the_last_block
check "nothing failed in the log" bash -c "! grep -E 'ERR|Error' '$work/log.txt'"

echo "== with its music cut at ${cut_seconds} s the show still runs to its last block's end, silent after the cut"
cut_dir=$work/cut
mkdir -p "$cut_dir"
cp "$dir/e2e_timeline.exe" "$dir/timeline.dat" "$dir/bass.dll" "$cut_dir/"
head -c "$(python3 -c "print(44 + int($cut_seconds * 44100) * 2)")" "$dir/timeline.wav" >"$cut_dir/timeline.wav"
play_show "$cut_dir"
check "the show exits with 0 (got $rc)" [ "$rc" = 0 ]
# Blue plays from 4 s on, long after the cut: the picture goes on without the music.
check "the last block showed after the cut (got $order)" [ "${order: -1}" = B ]
check "the show ended at its last block's end, not at the cut (got ${ended:-nothing})" ends_at_the_last_block
check "one warning says the music is cut and the show keeps its length" \
  [ "$(grep -c "timeline.wav is damaged, playing what decodes: .*the show keeps its own length, silent after the music" \
       "$work/log.txt")" = 1 ]

echo "== a block naming an operator the graph does not have ends start-up with 1 and says why"
(cd "$dir" && WINEDEBUG=-all,+debugstr timeout 120 "$wine_run" e2e_timeline_bad_block.exe -w -r 576) \
  >/dev/null 2>"$work/log.txt"
rc=$?
check "the bad block exits with 1 (got $rc)" [ "$rc" = 1 ]
check "the log names the missing operator" grep -q "Unable to find op for id: 99" "$work/log.txt"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
