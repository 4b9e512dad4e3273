"""Archives and sweeps decoded across a Dask cluster (Debian's python3-dask
and python3-distributed).

    from ondel import cluster
    client = cluster.connect()                 # ONDEL_SCHEDULER, or a local cluster
    results = cluster.decode_files(paths, client, modem="dsss")
    trials = cluster.run_sweep(ondel.Sweep("snr", range(-20, 1, 2)), client)

Each file (or sweep trial) is one task, and its result is what
ondel.decode_file (or Sweep.run_trial) gives on one machine: the same
tokens as `ondel decode` on the file, whatever the number of workers. Dask
runs again a task whose worker died before its result was kept (up to
distributed.scheduler.allowed-failures times), and every task has one
result, so a lost worker neither loses nor duplicates a file.
"""
from __future__ import annotations

import os
import uuid
from pathlib import Path
from typing import Any, Dict, Iterable, List, Optional

from . import Sweep, Token, Trial, decode_file

SCHEDULER_SETTING = "ONDEL_SCHEDULER"  # environment: the scheduler's address


def connect(scheduler: Optional[str] = None, *, workers: int = 2,
            threads_per_worker: int = 1) -> "distributed.Client":
    """A client of the scheduler at |scheduler| (e.g. tcp://10.0.0.5:8786),
    else of $ONDEL_SCHEDULER, else of a new LocalCluster of |workers|
    processes (closed with the client). A decoder keeps one core busy, so a
    worker process per core with one thread each uses a machine fully."""
    from distributed import Client, LocalCluster

    address = scheduler or os.environ.get(SCHEDULER_SETTING)
    if address:
        return Client(address)
    local = LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker,
                         processes=True, dashboard_address=":0")
    client = Client(local)
    client._ondel_cluster = local  # closed with the client (see close())
    return client


def close(client: "distributed.Client") -> None:
    """Closes |client| and the local cluster connect() made for it."""
    local = getattr(client, "_ondel_cluster", None)
    client.close()
    if local is not None:
        local.close()


def _keys(what: str, count: int) -> List[str]:
    """Task names of one call: its own, so that calls never share a result."""
    run = uuid.uuid4().hex[:12]
    return [f"{what}-{run}-{i}" for i in range(count)]


def _decode_one(path: str, settings: Dict[str, Any]) -> List[Token]:
    return decode_file(path, **settings)


def decode_files(paths: Iterable[Any], client: "distributed.Client", *, modem: str = "dsss",
                 **settings: Any) -> Dict[str, List[Token]]:
    """{path: tokens} for every file, in the order given; settings as
    ondel.decode_file's. The files must be readable by the workers under the
    same paths (a shared folder on a multi-machine cluster). A file that
    cannot be read raises its error here, after the other files finished."""
    paths = [str(Path(p)) for p in paths]
    if len(set(paths)) != len(paths):
        raise ValueError("a file is named twice; each file is decoded once")
    settings = dict(settings, modem=modem)
    futures = client.map(_decode_one, paths, settings=settings, pure=False,
                         key=_keys("ondel-decode", len(paths)))
    return dict(zip(paths, client.gather(futures)))


def run_sweep(sweep: Sweep, client: "distributed.Client") -> List[Trial]:
    """Every trial of |sweep|, one task per recording on the cluster: the
    same list, in the same order, as sweep.run() on one machine."""
    recordings = sweep.trials()
    futures = client.map(sweep.run_trial, recordings, pure=False,
                         key=_keys("ondel-trial", len(recordings)))
    return [trial for results in client.gather(futures) for trial in results]
