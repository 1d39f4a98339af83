"""What the host's benchmark programs share: lumaro-host (or the reference) started as a process in a
folder of its own, and lumaro-device load run against it, its figures read from what it prints."""

import os
import re
import signal
import subprocess
import tempfile
import time

BIN = os.path.dirname(os.path.abspath(__file__))


class Server:
    """command started in a temporary folder of its own (its registry there too), once it has said
    "listening on port" `listening` times; stopped with SIGTERM."""

    def __init__(self, command, listening=1, env=None):
        self.folder = tempfile.TemporaryDirectory(prefix="lumaro-bench-")
        environment = dict(os.environ, LUMARO_REGISTRY=os.path.join(self.folder.name, "registry"))
        environment.update(env or {})
        self.process = subprocess.Popen(command, cwd=self.folder.name, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        heard = 0
        deadline = time.time() + 60
        while heard < listening:
            line = self.process.stderr.readline()
            if not line or time.time() > deadline:
                self.stop()
                raise RuntimeError("%s did not start: %s" % (" ".join(command), line.decode("utf-8", "replace")))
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


def load(port, devices, frames, records, prefix=None, timeout=300, date=None, first_device=1):
    """lumaro-device load against port: records per second, acknowledgement median and p99 in ms. date: the
    first log's time (2015-03-01T12:30:42), else now; first_device: the first device's number."""
    out = subprocess.run((prefix or []) + [os.path.join(BIN, "lumaro-device"), "--port", str(port), "--quiet",
                                           "load", "--devices", str(devices), "--frames", str(frames),
                                           "--records", str(records), "--first-device", str(first_device)]
                         + (["--date", date] if date else []),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    text = out.stdout.decode()
    if out.returncode != 0:
        raise RuntimeError("lumaro-device load failed: " + text + out.stderr.decode())
    rate = float(re.search(r"([\d.]+) records/s", text).group(1))
    median, p99 = map(float, re.search(r"median ([\d.]+) ms, p99 ([\d.]+) ms", text).groups())
    return rate, median, p99
