#!/usr/bin/env bash
# Installs everything the builds and tests need on a fresh Debian 12 machine (as root), and is
# quick when it is all there already. Third-party library sources come from Debian source
# packages, unpacked outside the clone; the Wine prefix lives there too.
set -euo pipefail

ZEMO_CACHE=${ZEMO_CACHE:-$HOME/.cache/zemo}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

packages=(
  g++ g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev zlib1g-dev
  cmake ninja-build ccache flatbuffers-compiler googletest python3 dpkg-dev bzip2 xz-utils
  wine wine64 xvfb xauth libgl1-mesa-dri x11-apps x11-utils imagemagick tmux
  pulseaudio pulseaudio-utils sox vorbis-tools clang-format
)
# Debian source packages of the libraries the Windows build compiles itself.
source_packages=(fmtlib flatbuffers zlib tinygltf nlohmann-json3 tinyobjloader libzstd meshoptimizer libstb lua5.1 lodepng)

log() { echo "setup: $*" >&2; }

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt with a private configuration, so the machine's own sources stay untouched.
private_apt() {
  local dir=$1 line=$2; shift 2
  local mirror
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$mirror" ] || { log "no Debian mirror configured"; exit 1; }
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  echo "${line/MIRROR/$mirror}" > "$dir/sources.list"
  apt-get -qq -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Debug::NoLocking=1 "$@"
}

fetch_sources() {
  local dir=$ZEMO_CACHE/apt-src missing=()
  mkdir -p "$dir/src"
  for p in "${source_packages[@]}"; do
    [ -f "$dir/src/.done-$p" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  log "fetching source packages ${missing[*]}"
  local line="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] MIRROR bookworm main"
  private_apt "$dir" "$line" update
  for p in "${missing[@]}"; do
    (cd "$dir/src" && private_apt "$dir" "$line" source "$p" >/dev/null 2>&1) \
      || { log "could not fetch source package $p"; exit 1; }
    touch "$dir/src/.done-$p"
  done
}

# The prepared prefix every run copies (scripts/env.sh): $WINEPREFIX when set.
make_wine_prefix() {
  local prefix=${WINEPREFIX:-$ZEMO_CACHE/wine}
  [ -f "$prefix/.zemo-ready" ] && return
  mkdir -p "$prefix"
  (
    flock 9
    [ -f "$prefix/.zemo-ready" ] && exit 0
    log "creating the Wine prefix $prefix"
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
    touch "$prefix/.zemo-ready"
  ) 9>"$prefix.lock"
}

fetch_tools() {
  if [ -x "$here/fetch_vkd3d.sh" ]; then
    "$here/fetch_vkd3d.sh" "$ZEMO_CACHE/vkd3d" >/dev/null
  fi
}

install_packages
fetch_sources
make_wine_prefix
fetch_tools
