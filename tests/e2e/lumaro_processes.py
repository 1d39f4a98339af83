"""Starting lumaro-host and lumaro-device as processes, and talking to the host over raw sockets."""

import os
import random
import signal
import socket
import sqlite3
import struct
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get("LUMARO_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
HOST = os.path.join(BIN, "lumaro-host")
DEVICE = os.path.join(BIN, "lumaro-device")
DEADLINE = 30.0  # seconds for anything to happen; generous, never a measure of speed

GREETING = bytes.fromhex("55AA00A900000000000000000000A80100")
ZERO_BLOCK = bytes(16)


def _ports_to_pick_from():
    """Ports the system never hands out by itself: below (or above) its range of ephemeral ports. A port
    picked from that range could be taken, between the pick and the host's listen, as the local port of any
    connection that another test opens meanwhile."""
    low, high = 32768, 60999
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
    except (OSError, ValueError):
        pass
    if low - 10000 >= 2000:
        return 10000, low - 1
    if 65535 - high >= 2000:
        return high + 1, 65535
    return 20000, 60000


def _bindable(first, count):
    holders = []
    try:
        for port in range(first, first + count):
            holder = socket.socket()
            holders.append(holder)
            holder.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        for holder in holders:
            holder.close()


def free_port_range(count):
    """The first of count consecutive ports that are free now, outside the system's ephemeral ports."""
    low, high = _ports_to_pick_from()
    for _ in range(200):
        first = random.randrange(low, high - count + 2)
        if _bindable(first, count):
            return first
    raise AssertionError("no %d consecutive free ports" % count)


def free_port():
    return free_port_range(1)


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class HostProcess:
    """lumaro-host in a folder of its own, with a registry of its own. Standard output is read as it comes
    (stdout="read"), a pipe that nobody reads ("unread") or a pipe whose reader has gone ("closed")."""

    def __init__(self, *args, port=None, folder=None, wait_listening=True, stdout="read", wait_ports=None,
                 preexec_fn=None, program=None):
        self.own_folder = None if folder else tempfile.TemporaryDirectory(prefix="lumaro-e2e-")
        self.folder = folder or self.own_folder.name
        # A port picked here may still be taken by another test before the host listens on it: then the
        # host is started again on another one. Ports the caller names are the caller's to pick.
        picked = port is None and "--port" not in args
        for attempt in range(5):
            self.port = port or free_port()
            self._start(args, stdout, preexec_fn, program)
            if not wait_listening:
                return
            ports = wait_ports or [self.port]
            wait_for(lambda: all("listening on port %d\n" % port in self.stderr_text() for port in ports) or
                     self.process.poll() is not None, "the host to listen")
            if self.process.poll() is None:
                return
            self._release()  # all it wrote has been read once its readers end
            if not (picked and "cannot listen on port %d:" % self.port in self.stderr_text() and attempt < 4):
                error = self.stderr_text()
                self.close()
                raise AssertionError("lumaro-host ended: " + error)

    def _start(self, args, stdout, preexec_fn, program):
        env = dict(os.environ)
        env["LUMARO_REGISTRY"] = os.path.join(self.folder, "registry")
        # Ports given in args are the host's own; port then names the first of them.
        # program: the command that starts the host, when it is not the Linux build's (under Wine, say).
        self.args = (program or [HOST]) + ([] if "--port" in args else ["--port", str(self.port)]) + list(args)
        self._unread = None
        if stdout == "read":
            output = subprocess.PIPE
        else:
            self._unread, output = os.pipe()
        self.process = subprocess.Popen(self.args, cwd=self.folder, env=env, stdout=output,
                                        stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        if stdout != "read":
            os.close(output)
            if stdout == "closed":
                os.close(self._unread)
                self._unread = None
        self.stdout_lines = []
        self.stderr_lines = []
        self._readers = [threading.Thread(target=self._read, args=(self.process.stderr, self.stderr_lines))]
        if self.process.stdout:
            self._readers.append(threading.Thread(target=self._read, args=(self.process.stdout, self.stdout_lines)))
        for reader in self._readers:
            reader.daemon = True
            reader.start()

    @staticmethod
    def _read(stream, lines):
        for line in iter(stream.readline, b""):
            lines.append(line)

    def stderr_text(self):
        return b"".join(self.stderr_lines).decode("utf-8", "replace")

    def lines(self):
        """Standard output so far, one bytes object per line without its newline."""
        return [line.rstrip(b"\n") for line in list(self.stdout_lines)]

    def wait_lines(self, count):
        wait_for(lambda: len(self.stdout_lines) >= count, "%d lines on standard output" % count)
        return self.lines()

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        code = self.process.wait(timeout=DEADLINE)
        for reader in self._readers:
            reader.join(timeout=DEADLINE)
        return code

    def wait_exit(self):
        code = self.process.wait(timeout=DEADLINE)
        for reader in self._readers:
            reader.join(timeout=DEADLINE)
        return code

    def db(self, name="lumaro.sqlite"):
        return sqlite3.connect(os.path.join(self.folder, name))

    def _release(self):
        """Ends the process if it still runs and closes what was opened for it; the folder stays."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join(timeout=DEADLINE)
        if self.process.stdout:
            self.process.stdout.close()
        self.process.stderr.close()
        if self._unread is not None:
            os.close(self._unread)
            self._unread = None

    def close(self):
        self._release()
        if self.own_folder:
            self.own_folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_device(port, *args):
    result = subprocess.run([DEVICE, "--port", str(port)] + list(args), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=DEADLINE * 4)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


class RawDevice:
    """A device speaking bytes: connects, checks the greeting, sends frames and reads what comes back."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.port = self.sock.getsockname()[1]
        greeting = self.recv_exact(17)
        if greeting != GREETING:
            raise AssertionError("wrong greeting " + greeting.hex())

    def recv_exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise AssertionError("connection closed after %d of %d bytes" % (len(data), count))
            data += chunk
        return data

    def exchange(self, frame):
        """Sends a frame; answers the reply frames (magic, text) and the 16-byte block that follow it."""
        self.sock.sendall(frame)
        replies = []
        while True:
            head = self.recv_exact(8)
            if not head.startswith(b"RTLOG"):
                return replies, head + self.recv_exact(8)
            (length,) = struct.unpack("<I", self.recv_exact(4))
            body = self.recv_exact(length)
            text = body[:-1] if head == b"RTLOG001" else body[4:-1]
            replies.append((head.decode(), text))

    def close(self):
        self.sock.close()

    def __del__(self):
        self.sock.close()


def glog_record(enroll, device_id=3, verify=1, inout=0, date=(2015, 3, 1, 12, 30, 42), port=5005,
                address=(10, 0, 0, 8), serial=b"LMR-0001"):
    year, month, day, hour, minute, second = date
    head = bytes([1, (verify & 0x3F) | (inout & 3) << 6, 0, second])
    record = head + struct.pack("<IHHHHI", enroll, year | month << 12, day | hour << 5 | minute << 10,
                                device_id, port, address[0] << 24 | address[1] << 16 | address[2] << 8 | address[3])
    return record + serial.ljust(32, b"\0")


def glog_frame(records, mode=1):
    body = b"".join(records)
    return b"\x33\x99" + bytes(6) + struct.pack("<IHH", len(body), mode, 0) + body


def rtlog_frame(magic, body):
    return magic + struct.pack("<I", len(body)) + body


def text_message(entries, log_count=None):
    count = len(entries) if log_count is None else log_count
    body = b'{"log_count":%d,"log_data_type_code":"QZ_LOG_JX_003","log_datas":[' % count + b",".join(entries) + b"]}"
    return rtlog_frame(b"RTLOG001", body)


def image_message(text, image=None, door=False):
    body = struct.pack("<I", len(text) + 1) + text + b"\0"
    if image is not None:
        body += struct.pack("<I", len(image)) + image
    return rtlog_frame(b"RTLOG003" if door else b"RTLOG002", body)


def acknowledgement(device_id):
    head = bytes([0x55, 0xAA, device_id & 0xFF, 0x40]) + bytes(10)
    return head + struct.pack("<H", sum(head) & 0xFFFF)
