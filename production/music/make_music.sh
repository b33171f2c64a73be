#!/usr/bin/env bash
# Synthesises the sample production's soundtrack, about 74 seconds in A minor, into an Ogg Vorbis
# file: an intro of slow pads over a low drone, a groove with drums and bass, an arpeggio section,
# a slower breakdown without drums (the loudest passage) and a faster finale with everything,
# fading out.
#   make_music.sh <output.ogg>
# Every sound is made here with sox (drums from noise bursts and pitch-swept sines, a sawtooth
# bass, chorused sine pads and drones, plucked arpeggios), the piece gets a little reverb, and
# oggenc encodes the result.
#
# Every build makes the same music, sample for sample: sox runs in its repeatable mode, so the
# noise of the drums and the dither start from the same seed each time, and the Ogg stream gets a
# fixed serial number. The show's frames follow the music's spectrum, so a build's pictures must
# not depend on a random draw.
#
# All lengths are whole samples: a bar is a whole number of samples at every tempo used, and the
# notes of a bar split it exactly, so no rounding accumulates along a track and every part of a
# section ends together. Held sounds (pads, drones) ring on into the next chord, which fades in
# meanwhile, so the sound never stops between bars or sections.
set -euo pipefail
out=${1:?usage: make_music.sh <output.ogg>}
sox() { command sox -R "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=44100
# How long a held chord overlaps the next one: both fade over it, the old out, the new in.
overlap=$((rate * 4 / 10))

# One sound file per distinct sound, made once: note <kind> <samples> [frequencies...] sets
# `sound` to its path (no subshell: a track has hundreds of notes). The sound fills exactly
# <samples>, so a track is its notes one after another.
note() {
  local kind=$1 n=$2 key; shift 2
  printf -v key '%s_' "$@"
  local file="$work/$kind-$n-$key.wav"
  if [ ! -f "$file" ]; then
    # The rate on the input side too, so that synth counts the samples of the output.
    local s=(sox -r $rate -c 1 -n -b 16 "$file") len=${n}s
    case $kind in
      rest)  "${s[@]}" trim 0 "$len" ;;
      kick)  "${s[@]}" synth "$len" sine 150:45 fade 0 "$len" "$len" gain -1 ;;
      snare) "${s[@]}" synth "$len" whitenoise band 1800 1400 fade 0 "$len" "$len" gain -3 ;;
      hat)   "${s[@]}" synth 0.04 whitenoise gain -3 highpass 7000 fade 0 0.04 0.035 \
               pad 0 "$((n - rate * 4 / 100))s" ;;
      bass)  "${s[@]}" synth "$len" sawtooth "$1" lowpass 700 fade t 0.005 "$len" 0.03 gain -7 ;;
      pad)   "${s[@]}" channels 3 synth "$len" sine "$1" sine "$2" sine "$3" remix 1-3 \
               fade q "${overlap}s" "$len" "${overlap}s" gain -13 ;;
      drone) "${s[@]}" channels 2 synth "$len" sine "$1" triangle "$2" remix 1-2 \
               lowpass 400 fade q "${overlap}s" "$len" "${overlap}s" gain -9 ;;
      pluck) "${s[@]}" synth "$len" pluck "$1" fade 0 "$len" 0.02 gain -9 ;;
      *) echo "unknown sound $kind" >&2; exit 1 ;;
    esac
  fi
  sound=$file
}

# The chord progression Am F C G: pad voicings, bass roots, arpeggio notes.
pad_notes=("220 261.63 329.63" "174.61 220 261.63" "261.63 329.63 392" "196 246.94 293.66")
bass_roots=(110 87.31 130.81 98)
arp_notes=("440 523.25 659.26 523.25" "349.23 440 523.25 440" "523.25 659.26 783.99 659.26" "392 493.88 587.33 493.88")

# times <x> <factor>: a frequency or volume scaled.
times() { awk "BEGIN { print $1 * $2 }"; }

