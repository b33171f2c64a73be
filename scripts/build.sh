#!/usr/bin/env bash
# Configures and builds one build tree: "host" (Linux, sanitizers) or "win" (mingw-w64).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/env.sh

kind=${1:?usage: build.sh host|win}
case $kind in
  host) args=(-DCMAKE_BUILD_TYPE=Debug -DZEMO_SANITIZE=ON) ;;
  win)  args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
              -DZEMO_HOST_BUILD_DIR="$root/build/host") ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
dir=build/$kind
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
cmake --build "$dir"
