#!/usr/bin/env python3
"""lumaro-host through its processes, each figure beside its reference in the same run.

- Throughput: lumaro-device load with 1 and 62 devices against lumaro-host (without and with its database)
  and against lumaro-epoll-reference, a one-thread epoll server doing the protocol's own work; records per
  second, acknowledgement latency (median, 99th percentile), the host's peak resident memory, and the ratio
  to the reference.
- Idle: 62 connected devices that send nothing; the host's CPU time over IDLE_SECONDS.
- Spinning: lumaro-host --no-db with 62 devices, with spinning and without (LUMARO_SPIN=0), on every CPU and
  on two (taskset -c 0,1).

Environment: LUMARO_BENCH_IDLE_SECONDS (default 30), LUMARO_BENCH_QUICK=1 (fewer frames, 5 s idle)."""

import os
import shutil
import socket
import sys
import time

BIN = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BIN)
import lumaro_bench  # noqa: E402
from lumaro_bench import load  # noqa: E402
QUICK = os.environ.get("LUMARO_BENCH_QUICK") == "1"
RUNS = [  # devices, frames per device, records per frame
    (1, 500 if QUICK else 3000, 10),
    (62, 20 if QUICK else 150, 10),
]
IDLE_SECONDS = float(os.environ.get("LUMARO_BENCH_IDLE_SECONDS", "5" if QUICK else "30"))
IDLE_DEVICES = 62
REPEATS = 1 if QUICK else 3
# The host's configurations: name, options, and the share of each run's frames it is given (the database
# flushes every commit to the disk: with one device, every frame).
HOSTS = [
    ("--no-db", ["--no-db"], 1.0),
    ("sqlite", [], 0.5),
]
TWO_CPUS = ["taskset", "-c", "0,1"] if shutil.which("taskset") and os.cpu_count() and os.cpu_count() >= 2 else None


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


def cpu_seconds(pid):
    """User and system time of a process so far, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server(lumaro_bench.Server):
    """lumaro-host or the reference, started on a free port."""

    def __init__(self, command, prefix=None, env=None):
        self.port = free_port()
        port_arguments = [str(self.port)] if command[0].endswith("reference") else ["--port", str(self.port)]
        super().__init__((prefix or []) + command + port_arguments, env=env)


def reference_command():
    return [os.path.join(BIN, "lumaro-epoll-reference")]


def host_command(options):
    return [os.path.join(BIN, "lumaro-host")] + options


def measure_once(command, devices, frames, records, prefix, env):
    server = Server(command, prefix, env)
    try:
        rate, median, p99 = load(server.port, devices, frames, records, prefix)
        rss = peak_rss_kib(server.process.pid)
    finally:
        server.stop()
    return rate, median, p99, rss


def measure_together(cases, prefix=None, repeats=REPEATS):
    """Each case (command, devices, frames, records, env) measured `repeats` times, the cases taking turns
    so that the machine's other work falls on all of them alike; the best run of each: that work only ever
    takes away."""
    best = [None] * len(cases)
    for _ in range(repeats):
        for i, (command, devices, frames, records, env) in enumerate(cases):
            figures = measure_once(command, devices, frames, records, prefix, env)
            if best[i] is None or figures[0] > best[i][0]:
                best[i] = figures
    return best


def throughput():
    print("%-8s %-10s %9s %11s %10s %9s %10s %8s" % ("devices", "server", "records", "records/s", "median ms",
                                                     "p99 ms", "peak RSS", "ratio"))
    for devices, frames, records in RUNS:
        cases = [(reference_command(), devices, frames, records, None)]
        for name, options, share in HOSTS:
            cases.append((host_command(options), devices, max(1, int(frames * share)), records, None))
        results = measure_together(cases)
        reference = results[0]
        names = ["reference"] + [name for name, _, _ in HOSTS]
        for name, case, (rate, median, p99, rss) in zip(names, cases, results):
            print("%-8d %-10s %9d %11.0f %10.3f %9.3f %6.1f MiB %8.3f" % (devices, name, devices * case[2] * records,
                                                                          rate, median, p99, rss / 1024.0,
                                                                          rate / reference[0]))
        sys.stdout.flush()
    print("aim: lumaro-host --no-db with 62 devices at least 0.10 of the reference")


def idle():
    """The host's CPU time while 62 devices stay connected and silent."""
    server = Server(host_command(["--no-db"]))
    devices = []
    try:
        for _ in range(IDLE_DEVICES):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
            greeting = b""
            while len(greeting) < 17:
                chunk = s.recv(17 - len(greeting))
                if not chunk:
                    raise RuntimeError("a device was not greeted")
                greeting += chunk
            devices.append(s)
        time.sleep(1)  # the last greetings and their wake-ups are not idle time
        before, started = cpu_seconds(server.process.pid), time.time()
        time.sleep(IDLE_SECONDS)
        used, elapsed = cpu_seconds(server.process.pid) - before, time.time() - started
        print("idle: %d connected silent devices, lumaro-host --no-db used %.3f s of CPU in %.0f s: %.2f %% of "
              "one CPU (aim below 1 %%)" % (IDLE_DEVICES, used, elapsed, 100.0 * used / elapsed))
    finally:
        for s in devices:
            s.close()
        server.stop()


def spinning():
    """62 devices against lumaro-host --no-db with and without spinning, on every CPU and on two."""
    # Runs of a second or more, and more of them than elsewhere: the two figures are close, and the
    # machine's noise is not.
    devices, frames, records = RUNS[-1][0], 2 * RUNS[-1][1], RUNS[-1][2]
    placements = [("all %d CPUs" % os.cpu_count(), None)] + ([("2 CPUs", TWO_CPUS)] if TWO_CPUS else [])
    print("spinning: lumaro-host --no-db, %d devices, records/s (ack median ms); the reference beside" % devices)
    for label, prefix in placements:
        reference, with_spin, without = measure_together(
            [(reference_command(), devices, frames, records, None),
             (host_command(["--no-db"]), devices, frames, records, None),
             (host_command(["--no-db"]), devices, frames, records, {"LUMARO_SPIN": "0"})], prefix,
            repeats=REPEATS + 2)
        print("  %-12s spinning %9.0f (%.3f)   LUMARO_SPIN=0 %9.0f (%.3f)   spinning/not %.2f   reference %9.0f"
              % (label, with_spin[0], with_spin[1], without[0], without[1], with_spin[0] / without[0],
                 reference[0]))
        sys.stdout.flush()
    print("aim: on 2 CPUs spinning is no worse than LUMARO_SPIN=0")


def main():
    load_average = os.getloadavg()
    print("machine: %d CPUs, load average %.1f %.1f %.1f at the start" % ((os.cpu_count() or 0,) + load_average))
    throughput()
    idle()
    spinning()


if __name__ == "__main__":
    main()
