#!/usr/bin/env bash
# Fetches the Debian source of the kissfft that is installed (the same
# version as libkissfft-dev) and unpacks it, patches applied, under DEST, for
# device builds that link it statically (no phone has libkissfft-float.so).
# The apt lists for the source index live under DEST; the machine's apt
# configuration is not changed.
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
mkdir -p "$dest/apt/lists/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The same suites the machine installs from, as source entries.
: >"$dest/apt/sources.list"
for suite in bookworm bookworm-updates; do
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main" >>"$dest/apt/sources.list"
done
echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main" >>"$dest/apt/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$dest/apt/sources.list"
  -o Dir::Etc::SourceParts=/nonexistent -o "Dir::State::Lists=$dest/apt/lists"
  -o Debug::NoLocking=1 -q)
echo "fetch-kissfft-source: reading the source index" >&2
apt-get "${apt_opts[@]}" update >&2
echo "fetch-kissfft-source: downloading kissfft $version" >&2
(cd "$dest" && apt-get "${apt_opts[@]}" source --download-only "kissfft=$version" >&2)
rm -rf "$src"
dpkg-source -x "$dest"/kissfft_*.dsc "$src" >&2
echo "$src"
