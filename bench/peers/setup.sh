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
. "$here/../../scripts/lib/packages.sh"
ensure_packages peers "${packages[@]}"
echo "Installing ggwave (npm ci in $here/ggwave)"
(cd "$here/ggwave" && npm ci --no-audit --no-fund)
echo "Peers ready: run bench/peers/compare.sh"
