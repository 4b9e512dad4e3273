#!/usr/bin/env bash
# Fetches the Debian source of the kissfft that is installed (the same
# version as libkissfft-dev) and unpacks it, patches applied, under DEST, for
# device builds that link it statically (no phone has libkissfft-float.so).
# The source index comes from the machine's own apt sources and is kept
# under DEST; the machine's apt configuration is not changed.
#   scripts/fetch-kissfft-source.sh DEST      prints the source folder
set -euo pipefail

dest=$(realpath -m "${1:?usage: $0 DEST}")
version=$(dpkg-query -W -f='${Version}\n' libkissfft-dev 2>/dev/null | head -n1)
[ -n "$version" ] || { echo "fetch-kissfft-source: libkissfft-dev is not installed" >&2; exit 1; }
src="$dest/kissfft-$version"
if [ -f "$src/kiss_fft.c" ]; then
  echo "$src"
  exit 0
fi
command -v dpkg-source >/dev/null || { echo "fetch-kissfft-source: needs dpkg-dev" >&2; exit 1; }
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
echo "fetch-kissfft-source: reading the source index" >&2
apt-get "${apt_opts[@]}" update >&2
echo "fetch-kissfft-source: downloading kissfft $version" >&2
(cd "$dest" && apt-get "${apt_opts[@]}" source --download-only "kissfft=$version" >&2)
rm -rf "$src"
dpkg-source -x "$dest"/kissfft_*.dsc "$src" >&2
echo "$src"
