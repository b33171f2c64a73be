#!/usr/bin/env bash
# A new user's first command: the README's play command in a fresh copy of this working tree,
# before anything was built there. It must build everything it needs itself, show the show's
# window, and end with 0 when Escape is pressed.
#   play_fresh_clone.sh <source root> <win_probe.exe>
set -u
source_root=$1
probe=$2
copy=$(mktemp -d /tmp/zemo-fresh-clone.XXXXXX)
log=$copy.log
play_pid=

finish() {
  [ -n "$play_pid" ] && kill "$play_pid" 2>/dev/null && wait "$play_pid" 2>/dev/null
  rm -rf "$copy" "$log"
}
trap finish EXIT
fail() { echo "FAIL: $*"; echo "--- play command output (last lines):"; tail -n 30 "$log"; exit 1; }

# The working tree as a clone of it would have it (tracked and new files, nothing ignored).
(cd "$source_root" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -C "$copy" -xf - ||
  fail "could not copy the working tree"

# Without a display of its own, as on a headless machine: the play command starts one.
(cd "$copy" && exec env -u DISPLAY bash scripts/play.sh -w -r 576) >"$log" 2>&1 &
play_pid=$!

# The player is the process started in the copy's production folder (the build's linker also
# names glimmer.exe, from another folder); the probe has to run in its Wine prefix and on its
# display.
production=$copy/build/win/productions/glimmer
environment() { tr '\0' '\n' <"/proc/$player/environ" 2>/dev/null | sed -n "s/^$1=//p"; }
player=
for ((i = 0; i < 1500 * 2; i++)); do
  kill -0 "$play_pid" 2>/dev/null || fail "the play command ended before the player started"
  for pid in $(pgrep -f 'glimmer\.exe' 2>/dev/null); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$production" ] || continue
    player=$pid
    [ -n "$(environment DISPLAY)" ] && break 2
  done
  player=
  sleep 0.5
done
[ -n "$player" ] || fail "the player did not start"
prefix=$(environment WINEPREFIX)
display=$(environment DISPLAY)
probe() { WINEPREFIX=$prefix DISPLAY=$display WINEDEBUG=-all wine "$probe" "$@" | tr -d '\r'; }

geometry=$(probe wait WindowClass 120000)
[[ $geometry == window* ]] || fail "the show's window did not appear (probe: $geometry)"
echo "window: $geometry"
probe key WindowClass escape >/dev/null
for ((i = 0; i < 600; i++)); do
  kill -0 "$play_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$play_pid" 2>/dev/null && fail "the player did not end after Escape"
wait "$play_pid"
rc=$?
play_pid=
[ "$rc" = 0 ] || fail "the play command ended with $rc"
grep -q "player exited with 0" "$log" || fail "the player did not report exit code 0"
echo "play command from a fresh copy: window shown, Escape, exit code 0"
