#!/usr/bin/env bash
# Fetches vkd3d-compiler (the HLSL compiler for test content) from Debian unstable into a
# private folder and prints the path of a wrapper that runs it with its own loader and C
# library. Nothing is installed on the machine and its apt setup is left untouched.
#
# usage: scripts/fetch_vkd3d.sh [dir]      (default: $HOME/.cache/zemo/vkd3d)
# Only the wrapper's path goes to stdout, so callers can use $(scripts/fetch_vkd3d.sh).
set -euo pipefail

dir="${1:-$HOME/.cache/zemo/vkd3d}"
wrapper="$dir/vkd3d-compiler"

say() { echo "fetch_vkd3d: $*" >&2; }

ready() { [ -x "$wrapper" ] && "$wrapper" --version >/dev/null 2>&1; }

if ready; then
    echo "$wrapper"
    exit 0
fi

mkdir -p "$(dirname "$dir")"
# Two builds may ask at once (host and cross build trees): one downloads, the other waits.
exec 9>"$dir.lock"
flock 9
if ready; then
    echo "$wrapper"
    exit 0
fi

# The machine's own Debian mirror, without its "security" sibling.
mirror_from_sources() {
    local f=/etc/apt/sources.list.d/debian.sources
    [ -r "$f" ] || return 0
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f"
}
mirror_from_list() {
    local f=/etc/apt/sources.list
    [ -r "$f" ] || return 0
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/ && $i !~ /security/) { print $i; exit } }' "$f"
}
mirror="$(mirror_from_sources)"
[ -n "$mirror" ] || mirror="$(mirror_from_list)"
if [ -z "$mirror" ]; then
    say "no Debian mirror found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
    exit 1
fi

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { say "missing $keyring (package debian-archive-keyring)"; exit 1; }
for tool in apt-get dpkg flock; do
    command -v "$tool" >/dev/null || { say "missing tool: $tool"; exit 1; }
done

work="$(mktemp -d "$dir.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/debs" "$work/root"
echo "deb [signed-by=$keyring] $mirror sid main" > "$work/apt/sources.list"
apt_opts=(
    -o "Dir::Etc::SourceList=$work/apt/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent"
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache=$work/apt/cache"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root"
)

say "downloading vkd3d-compiler from $mirror (sid)"
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$work/debs" && apt-get "${apt_opts[@]}" -qq download \
    vkd3d-compiler libvkd3d-shader1 libc6 libtinfo6 >&2)
for deb in "$work"/debs/*.deb; do
    dpkg -x "$deb" "$work/root"
done

lib=usr/lib/x86_64-linux-gnu
[ -e "$work/root/$lib/ld-linux-x86-64.so.2" ] || { say "the downloaded libc6 has no loader at /$lib"; exit 1; }
[ -x "$work/root/usr/bin/vkd3d-compiler" ] || { say "the package holds no usr/bin/vkd3d-compiler"; exit 1; }
ls "$work"/debs/*.deb | xargs -n1 basename > "$work/root/PACKAGES"

cat > "$work/vkd3d-compiler" <<'WRAP'
#!/bin/sh
# Runs the private vkd3d-compiler with the loader and libraries downloaded beside it.
here="$(dirname "$(readlink -f "$0")")"
lib="$here/root/usr/lib/x86_64-linux-gnu"
exec "$lib/ld-linux-x86-64.so.2" --library-path "$lib" "$here/root/usr/bin/vkd3d-compiler" "$@"
WRAP
chmod +x "$work/vkd3d-compiler"

rm -rf "$dir"
mkdir -p "$dir"
mv "$work/root" "$work/vkd3d-compiler" "$dir/"
if ! ready; then
    say "the downloaded compiler does not start: $wrapper"
    exit 1
fi
say "ready: $("$wrapper" --version 2>&1 | head -n 1)"
echo "$wrapper"
