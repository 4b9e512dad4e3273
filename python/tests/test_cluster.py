"""Archives and sweeps on a Dask LocalCluster, with a worker killed."""
import os
import signal
import time

import numpy as np
import pytest

import ondel
from conftest import as_json, tool_decode

distributed = pytest.importorskip("distributed")
from ondel import cluster  # noqa: E402


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """Eight recordings of tokens in noise, each long enough (6 s) that a
    worker is busy when it is killed."""
    folder = tmp_path_factory.mktemp("archive")
    paths = []
    for i in range(8):
        message = f"file{i:02d}".encode()
        audio = ondel.encode(message, rate=48000, repeat=3, gap=1.0, silence=1.0)
        heard = ondel.channel(audio, 48000, snr_db=-3 - i, seed=i, pad_after=1.5)
        path = folder / f"rec{i}.wav"
        ondel.write_audio(path, heard, 48000)
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def client():
    c = cluster.connect(workers=2)
    yield c
    cluster.close(c)


def test_archive_on_two_workers_matches_the_tool_with_one_killed(client, archive,
                                                                  ondel_program):
    expected = {p: tool_decode(ondel_program, p) for p in archive}
    assert all(any(t["crc"] == "ok" for t in e) for e in expected.values())

    pids = client.run(os.getpid)  # {worker address: process}
    futures = client.map(cluster._decode_one, archive, settings={"modem": "dsss"},
                         pure=False, key=cluster._keys("ondel-decode", len(archive)))
    # Once a file is done, kill a worker that is busy with another.
    distributed.wait(futures, return_when="FIRST_COMPLETED")
    busy = {}
    for _ in range(200):
        busy = {w: keys for w, keys in client.processing().items() if keys}
        if busy:
            break
        time.sleep(0.01)
    assert busy, "no worker was busy to kill"
    victim = next(iter(busy))
    lost = set(busy[victim])
    os.kill(pids[victim], signal.SIGKILL)
    results = dict(zip(archive, client.gather(futures)))

    assert sorted(results) == sorted(archive)  # every file once
    assert {p: as_json(t) for p, t in results.items()} == expected
    # The same objects as in this process, to the last bit of every score.
    assert results == {p: ondel.decode_file(p) for p in archive}
    assert lost <= {f.key for f in futures}
    assert victim not in client.scheduler_info()["workers"]  # it did die
    # The nanny starts a new worker; the next run uses both again.
    client.wait_for_workers(2, timeout=30)
    again = cluster.decode_files(archive, client)
    assert {p: as_json(t) for p, t in again.items()} == expected


def test_sweep_on_the_cluster_is_the_sweep_on_one_machine(client):
    sweep = ondel.Sweep("speed", [0, 1.0], modems=["dsss", "dtmf"], tokens_per_point=3)
    assert cluster.run_sweep(sweep, client) == sweep.run()