# fill_bar <bar samples> <sounds...>: the sounds ("<kind> [frequencies]") one after another in equal
# parts of the bar, one "<samples> <kind> [frequencies]" a line. The parts are rounded so that
# they add up to the bar exactly.
fill_bar() {
  local bar=$1 count=$(($# - 1)) i=0 sound; shift
  for sound in "$@"; do
    echo "$(((i + 1) * bar / count - i * bar / count)) $sound"
    i=$((i + 1))
  done
}

# notes <part> <bar samples> <bars>: the part's notes, one a line as fill_bar prints them. Parts:
# pads, drone (held chords and roots), bass (eighths), arp (sixteenths), sparse (plucks ringing
# for half a bar), drums (kick/snare), halfdrums, hats (eighths), hats16.
notes() {
  local part=$1 bar=$2 bars=$3 b
  for ((b = 0; b < bars; b++)); do
    local c=$((b % 4))
    local plucks=(${arp_notes[$c]}) bass="bass ${bass_roots[$c]}"
    plucks=("${plucks[@]/#/pluck }")
    case $part in
      pads) echo "$bar pad ${pad_notes[$c]}" ;;
      drone) echo "$bar drone $(times "${bass_roots[$c]}" 0.5) ${bass_roots[$c]}" ;;
      # A rest after the third eighth; the last eighth leaps an octave up into the next bar.
      bass) fill_bar "$bar" "$bass" "$bass" "$bass" rest "$bass" "$bass" "$bass" \
              "bass $(times "${bass_roots[$c]}" 2)" ;;
      arp) fill_bar "$bar" "${plucks[@]}" "${plucks[@]}" "${plucks[@]}" "${plucks[@]}" ;;
      sparse) fill_bar "$bar" "${plucks[0]}" "${plucks[2]}" ;;
      drums) fill_bar "$bar" kick snare kick snare ;;
      halfdrums) fill_bar "$bar" kick rest snare rest ;;
      hats) fill_bar "$bar" hat hat hat hat hat hat hat hat ;;
      hats16) fill_bar "$bar" hat hat hat hat hat hat hat hat hat hat hat hat hat hat hat hat ;;
      *) echo "unknown part $part" >&2; exit 1 ;;
    esac
  done
}

# track <file>: the notes read from stdin, one after another.
track() {
  local files=() n kind freqs
  while read -r n kind freqs; do
    note "$kind" "$n" $freqs
    files+=("$sound")
  done
  sox "${files[@]}" "$1"
}

# held_track <file>: the notes read from stdin, each held for its length and the overlap after
# it. Overlapping notes cannot follow each other in one file, so they alternate between two
# tracks that are mixed.
held_track() {
  local chorus=(chorus 0.6 0.9 50 0.4 0.25 2 -t 60 0.32 0.4 1.3 -s)
  local track0=() track1=() at=0 end=(0 0) j=0 n kind freqs t
  while read -r n kind freqs; do
    t=$((j % 2))
    local -n list=track$t
    if ((at > end[t])); then
      note rest $((at - end[t]))
      list+=("$sound")
    fi
    note "$kind" $((n + overlap)) $freqs
    list+=("$sound")
    at=$((at + n)) end[t]=$((at + overlap)) j=$((j + 1))
  done
  if ((${#track1[@]})); then
    sox "${track0[@]}" "$1.0.wav"
    sox "${track1[@]}" "$1.1.wav"
    sox -m -v 1 "$1.0.wav" -v 1 "$1.1.wav" "$1" "${chorus[@]}"
  else
    sox "${track0[@]}" "$1" "${chorus[@]}"
  fi
}

# How loud each part is in a section's mix.
declare -A volume=([pads]=0.9 [drone]=0.6 [bass]=0.45 [arp]=0.45 [sparse]=0.55 [drums]=0.5
                   [halfdrums]=0.5 [hats]=0.3 [hats16]=0.25)

# section <name> <bpm> <bars> <level> <parts...>: four beats a bar, one chord a bar, each part
# at its volume times <level>. The section is written where it starts in the piece (after the
# sections before it), so that held sounds can ring on into the next one when they are mixed.
sections=() start=0
section() {
  local name=$1 bpm=$2 bars=$3 level=$4; shift 4
  local bar=$((rate * 240 / bpm)) mixes=() part
  if ((bar * bpm != rate * 240)); then
    echo "a bar at $bpm bpm is not a whole number of samples" >&2
    exit 1
  fi
  for part in "$@"; do
    case $part in
      pads | drone) notes "$part" $bar "$bars" | held_track "$work/$name-$part.wav" ;;
      *) notes "$part" $bar "$bars" | track "$work/$name-$part.wav" ;;
    esac
    mixes+=(-v "$(times "${volume[$part]}" "$level")" "$work/$name-$part.wav")
  done
  sox -m "${mixes[@]}" "$work/$name.wav" pad "${start}s"
  sections+=(-v 1 "$work/$name.wav")
  start=$((start + bars * bar))
}

# The breakdown, with the fewest parts, is the loudest passage; the busier sections are held back.
section intro 80 4 0.85 pads drone sparse                    # 12 s
section groove 120 8 0.8 pads bass drums hats                # 16 s
section arps 120 8 0.75 pads bass arp halfdrums hats         # 16 s
section breakdown 90 4 1.2 bass sparse pads                  # 10.7 s
section finale 140 11 0.65 pads bass arp drums hats16        # 18.9 s

# The piece ends where the last section does: the held sounds' tails are cut.
sox -m "${sections[@]}" "$work/mix.wav" reverb 30 50 70
sox "$work/mix.wav" "$work/piece.wav" trim 0 "${start}s" fade 2 "${start}s" 4 gain -n -1
oggenc -Q -q 4 -s 1 -o "$out" "$work/piece.wav"
