#!/usr/bin/env bash
# The ondel command-line tool (scripts/demo-ondel.sh).
set -euo pipefail
exec bash "$(dirname "$0")/../demo-ondel.sh" "${1:-build}"
