#!/usr/bin/env bash
# Fails when a C++ source or header of ours is not laid out as .clang-format says; with --fix,
# lays them out. Run by the test command (ctest "source_format").
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/setup.sh" >&2; exit 2; }
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'platform/*.cpp' 'platform/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' | grep -v '^tests/fuzz/corpus/')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}" || {
  echo "Some files are not laid out as .clang-format says: scripts/check_format.sh --fix lays them out" >&2
  exit 1
}
echo "format: ${#files[@]} files as .clang-format says"
