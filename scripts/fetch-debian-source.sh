#!/usr/bin/env bash
# Fetches the Debian source package SOURCE at the version of the installed
# binary package BINARY and unpacks it, patches applied, under DEST, for
# device builds that link it statically (no phone has libkissfft-float.so or
# libhwy.so). The source index comes from the machine's own apt sources and
# is kept under DEST; the machine's apt configuration is not changed.
# With FILE (a path inside the source tree), only that file is taken from
# the upstream tarball, unpatched, for sources too large to unpack whole.
#   scripts/fetch-debian-source.sh SOURCE BINARY DEST [FILE]   prints the folder
#   e.g. scripts/fetch-debian-source.sh kissfft libkissfft-dev build/src
set -euo pipefail

usage="usage: $0 SOURCE BINARY DEST [FILE]"
package=${1:?$usage}
binary=${2:?$usage}
dest=$(realpath -m "${3:?$usage}")
only=${4:-}
# The source's version: a binary rebuilt without source changes carries a
# "+bN" suffix that no source package has.
version=$(dpkg-query -W -f='${source:Version}\n' "$binary" 2>/dev/null | head -n1)
[ -n "$version" ] || { echo "fetch-debian-source: $binary is not installed" >&2; exit 1; }
src="$dest/$package-${version#*:}"
if { [ -z "$only" ] && [ -f "$src/debian/control" ]; } || { [ -n "$only" ] && [ -f "$src/$only" ]; }; then
  echo "$src"
  exit 0
fi
command -v dpkg-source >/dev/null || { echo "fetch-debian-source: needs dpkg-dev" >&2; exit 1; }
mkdir -p "$dest/apt/lists/partial" "$dest/apt/sources.list.d"
# The machine's own apt sources, as source entries: one-line "deb" lines
# become "deb-src", deb822 files get "Types: deb-src".
: >"$dest/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$dest/apt/sources.list"
done
rm -f "$dest/apt/sources.list.d/"*.sources
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$dest/apt/sources.list.d/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=$dest/apt/sources.list"
  -o "Dir::Etc::SourceParts=$dest/apt/sources.list.d" -o "Dir::State::Lists=$dest/apt/lists"
  -o Debug::NoLocking=1 -q)
echo "fetch-debian-source: reading the source index" >&2
apt-get "${apt_opts[@]}" update >&2
echo "fetch-debian-source: downloading $package $version" >&2
(cd "$dest" && apt-get "${apt_opts[@]}" source --download-only "$package=$version" >&2)
if [ -n "$only" ]; then
  upstream=${version#*:}
  upstream=${upstream%-*}
  orig=$(ls "$dest/${package}_${upstream}.orig.tar."* | head -n1)
  mkdir -p "$src"
  tar -xf "$orig" -C "$src" --strip-components=1 --wildcards "*/$only" >&2
  echo "$src"
  exit 0
fi
rm -rf "$src"
dpkg-source -x "$dest/${package}_${version#*:}.dsc" "$src" >&2
echo "$src"
