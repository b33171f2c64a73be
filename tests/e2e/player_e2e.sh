#!/usr/bin/env bash
# End-to-end start-up tests: the real production executables, started as a user starts them,
# checked by exit code, window geometry, the pixels on the screen, the console and the log.
#   player_e2e.sh <folder of the e2e productions> <win_probe.exe>
set -u
dir=$1
probe=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
window_class=WindowClass
failures=0 passes=0

check() {  # check <description> <condition command...>
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

start_player() {  # start_player <exe> [args...]; sets player_pid
  (cd "$dir" && exec "$wine_run" "$@") >/dev/null 2>&1 &
  player_pid=$!
}

wait_player() {  # wait_player <seconds>; sets player_rc (124 when it did not end)
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    if ! kill -0 "$player_pid" 2>/dev/null; then wait "$player_pid"; player_rc=$?; return; fi
    sleep 0.1
  done
  kill "$player_pid" 2>/dev/null
  player_rc=124
}

probe() { "$wine_run" "$probe" "$@" | tr -d '\r'; }

escape_ends_with_0() {  # escape_ends_with_0 <what>: Escape ends the running player with 0
  probe key $window_class escape >/dev/null
  wait_player 20
  check "$1: Escape exits with 0 (got $player_rc)" [ "$player_rc" = 0 ]
}

# The colour of one screen pixel as "r,g,b" (8 bits each).
screen_pixel() {
  xwd -root -silent | convert xwd:- -crop "1x1+$1+$2" -depth 8 txt:- | tail -n 1 |
    sed -E 's/.*\(([0-9.]+),([0-9.]+),([0-9.]+).*/\1,\2,\3/' | awk -F, '{printf "%d,%d,%d", $1, $2, $3}'
}

# A show without a timeline plays the engine's cleared frame: black, with black bars around it.
is_empty_frame() {
  local r g b
  IFS=, read -r r g b <<<"$1"
  (( r <= 1 && g <= 1 && b <= 1 ))
}

# The loading screen's background is (0.02, 0.02, 0.03): 5, 5, 8 in 8 bits.
is_loading_background() {
  local r g b
  IFS=, read -r r g b <<<"$1"
  (( r >= 4 && r <= 6 && g >= 4 && g <= 6 && b >= 7 && b <= 9 ))
}

screen_w=$(xdpyinfo 2>/dev/null | awk '/dimensions:/{split($2, d, "x"); print d[1]}')
screen_w=${screen_w:-1920}

echo "== the executable's manifest: per-monitor DPI aware, the Windows versions it supports"
manifest=$(cd "$dir" && probe manifest e2e_player.exe)
check "the player carries a manifest" grep -q "<assembly" <<<"$manifest"
check "it declares per-monitor DPI awareness" grep -q "<dpiAwareness[^>]*>PerMonitorV2" <<<"$manifest"
check "it declares the per-monitor fallback for older Windows" grep -q "<dpiAware[^>]*>true/pm<" <<<"$manifest"
check "it names Windows 10 and 11 as supported" grep -q "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a" <<<"$manifest"
check "it runs as the user who started it" grep -q 'level="asInvoker"' <<<"$manifest"

echo "== default start: loading screen, then a maximised borderless window showing the show's frame"
start_player e2e_player.exe
probe wait $window_class 30000 >/dev/null
# The show's few hundred operators keep the loading screen up for as many frames; watch the
# screen until the first frame of the show replaces it.
seen_loading=0 seen_show=0
for ((i = 0; i < 300; i++)); do
  pixel=$(screen_pixel 300 300)
  if is_loading_background "$pixel"; then seen_loading=1; fi
  if [ $seen_loading = 1 ] && is_empty_frame "$pixel"; then seen_show=1; break; fi
done
check "the loading screen was shown" [ $seen_loading = 1 ]
check "the engine's frame replaces the loading screen (last pixel $pixel)" [ $seen_show = 1 ]
geometry=$(probe wait $window_class 1000)
echo "$geometry"
read -r _ wx wy ww wh _ cw ch _ style _ maximized <<<"$geometry"
check "default window is maximised" [ "${maximized:-0}" = 1 ]
check "default window has no caption" [ $(( 0x${style:-0} & 0x00C00000 )) -eq 0 ]
escape_ends_with_0 "default start"

echo "== closing the window ends with 0"
start_player e2e_player.exe -w
probe wait $window_class 30000 >/dev/null
probe close $window_class >/dev/null
wait_player 20
check "closing the window exits with 0 (got $player_rc)" [ "$player_rc" = 0 ]

echo "== -w -r 720: a centred window of the preset size"
start_player e2e_player.exe -w -r 720
probe wait $window_class 30000 >/dev/null
sleep 1  # let start-up finish placing the window
geometry=$(probe wait $window_class 1000)
echo "$geometry"
read -r _ wx wy ww wh _ cw ch _ style _ maximized <<<"$geometry"
check "client area is 1280x720 (got ${cw}x${ch})" [ "${cw:-0}x${ch:-0}" = 1280x720 ]
check "window is centred horizontally" [ $(( wx * 2 + ww )) -eq "$screen_w" ]
check "window is not maximised" [ "${maximized:-1}" = 0 ]
escape_ends_with_0 "-w -r 720"

echo "== Alt+Enter toggles between the window and borderless full screen; repeats and Enter do nothing"
window_state() {  # prints "<maximized> <has caption>" of the player's window once its messages are handled
  sleep 0.5
  local geometry
  geometry=$(probe wait $window_class 1000)
  read -r _ _ _ _ _ _ _ _ _ style _ maximized <<<"$geometry"
  echo "${maximized:-?} $(( (0x${style:-0} & 0x00C00000) != 0 ))"
}
wait_for_show() {  # wait_for_show <x> <y>: until that screen pixel shows a frame of the show
  # The screen around the window is black too, so the frame counts only after the loading screen.
  local i loading=0
  for ((i = 0; i < 300; i++)); do
    pixel=$(screen_pixel "$1" "$2")
    if is_loading_background "$pixel"; then loading=1; fi
    if [ $loading = 1 ] && is_empty_frame "$pixel"; then return 0; fi
  done
  return 1
}
start_player e2e_player.exe -w -r 720
probe wait $window_class 30000 >/dev/null
# Keys reach the window procedure once the show plays: loading does not drain messages.
check "the show plays in the window" wait_for_show 400 260
check "-w starts as a window that is not maximised" [ "$(window_state)" = "0 0" ]
probe key $window_class alt-enter >/dev/null
check "Alt+Enter maximises it without a caption" [ "$(window_state)" = "1 0" ]
probe key $window_class alt-enter-repeat >/dev/null
check "an auto-repeated Alt+Enter changes nothing" [ "$(window_state)" = "1 0" ]
probe key $window_class alt-enter >/dev/null
toggled=$(window_state)
check "a second Alt+Enter gives a captioned window (got $toggled)" [ "$toggled" = "0 1" ]
probe key $window_class enter >/dev/null
check "Enter without Alt changes nothing" [ "$(window_state)" = "$toggled" ]
escape_ends_with_0 "Alt+Enter"

echo "== -f: exclusive full screen, maximised, showing the show's frame"
start_player e2e_player.exe -f
probe wait $window_class 30000 >/dev/null
check "-f shows the show's frames" wait_for_show 300 300
sleep 0.5
geometry=$(probe wait $window_class 1000)
echo "$geometry"
read -r _ _ _ _ _ _ cw _ _ _ _ maximized <<<"$geometry"
# The swap chain's full-screen state takes the window over: maximised, covering the screen.
check "-f window is maximised over the whole screen (got $geometry)" [ "${maximized:-0}:${cw:-0}" = "1:$screen_w" ]
escape_ends_with_0 "-f"

echo "== -r 800: an invalid resolution ends start-up with 1"
(cd "$dir" && "$wine_run" e2e_player.exe -r 800 >/dev/null 2>&1)
check "-r 800 exits with 1 (got $?)" [ $? = 1 ]

echo "== console messages reach the parent console"
session=zemo-e2e-$$
console_run() {  # console_run <args>: runs the player from cmd in a terminal, prints the screen
  tmux kill-session -t "$session" 2>/dev/null
  tmux new-session -d -s "$session" -x 200 -y 60 \
    "cd '$dir' && '$wine_run' cmd /c e2e_player.exe $* ; echo CONSOLE-DONE; sleep 30"
  local i
  for ((i = 0; i < 300; i++)); do
    tmux capture-pane -p -t "$session" -S -100 | grep -q CONSOLE-DONE && break
    [ -n "${1:-}" ] && [ "$1" = "-w" ] && probe wait $window_class 100 >/dev/null 2>&1 &&
      probe key $window_class escape >/dev/null 2>&1
    sleep 0.2
  done
  tmux capture-pane -p -t "$session" -S -100
  tmux kill-session -t "$session" 2>/dev/null
}
screen=$(console_run -r 800)
echo "$screen" | grep -v '^$' | head -30
check "-r 800 reports the invalid resolution" grep -q "Invalid resolution: 800" <<<"$screen"
screen=$(console_run -w -r 720)
check "-r 720 reports the resolution" grep -q "Using custom resolution: 1280x720" <<<"$screen"
check "-w reports the windowed mode" grep -q "Running in windowed mode" <<<"$screen"

echo "== a missing archive ends start-up with 1 and says why"
log=$(cd "$dir" && WINEDEBUG=-all,+debugstr "$wine_run" e2e_missing_archive.exe 2>&1)
rc=$?
check "missing archive exits with 1 (got $rc)" [ $rc = 1 ]
check "missing archive is logged" grep -q "Attempting to mount non-existant archive: .*/missing.dat" <<<"$log"

echo "== started without a console, a failed start-up says why in a message box"
# With -w, whose line goes to a console there is none of before the failure.
(cd "$dir" && exec env -u ZEMO_NO_MESSAGE_BOX "$wine_run" e2e_missing_archive.exe -w) >/dev/null 2>&1 &
player_pid=$!
box=$(probe wait "#32770" 30000)
texts=$(probe text "#32770")
echo "$texts" | head -n 4
check "a message box is shown" grep -q "^window" <<<"$box"
check "it has the start-up error" grep -q "Start-up failed: Attempting to mount non-existant archive: .*missing.dat" <<<"$texts"
probe key "#32770" enter >/dev/null
wait_player 20
check "closing it ends the player with 1 (got $player_rc)" [ "$player_rc" = 1 ]

echo "== a PROJECT that does not parse ends start-up with 1"
log=$(cd "$dir" && WINEDEBUG=-all,+debugstr "$wine_run" e2e_broken_project.exe -w 2>&1)
rc=$?
check "broken project exits with 1 (got $rc)" [ $rc = 1 ]
check "the reader's failure is logged" grep -q "Error parsing string, returning null value" <<<"$log"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
