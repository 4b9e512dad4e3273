#!/usr/bin/env bash
# Installs the peers of compare.sh: minimodem and liquid-dsp from Debian,
# node and npm from Debian where the machine has none, and ggwave from npm into bench/peers/ggwave
# (its node_modules stays out of the repository).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=(minimodem libliquid-dev libsndfile1-dev gcc)
# A Node.js installed otherwise often ships its own npm, and Debian's npm
# package conflicts with it: take Debian's only for what is missing.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "Installing ggwave (npm ci in $here/ggwave)"
(cd "$here/ggwave" && npm ci --no-audit --no-fund)
echo "Peers ready: run bench/peers/compare.sh"
