# Shared settings of the project's scripts (sourced, not run).
export ZEMO_CACHE=${ZEMO_CACHE:-$HOME/.cache/zemo}
export CCACHE_DIR=${CCACHE_DIR:-$ZEMO_CACHE/ccache}
# Compiler cache hits from any clone: paths below the clone are hashed relative to it.
export CCACHE_BASEDIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$ZEMO_CACHE/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}

zemo_xvfb_pid=
# One Xvfb for the whole run, unless a display is already there. The server picks its own display
# number (-displayfd): it takes a number only by binding that number's socket, which fails while
# another server holds it, so runs started at the same moment each get a server of their own.
# Stale locks and sockets of killed servers are taken over by the server itself. It writes the
# number once it accepts connections.
start_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${ZEMO_FORCE_XVFB:-}" ]; then return; fi
  local dir fd n=
  dir=$(mktemp -d /tmp/zemo-xvfb.XXXXXX) || return 1
  mkfifo "$dir/display" || { rm -rf "$dir"; return 1; }
  # The server is the pipe's only writer: the read below ends with its number, or at the end of
  # the pipe when the server exits first.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  zemo_xvfb_pid=$!
  exec {fd}<"$dir/display"
  rm -rf "$dir"
  read -r -t 30 -u "$fd" n || n=
  exec {fd}<&-
  [[ $n =~ ^[0-9]+$ ]] || n=
  if [ -n "$n" ]; then
    export DISPLAY=":$n"
    return 0
  fi
  echo "could not start Xvfb" >&2
  stop_display
  return 1
}
stop_display() {
  if [ -n "$zemo_xvfb_pid" ]; then
    kill "$zemo_xvfb_pid" 2>/dev/null
    wait "$zemo_xvfb_pid" 2>/dev/null
  fi
  zemo_xvfb_pid=
}

# A PulseAudio server of this run's own with one null sink, so that Windows programs get a real
# audio output device (Wine's winepulse driver) and what they play can be recorded back from the
# sink's monitor. Each run gets its own runtime folder, socket and sink name, so two runs never
# share a server. Exports PULSE_SERVER (libpulse clients, Wine included, connect there) and
# ZEMO_PULSE_SINK (record with `parec -d $ZEMO_PULSE_SINK.monitor`).
#   start_sound_server [rate]   the sink runs at `rate` Hz (the server's default: 44100)
zemo_pulse_pid= zemo_pulse_dir=
start_sound_server() {
  local sink_rate=${1:+ rate=$1}
  zemo_pulse_dir=$(mktemp -d /tmp/zemo-pulse.XXXXXX) || return 1
  chmod 700 "$zemo_pulse_dir"
  local sink="zemo_sink_${zemo_pulse_dir##*.}" socket="$zemo_pulse_dir/native"
  # Anonymous access is safe here: the socket lies in a folder only this user can enter.
  XDG_RUNTIME_DIR=$zemo_pulse_dir XDG_CONFIG_HOME=$zemo_pulse_dir/config \
    pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
      -L "module-null-sink sink_name=$sink$sink_rate" \
      -L "module-native-protocol-unix socket=$socket auth-anonymous=1" >/dev/null 2>&1 &
  zemo_pulse_pid=$!
  local i
  for i in $(seq 100); do
    if [ -S "$socket" ]; then
      export PULSE_SERVER="unix:$socket" ZEMO_PULSE_SINK=$sink
      return 0
    fi
    kill -0 "$zemo_pulse_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "could not start a PulseAudio server" >&2
  stop_sound_server
  return 1
}
stop_sound_server() {
  if [ -n "$zemo_pulse_pid" ]; then
    kill "$zemo_pulse_pid" 2>/dev/null
    wait "$zemo_pulse_pid" 2>/dev/null
  fi
  [ -n "$zemo_pulse_dir" ] && rm -rf "$zemo_pulse_dir"
  zemo_pulse_pid= zemo_pulse_dir=
  unset PULSE_SERVER ZEMO_PULSE_SINK
}

# Every run of a script gets a Wine prefix of its own, so it gets a wineserver of its own: ending
# it (and whatever still runs in it) at the end of the run harms no other run, such as the show
# playing while the tests run. The run's prefix is a copy of the prepared one ($WINEPREFIX) in which
# the big, never-written folders of Windows' DLLs are hard links: it takes a moment and a few MB.
zemo_run_prefix=
start_wine_prefix() {
  local base=$WINEPREFIX runs=$ZEMO_CACHE/wine-runs
  mkdir -p "$runs"
  # Prefixes of runs that were killed before they could clean up.
  find "$runs" -mindepth 1 -maxdepth 1 -type d -mmin +720 -exec rm -rf {} + 2>/dev/null || true
  zemo_run_prefix=$(mktemp -d "$runs/run.XXXXXX") || return 1
  local dlls=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs) d
  tar -C "$base" "${dlls[@]/#/--exclude=./}" -cf - . | tar -C "$zemo_run_prefix" -xf - || return 1
  for d in "${dlls[@]}"; do
    if [ -d "$base/$d" ]; then cp -al "$base/$d" "$zemo_run_prefix/$d" || return 1; fi
  done
  export WINEPREFIX=$zemo_run_prefix
  # Started persistent: every test program then finds the server up instead of starting one.
  wineserver -p >/dev/null 2>&1 || true
}
stop_wine_prefix() {
  [ -n "$zemo_run_prefix" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$zemo_run_prefix"
  zemo_run_prefix=
}

# Without a window manager (Xvfb), Wine waits two seconds whenever a shown window is hidden or
# destroyed unless the window is unmanaged. Mark every test and production executable of the
# Windows build so; the registry import is one Wine start for all of them. A crashing test
# program must end at once instead of waiting in Wine's debugger: no debugger is configured.
unmanage_test_windows() {
  local build=$1 reg name
  reg=$(mktemp --suffix=.reg)
  printf 'REGEDIT4\n\n' > "$reg"
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n"Debugger"=""\n"Auto"="1"\n\n' >> "$reg"
  for name in $(find "$build" -name '*.exe' -printf '%f\n' | sort -u); do
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\X11 Driver]\n"Managed"="N"\n\n' "$name" >> "$reg"
  done
  wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
  rm -f "$reg"
}
