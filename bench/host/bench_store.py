#!/usr/bin/env python3
"""lumaro-host's store through its processes: lumaro-device load against the host with --no-db, SQLite with
--sync full and --sync normal, and PostgreSQL (a server of the benchmark's own, fsync on, synchronous_commit
on), with 1 and 62 devices on one port and with 62 devices on each of 4 ports: records per second and
acknowledgement latency (median, 99th percentile), each beside --no-db of the same run.

Environment: LUMARO_BENCH_QUICK=1 (fewer frames)."""

import datetime
import os
import sys
import threading
import time

BIN = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BIN)
import lumaro_bench  # noqa: E402
from lumaro_pg_cluster import PostgresCluster  # noqa: E402
from lumaro_processes import free_port_range  # noqa: E402

QUICK = os.environ.get("LUMARO_BENCH_QUICK") == "1"
RUNS = [  # devices per port, ports, frames per device, records per frame
    (1, 1, 100 if QUICK else 400, 10),
    # With 62 devices the control hands the frames of all of them over at once: enough hand-offs that
    # the run is not its start.
    (62, 1, 5 if QUICK else 100, 10),
    (62, 4, 3 if QUICK else 40, 10),
]


class Host(lumaro_bench.Server):
    """lumaro-host on `ports` consecutive free ports."""

    def __init__(self, options, ports):
        self.first = free_port_range(ports)
        self.ports = list(range(self.first, self.first + ports))
        port_option = str(self.first) if ports == 1 else "%d-%d" % (self.first, self.first + ports - 1)
        super().__init__([os.path.join(BIN, "lumaro-host"), "--port", port_option] + options, listening=ports)


def load(port, devices, frames, records, date, first_device, results):
    try:
        results.append(lumaro_bench.load(port, devices, frames, records, timeout=600, date=date,
                                         first_device=first_device))
    except RuntimeError as error:
        results.append(error)


def measure(options, devices, ports, frames, records):
    """Records per second, and the worst port's median and p99. With several ports the loads start at once,
    each with devices of its own (numbered on from the last port's), so that no log of one is a resend of
    another's, all logging from the same time, as one site's devices do; the rate is then all records over
    the time from the loads' start to the last one's end."""
    host = Host(options, ports)
    try:
        results = []
        threads = []
        today = datetime.datetime.now().replace(microsecond=0)
        began = time.monotonic()
        for index, port in enumerate(host.ports):
            threads.append(threading.Thread(target=load, args=(port, devices, frames, records, today.isoformat(),
                                                               1 + index * devices, results)))
            threads[-1].start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - began
    finally:
        host.stop()
    for result in results:
        if isinstance(result, Exception):
            raise result
    rate = results[0][0] if ports == 1 else devices * ports * frames * records / elapsed
    return rate, max(r[1] for r in results), max(r[2] for r in results)


def main():
    print("machine: %d CPUs, load average %.1f %.1f %.1f at the start" % ((os.cpu_count() or 0,) + os.getloadavg()))
    with PostgresCluster(fsync=True) as cluster:
        stores = [
            ("--no-db", ["--no-db"]),
            ("sqlite --sync full", []),
            ("sqlite --sync normal", ["--sync", "normal"]),
            ("postgresql", None),
        ]
        print("%-8s %-5s %-22s %9s %11s %10s %9s %12s" % ("devices", "ports", "store", "records", "records/s",
                                                          "median ms", "p99 ms", "of --no-db"))
        for devices, ports, frames, records in RUNS:
            base = None
            for name, options in stores:
                if options is None:
                    cluster.psql("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public")
                    options = ["--db", cluster.url()]
                rate, median, p99 = measure(options, devices, ports, frames, records)
                base = base or rate
                print("%-8d %-5d %-22s %9d %11.0f %10.3f %9.3f %12.3f" % (devices, ports, name,
                                                                          devices * ports * frames * records, rate,
                                                                          median, p99, rate / base))
                sys.stdout.flush()
    print("aim: sqlite --sync normal at least 0.5 of --no-db; --sync full and postgresql reported")


if __name__ == "__main__":
    main()
