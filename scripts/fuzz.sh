#!/usr/bin/env bash
# Fuzzes one reader of outside bytes with libFuzzer:
#   scripts/fuzz.sh <target> [minutes]        e.g. scripts/fuzz.sh archive 10
# <target> names tests/fuzz/<target>_fuzz.cpp; minutes default to 10. Builds build/fuzz with
# Debian's clang (clang-16 where the release has it, else its default clang; installed when
# missing), AddressSanitizer and UndefinedBehaviorSanitizer, then fuzzes from a fresh corpus
# folder seeded with tests/fuzz/corpus/<target>. Inputs that crash, leak, time out or run out of
# memory are written to build/fuzz/findings/<target>/: once the fault is fixed, add each to
# tests/fuzz/corpus/<target>/, where every test run replays it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/env.sh

usage() {
  echo "usage: fuzz.sh <target> [minutes]; targets:" $(ls tests/fuzz/*_fuzz.cpp | sed 's|.*/||; s|_fuzz.cpp||') >&2
  exit 2
}
target=${1:-}
minutes=${2:-10}
[ -n "$target" ] && [ -f "tests/fuzz/${target}_fuzz.cpp" ] || usage
[[ $minutes =~ ^[0-9]+$ ]] && [ "$minutes" -gt 0 ] || usage

# Installed here rather than by the setup, which stays lean: only fuzzing needs clang.
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
install() {
  echo "fuzz: installing $*" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
pick_clang() {
  if have clang-16 && have libclang-rt-16-dev; then echo clang-16; return; fi
  apt-get update -qq
  if apt-cache show clang-16 libclang-rt-16-dev >/dev/null 2>&1; then
    install clang-16 libclang-rt-16-dev
    echo clang-16
    return
  fi
  have clang || install clang
  echo clang
}

bash scripts/setup.sh
cc=$(pick_clang)
cxx=${cc/clang/clang++}

# clang 16 announces an older concepts level than GCC 12's <expected> asks for, though it
# compiles it: announce the level the library checks for. Warnings are GCC's business.
cxx_flags="-O1 -fsanitize=fuzzer-no-link"
[ "$cc" = clang-16 ] && cxx_flags+=" -U__cpp_concepts -D__cpp_concepts=202002L"
build=build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="-O1 -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$cxx_flags" \
    -DZEMO_SANITIZE=ON -DZEMO_LIBFUZZER=ON -DZEMO_WERROR=OFF >/dev/null
fi
cmake --build "$build" --target "${target}_fuzz"

# Reports name functions and lines with a symbolizer of the same LLVM, else of any installed one.
llvm_bin=$(dirname "$(readlink -f "$(command -v "$cc")")")
for symbolizer in "$llvm_bin/llvm-symbolizer" /usr/lib/llvm-*/bin/llvm-symbolizer; do
  if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; break; fi
done

run=$(mktemp -d "$root/$build/corpus-$target.XXXXXX")
findings=$build/findings/$target
mkdir -p "$findings"
echo "fuzz: $target for $minutes min; new inputs in $run, findings in $findings/"
# A unit that runs for 30 s hangs; the limit leaves room for a shared, busy machine.
set +e
"$build/tests/${target}_fuzz" "$run" "tests/fuzz/corpus/$target" -max_total_time=$((minutes * 60)) \
  -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/"
status=$?
set -e
echo "fuzz: $target ended with status $status; findings so far: $(ls "$findings" | wc -l)"
exit $status
