#!/usr/bin/env python3
"""lumaro-host's store through its processes: lumaro-device load against the host with --no-db, SQLite with
--sync full and --sync normal, and PostgreSQL (a server of the benchmark's own, fsync on, synchronous_commit
on), with 1 and 62 devices on one port and with 62 devices on each of 4 ports: records per second and
acknowledgement latency (median, 99th percentile), each beside --no-db of the same run.

Environment: LUMARO_BENCH_QUICK=1 (fewer frames)."""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BIN)
from lumaro_pg_cluster import PostgresCluster  # noqa: E402

QUICK = os.environ.get("LUMARO_BENCH_QUICK") == "1"
RUNS = [  # devices per port, ports, frames per device, records per frame
    (1, 1, 100 if QUICK else 400, 10),
    (62, 1, 5 if QUICK else 20, 10),
    (62, 4, 3 if QUICK else 20, 10),
]


def free_ports(count):
    """count consecutive free ports."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            first = s.getsockname()[1]
        if first + count > 65534:
            continue
        try:
            holders = []
            for port in range(first, first + count):
                holder = socket.socket()
                holders.append(holder)
                holder.bind(("0.0.0.0", port))
            return first
        except OSError:
            continue
        finally:
            for holder in holders:
                holder.close()


class Host:
    def __init__(self, options, ports):
        self.folder = tempfile.TemporaryDirectory(prefix="lumaro-bench-")
        self.first = free_ports(ports)
        self.ports = list(range(self.first, self.first + ports))
        port_option = str(self.first) if ports == 1 else "%d-%d" % (self.first, self.first + ports - 1)
        env = dict(os.environ, LUMARO_REGISTRY=os.path.join(self.folder.name, "registry"))
        self.process = subprocess.Popen([os.path.join(BIN, "lumaro-host"), "--port", port_option] + options,
                                        cwd=self.folder.name, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        heard = 0
        deadline = time.time() + 60
        while heard < ports:
            line = self.process.stderr.readline()
            if not line or time.time() > deadline:
                self.stop()
                raise RuntimeError("lumaro-host did not start: " + line.decode("utf-8", "replace"))
            heard += b"listening on port" in line

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.folder.cleanup()


def load(port, devices, frames, records, results):
    out = subprocess.run([os.path.join(BIN, "lumaro-device"), "--port", str(port), "--quiet", "load", "--devices",
                          str(devices), "--frames", str(frames), "--records", str(records)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    text = out.stdout.decode()
    if out.returncode != 0:
        results.append(RuntimeError("lumaro-device load failed: " + text + out.stderr.decode()))
        return
    rate = float(re.search(r"([\d.]+) records/s", text).group(1))
    median, p99 = map(float, re.search(r"median ([\d.]+) ms, p99 ([\d.]+) ms", text).groups())
    results.append((rate, median, p99))


def measure(options, devices, ports, frames, records):
    """Records per second, and the worst port's median and p99. With several ports the loads start a second
    apart, so that their logs differ (a load dates its logs from the second it starts); the rate is then all
    records over the time from the first load's start to the last one's end, stagger included, so that it
    errs low."""
    host = Host(options, ports)
    try:
        results = []
        threads = []
        began = time.monotonic()
        for port in host.ports:
            threads.append(threading.Thread(target=load, args=(port, devices, frames, records, results)))
            threads[-1].start()
            if ports > 1:
                time.sleep(1.1)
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
