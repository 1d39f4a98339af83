"""The Windows build under Wine, end to end: Lumaro.OCX registered in the real registry with regsvr32,
lumaro-host.exe on the real COM driven by the Linux lumaro-device and by raw sockets, its JSON lines
compared with the Linux host's for the same input, and unregistration.

Run by scripts/test-windows with WINEPREFIX set to a fresh prefix and LUMARO_WIN_BIN naming the bin folder
of one Windows build; LUMARO_BIN names the Linux build's (lumaro-device and the Linux host)."""

import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import unittest

from lumaro_processes import (DEADLINE, ZERO_BLOCK, HostProcess, RawDevice, acknowledgement, free_port, glog_frame,
                              glog_record, image_message, run_device, text_message, wait_for)

WIN_BIN = os.path.abspath(os.environ.get("LUMARO_WIN_BIN", "."))
MODULE = os.path.join(WIN_BIN, "Lumaro.OCX")
WIN_HOST = os.path.join(WIN_BIN, "lumaro-host.exe")
WIN_CONTAINER = os.path.join(WIN_BIN, "lumaro-container.exe")
PROGID = "Lumaro.LumaroCtrl.1"
IDL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "module", "res", "Lumaro.idl")


def idl_identifier(kind, name):
    """The identifier that the module's IDL gives `kind name` (a library or a coclass), as the registry
    writes it: upper case in braces."""
    with open(IDL, encoding="utf-8") as f:
        found = re.search(r"uuid\(([0-9A-Fa-f-]{36})\)[^\]]*\]\s*%s\s+%s\b" % (kind, name), f.read())
    if found is None:
        raise LookupError("%s %s has no uuid in %s" % (kind, name, IDL))
    return "{%s}" % found.group(1).upper()


CLSID = idl_identifier("coclass", "Lumaro")
LIBID = idl_identifier("library", "LumaroLib")
PAGE_CLSID = idl_identifier("coclass", "LumaroPropPage")


def module_bits():
    """32 or 64, from the machine field of the module's PE header."""
    with open(MODULE, "rb") as f:
        head = f.read(4096)
    offset = int.from_bytes(head[0x3C:0x40], "little")
    return 64 if int.from_bytes(head[offset + 4:offset + 6], "little") == 0x8664 else 32


BITS = module_bits()
# A 64-bit program runs under Wine's 64-bit loader itself: through `wine` it would be a child of a 32-bit
# start.exe, which a signal to the process started does not reach. The registry view is the program's.
WINE = os.environ.get("LUMARO_WINE64", "/usr/lib/wine/wine64") if BITS == 64 else "wine"
REG_VIEW = "/reg:%d" % BITS


def wine(*args, timeout=DEADLINE * 4):
    result = subprocess.run([WINE] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timeout, cwd=WIN_BIN)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def reg_query(key):
    return wine("reg", "query", key, "/s", REG_VIEW)


class WineHost(HostProcess):
    """lumaro-host.exe under Wine; its console output ends lines with CR LF."""

    def stderr_text(self):
        return super().stderr_text().replace("\r\n", "\n")

    def lines(self):
        return [line.rstrip(b"\r") for line in super().lines()]


def wine_host(*args, **kwargs):
    return WineHost(*args, program=[WINE, WIN_HOST], **kwargs)


def register():
    code, _ = wine("regsvr32", "/s", MODULE)
    if code != 0:
        raise AssertionError("regsvr32 %s answered %d" % (MODULE, code))


def normalised(lines, device_ports):
    """The lines with what names this run rather than the log: the host's port and each device's port."""
    result = []
    for line in lines:
        fields = json.loads(line.decode("utf-8"))
        fields.pop("port", None)
        if "anClientPort" in fields:
            fields["anClientPort"] = device_ports.index(fields["anClientPort"])
        result.append(fields)
    return result


# Every frame kind, sent by one raw device; answers what came back for each.
FRAMES = [
    glog_frame([glog_record(7, device_id=0x0107)]),
    glog_frame([glog_record(8), glog_record(9, inout=1, date=(2024, 2, 29, 23, 59, 59))], mode=3),
    text_message([b'{"user_id":"1001","verify_mode":"1"}', b'{"b":"Zo\xc3\xab"}']),
    image_message(b"door 1", b"\x00\x0f\xa0"),
    image_message(b"door 2", None, door=True),
    image_message(b"caf\xe9"),
]


