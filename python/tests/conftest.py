"""Fixtures of the package's tests: the installed package (never the source
folder), the `ondel` program to compare with, and short recordings."""
import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import ondel


def pytest_configure(config):
    venv = os.environ.get("ONDEL_VENV")
    if venv:  # run_in_venv.py: the package must be the one it installed
        assert Path(ondel.__file__).resolve().is_relative_to(Path(venv).resolve()), ondel.__file__


@pytest.fixture(scope="session")
def ondel_program():
    program = os.environ.get("ONDEL_PROGRAM")
    if not program:
        pytest.fail("ONDEL_PROGRAM must name the ondel program (run_in_venv.py sets it)")
    return program


def tool_decode(program, path, *args):
    """`ondel decode --json` on |path|: its tokens as dicts."""
    out = subprocess.run([program, "decode", "--json", "--no-progress", *args, str(path)],
                         check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def as_json(tokens):
    """Tokens as `ondel decode --json` prints them (times to 0.1 ms, scores
    to 0.01, SNR to 0.1 dB)."""
    return [{"time": float(f"{t.time:.4f}"), "token": t.message.hex(),
             "text": t.text, "score": float(f"{t.score:.2f}"),
             "snr_db": None if t.snr is None else float(f"{t.snr:.1f}"), "crc": t.crc}
            for t in tokens]


def tool_args(settings):
    """The command line's modem options for |settings|."""
    args = []
    for name, value in settings.items():
        flag = "--" + name.replace("_", "-")
        if value is True:
            args.append(flag)
        elif value is not False:
            args.append(f"{flag}={value}")
    return args


@pytest.fixture(scope="session")
def recording():
    """A DSSS token twice at 48 kHz through a noisy room: int16, 1-D."""
    audio = ondel.encode(b"ondel!", modem="dsss", rate=48000, repeat=2, gap=0.7)
    heard = ondel.channel(audio, 48000, snr_db=5, rt60=0.2, seed=7)
    return np.clip(np.rint(heard * 32768), -32768, 32767).astype(np.int16)
