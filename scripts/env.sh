# Shared settings of the project's scripts (sourced, not run).
export ZEMO_CACHE=${ZEMO_CACHE:-$HOME/.cache/zemo}
export CCACHE_DIR=${CCACHE_DIR:-$ZEMO_CACHE/ccache}
# Compiler cache hits from any clone: paths below the clone are hashed relative to it.
export CCACHE_BASEDIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$ZEMO_CACHE/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}

zemo_xvfb_pid=
# One Xvfb for the whole run, unless a display is already there.
start_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${ZEMO_FORCE_XVFB:-}" ]; then return; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    zemo_xvfb_pid=$!
    local i
    for i in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { export DISPLAY=":$n"; return; }
      kill -0 $zemo_xvfb_pid 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}
stop_display() { [ -n "$zemo_xvfb_pid" ] && kill $zemo_xvfb_pid 2>/dev/null; zemo_xvfb_pid=; }

# A persistent wineserver saves every test program the server's start-up.
start_wineserver() { wineserver -p >/dev/null 2>&1 || true; }
stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }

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
