#!/usr/bin/env bash
# Synthesises the sample production's soundtrack, about 74 seconds in A minor, into an Ogg Vorbis
# file: an intro of slow pads, a groove with drums and bass, an arpeggio section, a slower
# breakdown without drums and a faster finale with everything, fading out.
#   make_music.sh <output.ogg>
# Every sound is made here with sox (drums from noise bursts and pitch-swept sines, a sawtooth
# bass, sine pads, plucked arpeggios); oggenc encodes the result.
set -euo pipefail
out=${1:?usage: make_music.sh <output.ogg>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=44100

calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }

# One sound file per distinct sound, made once: note <kind> <seconds> [frequencies...] prints its
# path. The sound fills exactly <seconds>, so a track is its notes one after another.
note() {
  local kind=$1 seconds=$2; shift 2
  local file="$work/$kind-$seconds-${*// /_}.wav"
  if [ ! -f "$file" ]; then
    local s=(sox -n -r $rate -b 16 -c 1 "$file")
    case $kind in
      rest)  "${s[@]}" trim 0 "$seconds" ;;
      kick)  "${s[@]}" synth "$seconds" sine 150:45 fade 0 "$seconds" "$seconds" gain -1 ;;
      snare) "${s[@]}" synth "$seconds" whitenoise band 1800 1400 fade 0 "$seconds" "$seconds" gain -3 ;;
      hat)   "${s[@]}" synth 0.04 whitenoise gain -9 highpass 7000 fade 0 0.04 0.035 pad 0 "$(calc "$seconds - 0.04")" ;;
      bass)  "${s[@]}" synth "$seconds" sawtooth "$1" lowpass 700 fade 0.005 "$seconds" 0.04 gain -7 ;;
      pad)   "${s[@]}" channels 3 synth "$seconds" sine "$1" sine "$2" sine "$3" remix 1-3 fade 0.4 "$seconds" 0.6 gain -13 ;;
      pluck) "${s[@]}" synth "$seconds" pluck "$1" fade 0 "$seconds" 0.02 gain -9 ;;
      *) echo "unknown sound $kind" >&2; exit 1 ;;
    esac
  fi
  echo "$file"
}

# The chord progression Am F C G: pad voicings, bass roots, arpeggio notes.
pad_notes=("220 261.63 329.63" "174.61 220 261.63" "261.63 329.63 392" "196 246.94 293.66")
bass_roots=(110 87.31 130.81 98)
arp_notes=("440 523.25 659.26 523.25" "349.23 440 523.25 440" "523.25 659.26 783.99 659.26" "392 493.88 587.33 493.88")

# track <name> <file>...: the files one after another.
track() { local name=$1; shift; sox "$@" "$work/$name.wav"; }

# section <name> <beat seconds> <bars> <parts...>: four beats a bar, one chord a bar.
# Parts: pads, bass (eighths), arp (sixteenths), drums (kick/snare/hats), halfdrums, sparse.
section() {
  local name=$1 beat=$2 bars=$3; shift 3
  local eighth sixteenth bar
  eighth=$(calc "$beat / 2")
  sixteenth=$(calc "$beat / 4")
  bar=$(calc "$beat * 4")
  beat=$(calc "$beat")
  local mixes=() part b i n
  for part in "$@"; do
    local files=()
    for ((b = 0; b < bars; b++)); do
      local c=$((b % 4))
      case $part in
        pads) files+=("$(note pad "$bar" ${pad_notes[$c]})") ;;
        bass)
          for i in 0 1 2 3 4 5 6 7; do
            if ((i == 3 || i == 7)); then files+=("$(note rest "$eighth")")
            else files+=("$(note bass "$eighth" "${bass_roots[$c]}")"); fi
          done ;;
        arp)
          local notes=(${arp_notes[$c]})
          for i in $(seq 0 15); do files+=("$(note pluck "$sixteenth" "${notes[$((i % 4))]}")"); done ;;
        sparse)
          local notes=(${arp_notes[$c]})
          for i in 0 1 2 3; do
            if ((i % 2 == 0)); then files+=("$(note pluck "$beat" "${notes[$i]}")")
            else files+=("$(note rest "$beat")"); fi
          done ;;
        drums)
          for i in 0 1 2 3; do
            if ((i % 2 == 0)); then files+=("$(note kick "$beat")"); else files+=("$(note snare "$beat")"); fi
          done ;;
        halfdrums) files+=("$(note kick "$beat")" "$(note rest "$beat")" "$(note snare "$beat")" "$(note rest "$beat")") ;;
        hats) for i in $(seq 0 7); do files+=("$(note hat "$eighth")"); done ;;
        hats16) for i in $(seq 0 15); do files+=("$(note hat "$sixteenth")"); done ;;
      esac
    done
    track "$name-$part" "${files[@]}"
    mixes+=("$work/$name-$part.wav")
  done
  if ((${#mixes[@]} > 1)); then sox -m "${mixes[@]}" "$work/$name.wav"; else cp "${mixes[0]}" "$work/$name.wav"; fi
}

section intro 0.75 4 pads sparse                      # 12 s, 80 bpm
section groove 0.5 8 pads bass drums hats             # 16 s, 120 bpm
section arps 0.5 8 pads bass arp halfdrums hats       # 16 s
section breakdown 0.6667 4 bass sparse pads           # 10.7 s, 90 bpm
section finale 0.4286 11 pads bass arp drums hats16   # 18.9 s, 140 bpm

sox "$work/intro.wav" "$work/groove.wav" "$work/arps.wav" "$work/breakdown.wav" "$work/finale.wav" \
  "$work/piece.wav" fade 2 -0 4 gain -n -1
oggenc -Q -q 4 -o "$out" "$work/piece.wav"