def drive(port):
    device = RawDevice(port)
    answers = [device.exchange(frame) for frame in FRAMES]
    device.close()
    return device.port, answers


class RegistrationTest(unittest.TestCase):
    def test_regsvr32_registers_in_the_registry_and_unregistration_leaves_nothing(self):
        register()
        code, out = reg_query("HKCR\\" + PROGID)
        self.assertEqual(code, 0, out)
        self.assertIn(CLSID, out)
        code, out = reg_query("HKCR\\CLSID\\" + CLSID)
        self.assertEqual(code, 0, out)
        self.assertIn("InprocServer32", out)
        self.assertIn("Lumaro.OCX", out)
        self.assertIn("Apartment", out)
        self.assertIn(LIBID, out)
        code, out = reg_query("HKCR\\TypeLib\\" + LIBID)
        self.assertEqual(code, 0, out)
        self.assertIn("Lumaro.OCX", out)
        code, out = reg_query("HKCR\\CLSID\\" + PAGE_CLSID)
        self.assertEqual(code, 0, out)
        self.assertIn("Lumaro.OCX", out)
        code, _ = wine("regsvr32", "/s", "/u", MODULE)
        self.assertEqual(code, 0)
        for key in ["HKCR\\" + PROGID, "HKCR\\CLSID\\" + CLSID, "HKCR\\TypeLib\\" + LIBID,
                    "HKCR\\CLSID\\" + PAGE_CLSID]:
            code, out = reg_query(key)
            self.assertNotEqual(code, 0, key + " is still there:\n" + out)
        register()


class HostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        register()

    def test_every_frame_kind_gives_the_lines_of_the_linux_host(self):
        # A Windows process reads 8-bit text in the system's ANSI code page, 1252 in a fresh English prefix;
        # the Linux host is given the same one.
        with HostProcess("--no-db", "--codepage", "CP1252") as linux, wine_host("--no-db") as windows:
            linux_port, linux_answers = drive(linux.port)
            windows_port, windows_answers = drive(windows.port)
            self.assertEqual(windows_answers, linux_answers)
            self.assertEqual(windows_answers[0], ([], acknowledgement(0x07)))
            count = 8  # 1 + 2 general logs, 2 text entries, 3 texts with or without images
            expected = normalised(linux.wait_lines(count), [linux_port])
            self.assertEqual(normalised(windows.wait_lines(count), [windows_port]), expected)
            self.assertEqual(len(expected), count)

    def test_device_simulator_and_the_replies_of_each_reply_method(self):
        replies = ("--reply-v1", "OK1", "--reply-v2", "OK \"2\"", "--reply-v3", "OK3")
        with wine_host("--no-db", *replies) as host:
            device = RawDevice(host.port)
            self.assertEqual(device.exchange(text_message([b'{"a":1}', b'{"b":2}'])),
                             ([("RTLOG001", b"OK1"), ("RTLOG001", b"OK1")], ZERO_BLOCK))
            self.assertEqual(device.exchange(image_message(b"t", b"\xff")), ([("RTLOG002", b'OK "2"')], ZERO_BLOCK))
            self.assertEqual(device.exchange(image_message(b"t", None, door=True)),
                             ([("RTLOG003", b"OK3")], ZERO_BLOCK))
            code, out, err = run_device(host.port, "glog", "--records", "2")
            self.assertEqual(code, 0, err)
            self.assertIn("every frame answered", out)

    def test_the_63rd_device_is_refused(self):
        with wine_host("--no-db", "--quiet") as host:
            code, out, err = run_device(host.port, "--quiet", "load", "--devices", "63", "--frames", "2")
            self.assertNotEqual(code, 0)
            self.assertIn("devices: 62 greeted, 1 refused, 0 failed", out)
            self.assertIn("frames: 124 answered", out)

    def test_images_go_to_files(self):
        with wine_host("--no-db", "--images", "images") as host:
            device = RawDevice(host.port)
            device.exchange(image_message(b"with image", b"\xff\xd8\xff\xe0jpeg"))
            line = json.loads(host.wait_lines(1)[0].decode("utf-8"))
            name = line["astrImageFile"] if "astrImageFile" in line else None
            files = os.listdir(os.path.join(host.folder, "images"))
            self.assertEqual(len(files), 1, line)
            self.assertTrue(files[0].endswith(".jpg"), files)
            with open(os.path.join(host.folder, "images", files[0]), "rb") as f:
                self.assertEqual(f.read(), b"\xff\xd8\xff\xe0jpeg")
            if name is not None:
                self.assertIn(files[0], name)

    def test_a_store_is_refused_clearly(self):
        # The default SQLite file, and a PostgreSQL server, which only the Linux build serves.
        for args, said in (([], "has no SQLite store"),
                           (["--db", "postgresql://lumaro:s3cret@127.0.0.1/lumaro"], "has no store")):
            with wine_host(*args, wait_listening=False) as host:
                self.assertNotEqual(host.wait_exit(), 0)
                self.assertIn(said, host.stderr_text())
                self.assertIn("--no-db", host.stderr_text())
                self.assertNotIn("s3cret", host.stderr_text())

    def test_about_box_goes_through_the_hosts_presenter(self):
        with wine_host("--about", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 0, host.stderr_text())
            about = b"".join(host.stdout_lines).decode("utf-8", "replace").replace("\r\n", "\n")
            self.assertTrue(about.startswith("About Lumaro Control\n"), about)
            # The icon is no text of the box: its line comes first after the caption.
            self.assertEqual(about.split("\n")[1], "  Lumaro Control, Version 1.0", about)
            self.assertIn("[OK]", about)

    def test_an_about_box_the_system_cannot_open_is_a_failure(self):
        # A prefix of its own whose desktop has no display driver (none named, no display to open): Wine
        # makes no window there, so the box never opens. The host must not call that a success.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        with tempfile.TemporaryDirectory(prefix="lumaro-nodisplay-") as prefix:
            env["WINEPREFIX"] = prefix
            try:
                subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=DEADLINE * 10, check=True)
                subprocess.run([WINE, "regsvr32", "/s", MODULE], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=DEADLINE * 4, check=True, cwd=WIN_BIN)
                result = subprocess.run([WINE, WIN_HOST, "--about"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, timeout=DEADLINE * 4, cwd=WIN_BIN)
            finally:
                subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=DEADLINE)
                subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=DEADLINE)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"the About box could not be shown", result.stderr)

    def test_ctrl_c_stops_with_the_summary(self):
        with wine_host("--no-db") as host:
            code, _, err = run_device(host.port, "glog", "--records", "1")
            self.assertEqual(code, 0, err)
            host.wait_lines(1)
            host.stop(signal.SIGINT)
            wait_for(lambda: "received 1 general log" in host.stderr_text(), "the summary")



class ContainerTest(unittest.TestCase):
    def test_the_example_container_prints_the_events(self):
        register()
        port = free_port()
        # The container runs until it is ended; besides the logs' events it prints the connection events.
        container = subprocess.Popen([WINE, WIN_CONTAINER, str(port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=WIN_BIN)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(iter(container.stdout.readline, b"")))
        reader.daemon = True
        reader.start()
        try:
            wait_for(lambda: lines or container.poll() is not None, "the container to listen")
            self.assertTrue(lines, "the container ended without listening")
            self.assertEqual(lines[0].rstrip(b"\r\n"), b"listening on port %d" % port)
            for enroll in ("1001", "1002"):
                code, _, err = run_device(port, "glog", "--records", "1", "--enroll", enroll)
                self.assertEqual(code, 0, err)

            def log_events():
                texts = [line.rstrip(b"\r\n").decode("utf-8", "replace") for line in list(lines)[1:]]
                return [t for t in texts if t.startswith("OnReceiveGLog")]

            wait_for(lambda: len(log_events()) >= 4, "four events of the logs")
            events = log_events()
            self.assertEqual([e.split("(")[0] for e in events], ["OnReceiveGLogData", "OnReceiveGLogDataExtend"] * 2)
            self.assertIn("anSEnrollNumber=1001", events[1])
            self.assertIn("anSEnrollNumber=1002", events[3])
        finally:
            if container.poll() is None:
                container.kill()
                container.wait()
            container.stdout.close()
            container.stderr.close()


if __name__ == "__main__":
    unittest.main()
