#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix: the emulator CTest uses for the
# Windows build, and the way the play command starts the player.
ZEMO_CACHE=${ZEMO_CACHE:-$HOME/.cache/zemo}
export WINEPREFIX=${WINEPREFIX:-$ZEMO_CACHE/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
exec wine "$@"
