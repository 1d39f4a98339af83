#!/usr/bin/env python3
"""lumaro-device load with 1 and 62 devices against lumaro-host, without and with its database: records per
second, acknowledgement latency (median, 99th percentile) and the host's peak resident memory."""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = os.path.dirname(os.path.abspath(__file__))
RUNS = [  # devices, frames per device, records per frame
    (1, 400, 10),
    (62, 20, 10),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run(devices, frames, records, database):
    with tempfile.TemporaryDirectory(prefix="lumaro-bench-") as folder:
        port = free_port()
        env = dict(os.environ, LUMARO_REGISTRY=os.path.join(folder, "registry"))
        host = subprocess.Popen([os.path.join(BIN, "lumaro-host"), "--port", str(port)] +
                                ([] if database else ["--no-db"]),
                                cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            line = b""
            while b"listening on port" not in line:
                line = host.stderr.readline()
                if not line:
                    raise RuntimeError("lumaro-host did not start")
            load = subprocess.run([os.path.join(BIN, "lumaro-device"), "--port", str(port), "--quiet", "load",
                                   "--devices", str(devices), "--frames", str(frames), "--records", str(records)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            rss = peak_rss_kib(host.pid)
        finally:
            host.send_signal(signal.SIGTERM)
            host.wait(timeout=60)
        out = load.stdout.decode()
        if load.returncode != 0:
            raise RuntimeError("lumaro-device load failed: " + out + load.stderr.decode())
        rate = float(re.search(r"([\d.]+) records/s", out).group(1))
        median, p99 = map(float, re.search(r"median ([\d.]+) ms, p99 ([\d.]+) ms", out).groups())
        return rate, median, p99, rss


def main():
    print("%-8s %-8s %8s %12s %12s %10s %14s" % ("devices", "db", "records", "records/s", "median ms", "p99 ms",
                                                  "host peak RSS"))
    for devices, frames, records in RUNS:
        for database in (False, True):
            rate, median, p99, rss = run(devices, frames, records, database)
            print("%-8d %-8s %8d %12.0f %12.3f %10.3f %11.1f MiB" % (devices, "sqlite" if database else "--no-db",
                                                                      devices * frames * records, rate, median, p99,
                                                                      rss / 1024.0))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
