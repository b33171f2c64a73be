#!/usr/bin/env bash
# Configures and builds one build tree: "host" (Linux, sanitizers), "tools" (the host content
# tools alone, optimised: the shader cache builder and the scene cache writer) or "win"
# (mingw-w64), all of it or one target of it. The Windows build runs the content tools at build
# time, so building it builds the tools tree first.
#   build.sh host|tools|win [target]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/env.sh

configure_and_build() {
  local dir=build/$1; shift
  local target=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
  if [ -n "$target" ]; then
    # shellcheck disable=SC2086  # one or more target names
    cmake --build "$dir" --target $target
  else
    cmake --build "$dir"
  fi
}

kind=${1:?usage: build.sh host|tools|win [target]}
target=${2:-}
case $kind in
  host)  configure_and_build host "$target" -DCMAKE_BUILD_TYPE=Debug -DZEMO_SANITIZE=ON ;;
  tools) configure_and_build tools "shadercache_builder scene_cache_writer" -DCMAKE_BUILD_TYPE=Release ;;
  win)
    "$0" tools
    configure_and_build win "$target" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DZEMO_HOST_BUILD_DIR="$root/build/tools" ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
