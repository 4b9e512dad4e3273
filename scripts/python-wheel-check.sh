#!/usr/bin/env bash
# The Python package as a user builds it: from a clean copy of the checkout's
# committed files (no project build to reuse), a wheel made with Debian's
# python3-build, installed into a new virtual environment that shares the
# system's packages, and a round trip through it. Prints each step's time.
#   scripts/python-wheel-check.sh [PYTHON]   (default /usr/bin/python3)
set -euo pipefail
cd "$(dirname "$0")/.."
python=${1:-${ONDEL_PYTHON:-/usr/bin/python3}}
work=$(mktemp -d /tmp/ondel-wheel.XXXXXX)
trap 'rm -rf "$work"' EXIT
start=$SECONDS
git archive --format=tar HEAD | tar -x -C "$work" --one-top-level=src
echo "== python-wheel-check: wheel from a clean tree ($("$python" --version))"
(cd "$work/src/python" &&
  ONDEL_BUILD_JOBS=${JOBS:-$(nproc)} "$python" -m build --no-isolation --wheel \
    --outdir "$work/dist" . >"$work/build.log" 2>&1) || {
  grep -E "error|Error" "$work/build.log" | head -20 >&2
  tail -5 "$work/build.log" >&2
  echo "python-wheel-check: the wheel did not build" >&2
  exit 1
}
wheel=$(ls "$work"/dist/ondel-*.whl)
echo "== python-wheel-check: $(basename "$wheel") ($(du -k "$wheel" | cut -f1) KiB) in $((SECONDS - start))s"
"$python" -m venv --system-site-packages --without-pip "$work/venv"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$work/venv/bin/python" -m pip install -q --no-deps "$wheel"
(cd "$work" && "$work/venv/bin/python" - <<'PY'
import ondel
audio = ondel.encode(b"ondel!", modem="dsss", rate=48000)
tokens = ondel.decode(ondel.channel(audio, 48000, snr_db=0, seed=1), rate=48000)
assert [t.message for t in tokens] == [b"ondel!"], tokens
assert ondel.__file__.startswith(__import__("sys").prefix), ondel.__file__
print("python-wheel-check: round trip through the installed wheel:", tokens[0])
PY
)
echo "python-wheel-check: passed in $((SECONDS - start))s"
