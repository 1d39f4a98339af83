"""lumaro-host end to end: each event kind with its exact line, the replies, images, the database and the
host's life from listening to SIGTERM."""

import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request
import zlib

from lumaro_processes import (BIN, DEADLINE, ZERO_BLOCK, HostProcess, RawDevice, acknowledgement, free_port,
                              free_port_range, glog_frame, glog_record, image_message, run_device, text_message,
                              wait_for)

GLOG_EXTEND = (b'{"event":"OnReceiveGLogDataExtend","astrRootIP":"127.0.0.1","astrDeviceIP":"10.0.0.8",'
               b'"anDevicePort":5005,"anDeviceID":3,"anSEnrollNumber":%d,"anVerifyMode":1,"anInOutMode":0,'
               b'"anLogDate":"2015-03-01T12:30:42","astrSerialNo":"LMR-0001","port":%d}')
GLOG_DATA = (b'{"event":"OnReceiveGLogData","astrDeviceIP":"127.0.0.1","anDevicePort":5005,"anDeviceID":3,'
             b'"anSEnrollNumber":%d,"anVerifyMode":1,"anInOutMode":0,"anLogDate":"2015-03-01T12:30:42",'
             b'"astrSerialNo":"LMR-0001","port":%d}')
DEVICE_GLOG_ARGS = ["glog", "--records", "2", "--device-id", "3", "--address", "10.0.0.8", "--device-port", "5005",
                    "--serial", "LMR-0001", "--date", "2015-03-01T12:30:42", "--enroll", "1001,1002"]


def png_chunks(png):
    offset = 8
    while offset < len(png):
        (length,) = struct.unpack(">I", png[offset:offset + 4])
        yield png[offset + 4:offset + 8], png[offset + 8:offset + 8 + length]
        offset += 12 + length


class EventsTest(unittest.TestCase):
    def test_general_log_is_one_line_of_the_extended_form(self):
        with HostProcess("--no-db") as host:
            code, out, err = run_device(host.port, *DEVICE_GLOG_ARGS)
            self.assertEqual(code, 0, err)
            self.assertEqual(host.wait_lines(2),
                             [GLOG_EXTEND % (1001, host.port), GLOG_EXTEND % (1002, host.port)])

    def test_all_events_writes_both_forms_in_order(self):
        with HostProcess("--no-db", "--all-events") as host:
            code, _, err = run_device(host.port, *DEVICE_GLOG_ARGS)
            self.assertEqual(code, 0, err)
            # Every event is written, the device's connection and its end among them; the logs in order.
            def logs():
                return [line for line in host.lines() if b'"event":"OnDevice' not in line]
            wait_for(lambda: len(logs()) >= 4, "4 log lines on standard output")
            self.assertEqual(logs(), [GLOG_DATA % (1001, host.port), GLOG_EXTEND % (1001, host.port),
                                      GLOG_DATA % (1002, host.port), GLOG_EXTEND % (1002, host.port)])
            self.assertIn(b'"event":"OnDeviceConnected"', host.lines()[0])

    def test_binary_frame_is_acknowledged_after_its_logs(self):
        with HostProcess("--no-db") as host:
            device = RawDevice(host.port)
            replies, block = device.exchange(glog_frame([glog_record(7, device_id=0x0107)]))
            self.assertEqual((replies, block), ([], acknowledgement(0x07)))
            replies, block = device.exchange(glog_frame([glog_record(8)], mode=3))
            self.assertEqual((replies, block), ([], ZERO_BLOCK))
            self.assertEqual(len(host.wait_lines(2)), 2)

    def test_text_log_entries_are_one_line_each(self):
        with HostProcess("--no-db") as host:
            device = RawDevice(host.port)
            replies, block = device.exchange(text_message([b'{"user_id":"1"}', b'{"user_id":"2","n":{"x":1}}']))
            self.assertEqual((replies, block), ([], ZERO_BLOCK))
            prefix = b'{"event":"OnReceiveGLogText","astrClientIP":"127.0.0.1","anClientPort":%d,' % device.port
            suffix = b',"port":%d}' % host.port
            self.assertEqual(host.wait_lines(3), [
                prefix + b'"astrLogText":"{\\"user_id\\":\\"1\\"}"' + suffix,
                prefix + b'"astrLogText":"{\\"user_id\\":\\"2\\",\\"n\\":{\\"x\\":1}}"' + suffix,
                prefix + b'"astrLogText":"{\\"x\\":1}"' + suffix,
            ])

    def test_text_and_image_and_door_open(self):
        with HostProcess("--no-db") as host:
            device = RawDevice(host.port)
            self.assertEqual(device.exchange(image_message(b"door 1", b"\x00\x0f\xa0"))[1], ZERO_BLOCK)
            self.assertEqual(device.exchange(image_message(b"door 2", None, door=True))[1], ZERO_BLOCK)
            fields = b'"astrClientIP":"127.0.0.1","anClientPort":%d' % device.port
            self.assertEqual(host.wait_lines(2), [
                b'{"event":"OnReceiveGLogTextAndImage",' + fields +
                b',"astrLogText":"door 1","astrLogImage":"000FA0","port":%d}' % host.port,
                b'{"event":"OnReceiveGLogTextOnDoorOpen",' + fields +
                b',"astrLogText":"door 2","astrLogImage":"","port":%d}' % host.port,
            ])

    def test_bytes_that_are_not_utf8_still_give_valid_json(self):
        with HostProcess("--no-db") as host:
            device = RawDevice(host.port)
            device.exchange(image_message(b"caf\xe9"))
            line = host.wait_lines(1)[0]
            self.assertEqual(json.loads(line.decode("utf-8"))["astrLogText"], "caf\ufffd")

    def test_codepage_converts_device_texts(self):
        with HostProcess("--no-db", "--codepage", "GBK") as host:
            device = RawDevice(host.port)
            device.exchange(image_message(b"\xd6\xd0\xce\xc4"))  # two Chinese characters in GBK
            line = host.wait_lines(1)[0]
            self.assertEqual(json.loads(line.decode("utf-8"))["astrLogText"], "\u4e2d\u6587")


class RepliesTest(unittest.TestCase):
    def test_each_kind_is_answered_with_its_reply_before_the_block(self):
        with HostProcess("--no-db", "--reply-v1", "OK1", "--reply-v2", "OK \"2\"", "--reply-v3", "OK3") as host:
            device = RawDevice(host.port)
            self.assertEqual(device.exchange(text_message([b'{"a":1}', b'{"b":2}'])),
                             ([("RTLOG001", b"OK1"), ("RTLOG001", b"OK1")], ZERO_BLOCK))
            self.assertEqual(device.exchange(image_message(b"t", b"\xff")),
                             ([("RTLOG002", b'OK "2"')], ZERO_BLOCK))
            self.assertEqual(device.exchange(image_message(b"t", None, door=True)),
                             ([("RTLOG003", b"OK3")], ZERO_BLOCK))
            # Binary frames get no reply, only their acknowledgement.
            self.assertEqual(device.exchange(glog_frame([glog_record(1)])), ([], acknowledgement(3)))

    def test_device_command_prints_the_replies(self):
        with HostProcess("--no-db", "--reply-v1", "accepted", "--reply-v3", "opened") as host:
            code, out, err = run_device(host.port, "text", "--entries", "1")
            self.assertEqual(code, 0, err)
            self.assertIn("reply RTLOG001: accepted\nblock: " + " ".join(["00"] * 16), out)
            code, out, err = run_device(host.port, "image", "--door", "--text", "d")
            self.assertEqual(code, 0, err)
            self.assertIn("reply RTLOG003: opened", out)


class ImagesTest(unittest.TestCase):
    def test_images_go_to_files_named_in_the_line(self):
        with HostProcess("--no-db", "--images", "images") as host:
            device = RawDevice(host.port)
            images = [b"\xff\xd8\xff\xe0jpeg", b"\x89PNG\r\n\x1a\nrest", b"GIF89a"]
            for image in images:
                device.exchange(image_message(b"t", image))
            device.exchange(image_message(b"no image", None, door=True))
            lines = [json.loads(line) for line in host.wait_lines(4)]
            for line, image, extension in zip(lines, images, [".jpg", ".png", ".bin"]):
                self.assertNotIn("astrLogImage", line)
                path = os.path.join(host.folder, line["image_file"])
                self.assertEqual(os.path.splitext(path)[1], extension)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), image)
            self.assertEqual(lines[3]["astrLogImage"], "")
            self.assertNotIn("image_file", lines[3])

    def test_device_sends_an_image_file(self):
        with HostProcess("--no-db", "--images", "images") as host:
            path = os.path.join(host.folder, "photo.jpg")
            with open(path, "wb") as f:
                f.write(b"\xff\xd8\xff" + bytes(range(256)) * 100)
            code, _, err = run_device(host.port, "image", "--text", "with photo", "--image", path)
            self.assertEqual(code, 0, err)
            line = json.loads(host.wait_lines(1)[0])
            with open(os.path.join(host.folder, line["image_file"]), "rb") as f, open(path, "rb") as g:
                self.assertEqual(f.read(), g.read())


class DatabaseTest(unittest.TestCase):
    """Run once with SQLite here and once with PostgreSQL (store_e2e_test), through these two hooks."""

    def start_host(self, *args, **kwargs):
        return HostProcess(*args, **kwargs)

    def open_db(self, host):
        return host.db()

    def test_logs_are_stored_once_with_both_times(self):
        with self.start_host() as host:
            for _ in range(2):
                code, _, err = run_device(host.port, *DEVICE_GLOG_ARGS)
                self.assertEqual(code, 0, err)
            lines = [json.loads(line) for line in host.wait_lines(4)]
            self.assertEqual([line.get("duplicate", False) for line in lines], [False, False, True, True])
            with self.open_db(host) as db:
                rows = db.execute("SELECT enroll_number, log_date, received_utc, root_ip, device_ip, device_port,"
                                  " device_id, verify_mode, inout_mode, serial_no FROM glog ORDER BY id").fetchall()
            self.assertEqual([row[0] for row in rows], [1001, 1002])
            for row in rows:
                self.assertEqual(row[1], "2015-03-01T12:30:42")
                self.assertRegex(row[2], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
                self.assertEqual(row[3:], ("127.0.0.1", "10.0.0.8", 5005, 3, 1, 0, "LMR-0001"))

    def test_acknowledgement_follows_the_commit(self):
        with self.start_host() as host:
            device = RawDevice(host.port)
            for count in range(1, 4):
                self.assertEqual(device.exchange(glog_frame([glog_record(count)]))[1], acknowledgement(3))
                # Read at once, from another connection: the row is there before the device heard back.
                with self.open_db(host) as db:
                    self.assertEqual(db.execute("SELECT count(*) FROM glog").fetchone()[0], count)
                self.assertEqual(device.exchange(text_message([b'{"n":%d}' % count]))[1], ZERO_BLOCK)
                with self.open_db(host) as db:
                    self.assertEqual(db.execute("SELECT count(*) FROM text_log").fetchone()[0], count)

    def test_text_logs_round_trip_quotes_and_non_ascii(self):
        entry = '{"name":"Zo\u00eb \\"q\\" \u4e2d\u6587","s":"\'; DROP TABLE glog; --"}'.encode("utf-8")
        with self.start_host("--images", "images") as host:
            device = RawDevice(host.port)
            for _ in range(2):
                device.exchange(text_message([entry]))
                device.exchange(image_message(entry, b"\xff\xd8\xff\x01", door=True))
            lines = [json.loads(line) for line in host.wait_lines(4)]
            self.assertEqual([line["astrLogText"] for line in lines], [entry.decode("utf-8")] * 4)
            self.assertEqual([line.get("duplicate", False) for line in lines], [False, False, True, True])
            self.assertEqual(lines[1]["image_file"], lines[3]["image_file"])
            with self.open_db(host) as db:
                rows = db.execute("SELECT kind, log_text, image, image_file, client_port FROM text_log"
                                  " ORDER BY id").fetchall()
                self.assertEqual(db.execute("SELECT count(*) FROM glog").fetchone()[0], 0)
            # With --images the image is in its file only; the row names the file.
            self.assertEqual([(r[0], r[1], r[2]) for r in rows],
                             [("text", entry.decode("utf-8"), None), ("door_open", entry.decode("utf-8"), None)])
            self.assertEqual(rows[1][3], lines[1]["image_file"])
            with open(os.path.join(host.folder, rows[1][3]), "rb") as f:
                self.assertEqual(f.read(), b"\xff\xd8\xff\x01")
            self.assertEqual(rows[0][4], device.port)

    def test_database_is_in_wal_mode_and_no_db_writes_none(self):
        with HostProcess() as host:
            run_device(host.port, "glog")
            host.wait_lines(1)
            with host.db() as db:
                self.assertEqual(db.execute("PRAGMA journal_mode").fetchone()[0], "wal")
        with HostProcess("--no-db") as host:
            run_device(host.port, "glog")
            host.wait_lines(1)
            self.assertEqual(host.stop(), 0)
            self.assertFalse(os.path.exists(os.path.join(host.folder, "lumaro.sqlite")))


class OutputTest(unittest.TestCase):
    """Standard output never holds up the store: with a database a stuck or closed reader costs lines only;
    without one the line is the store and goes out before the acknowledgement."""

    IMAGE = bytes(range(256)) * 800  # 200 KiB: a line of 400 KiB, more than a pipe holds

    def assert_closed_without_answer(self, device):
        device.sock.settimeout(DEADLINE)
        try:
            self.assertEqual(device.sock.recv(16), b"", "the log was acknowledged")
        except ConnectionResetError:
            pass

    def test_a_reader_that_never_reads_costs_lines_not_acknowledgements(self):
        with HostProcess(stdout="unread") as host:
            device = RawDevice(host.port)
            count = 40  # 16 MiB of lines: the queue holds 8
            for i in range(count):
                _, block = device.exchange(image_message(b"log %d" % i, self.IMAGE))
                self.assertEqual(block, ZERO_BLOCK)
            wait_for(lambda: "standard output is not being read" in host.stderr_text(), "the drop to be said")
            self.assertEqual(host.stop(signal.SIGTERM), 0)
            err = host.stderr_text()
            self.assertEqual(err.count("standard output is not being read"), 1, err)
            self.assertRegex(err, r"received 0 general logs, 0 text logs, 40 text-and-image logs, .*, "
                                  r"\d+ lines not written to standard output")
            self.assertEqual(host.db().execute("SELECT count(*) FROM text_log").fetchone()[0], count)

    def test_without_database_a_stuck_reader_holds_the_acknowledgement_and_a_signal_still_stops(self):
        with HostProcess("--no-db", stdout="unread") as host:
            device = RawDevice(host.port)
            device.sock.sendall(image_message(b"held", self.IMAGE))
            device.sock.settimeout(2)
            with self.assertRaises(TimeoutError):
                device.sock.recv(16)
            self.assertEqual(host.stop(signal.SIGTERM), 0)
            self.assert_closed_without_answer(device)
            self.assertIn("1 line not written to standard output", host.stderr_text())

    def test_a_closed_output_with_a_database_keeps_storing(self):
        with HostProcess(stdout="closed") as host:
            code, _, err = run_device(host.port, *DEVICE_GLOG_ARGS)
            self.assertEqual(code, 0, err)
            self.assertEqual(host.stop(signal.SIGTERM), 0)
            err = host.stderr_text()
            self.assertEqual(err.count("cannot write to standard output"), 1, err)
            self.assertIn("received 2 general logs", err)
            self.assertIn("2 lines not written to standard output", err)
            self.assertEqual(host.db().execute("SELECT count(*) FROM glog").fetchone()[0], 2)

    def test_a_closed_output_without_a_database_stops_the_host_before_the_acknowledgement(self):
        with HostProcess("--no-db", stdout="closed") as host:
            device = RawDevice(host.port)
            device.sock.sendall(glog_frame([glog_record(1)]))
            self.assert_closed_without_answer(device)
            self.assertEqual(host.wait_exit(), 1)
            self.assertIn("cannot store a log, stopping: cannot write to standard output", host.stderr_text())


class PortsTest(unittest.TestCase):
    """Several controls in one host, one per port, each with its own 62 devices."""

    def test_each_port_has_its_own_control_and_lines_say_which_port(self):
        first = free_port_range(2)
        other = free_port()
        with HostProcess("--port", "%d-%d" % (first, first + 1), "--port", str(other), port=first,
                         wait_ports=[first, first + 1, other]) as host:
            ports = [first, first + 1, other]
            for enroll, port in enumerate(ports):
                code, _, err = run_device(port, "glog", "--enroll", str(enroll))
                self.assertEqual(code, 0, err)
            device = RawDevice(other)
            device.exchange(text_message([b'{"a":1}']))
            lines = [json.loads(line) for line in host.wait_lines(4)]
            self.assertEqual([(line["event"], line["port"]) for line in lines],
                             [("OnReceiveGLogDataExtend", port) for port in ports] + [("OnReceiveGLogText", other)])
            self.assertEqual(host.stop(), 0)
            rows = host.db().execute("SELECT listen_port FROM glog UNION ALL SELECT listen_port FROM text_log")
            self.assertEqual(sorted(row[0] for row in rows), sorted(ports + [other]))
            err = host.stderr_text()
            self.assertIn("lumaro-host: received 3 general logs, 1 text log, 0 text-and-image logs, "
                          "0 door-open logs (0 duplicates)", err)
            for port, text in ((first, "1 general log, 0 text logs"), (first + 1, "1 general log, 0 text logs"),
                               (other, "1 general log, 1 text log")):
                self.assertIn("lumaro-host: port %d: %s" % (port, text), err)

    def test_every_port_serves_62_devices_at_once(self):
        first = free_port_range(2)
        with HostProcess("--no-db", "--port", str(first), "--port", str(first + 1), port=first,
                         wait_ports=[first, first + 1]) as host:
            results = {}

            def load(port):
                results[port] = run_device(port, "--quiet", "load", "--devices", "62", "--frames", "2")

            loaders = [threading.Thread(target=load, args=(port,)) for port in (first, first + 1)]
            for loader in loaders:
                loader.start()
            for loader in loaders:
                loader.join()
            for port in (first, first + 1):
                code, out, err = results[port]
                self.assertEqual(code, 0, err)
                self.assertIn("devices: 62 greeted, 0 refused, 0 failed", out)

    def test_loads_at_once_on_two_ports_with_their_own_dates_are_logs_of_their_own(self):
        first = free_port_range(2)
        with HostProcess("--port", "%d-%d" % (first, first + 1), port=first, wait_ports=[first, first + 1]) as host:
            results = {}

            def load(port, date):
                results[port] = run_device(port, "--quiet", "load", "--devices", "2", "--frames", "2", "--records",
                                           "2", "--date", date)

            loaders = [threading.Thread(target=load, args=(first, "2016-05-01T08:00:00")),
                       threading.Thread(target=load, args=(first + 1, "2016-06-01T08:00:00"))]
            for loader in loaders:
                loader.start()
            for loader in loaders:
                loader.join()
            for code, _, err in results.values():
                self.assertEqual(code, 0, err)
            self.assertEqual(host.stop(), 0)
            rows = host.db().execute("SELECT listen_port, min(log_date), max(log_date), count(*) FROM glog"
                                     " GROUP BY listen_port ORDER BY listen_port").fetchall()
            self.assertEqual(rows, [(first, "2016-05-01T08:00:00", "2016-05-01T08:00:03", 8),
                                    (first + 1, "2016-06-01T08:00:00", "2016-06-01T08:00:03", 8)])
            self.assertIn("(0 duplicates)", host.stderr_text())

    def test_a_port_that_cannot_be_opened_stops_the_start_and_is_named(self):
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", 0))
            holder.listen()
            taken = holder.getsockname()[1]
            port = free_port()
            with HostProcess("--no-db", "--port", str(port), "--port", str(taken), port=port,
                             wait_listening=False) as host:
                self.assertEqual(host.wait_exit(), 1)
                self.assertIn("cannot listen on port %d" % taken, host.stderr_text())
                self.assertIn("listening on port %d" % port, host.stderr_text())


CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


def chromium(folder, *args):
    """Headless Chromium with a profile of its own in folder, nothing fetched but what is asked."""
    command = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(folder, "profile")]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # the sandbox refuses to run as root
    result = subprocess.run(command + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=DEADLINE * 4)
    return result.returncode, result.stdout.decode("utf-8", "replace")


class StatusTest(unittest.TestCase):
    """--http: /devices, /metrics and the status page, seen by a client and by a browser."""

    def start(self, *args):
        host = HostProcess("--http", "127.0.0.1:0", *args)
        found = re.search(r"serving the status on (http://127\.0\.0\.1:\d+/)", host.stderr_text())
        self.assertTrue(found, host.stderr_text())
        return host, found.group(1)

    @staticmethod
    def get(url):
        with urllib.request.urlopen(url, timeout=DEADLINE) as response:
            return response.headers.get("Content-Type"), response.read().decode("utf-8")

    def test_devices_and_metrics_show_what_came(self):
        host, url = self.start()
        with host:
            device = RawDevice(host.port)
            device.exchange(glog_frame([glog_record(1, serial=b"LMR-HTTP-1"), glog_record(1, serial=b"LMR-HTTP-1")]))
            texter = RawDevice(host.port)
            texter.exchange(text_message([b'{"a":1}']))
            kind, body = self.get(url + "devices")
            self.assertEqual(kind, "application/json")
            devices = json.loads(body)
            by_serial = {entry["serial_no"]: entry for entry in devices}
            self.assertEqual(by_serial["LMR-HTTP-1"]["logs"], 2)
            self.assertEqual(by_serial["LMR-HTTP-1"]["address"], "127.0.0.1")
            self.assertEqual(by_serial["LMR-HTTP-1"]["listen_port"], host.port)
            self.assertRegex(by_serial["LMR-HTTP-1"]["last_log"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            texts = [entry for entry in devices if entry["port"] == texter.port]
            self.assertEqual([(entry["logs"], entry["serial_no"]) for entry in texts], [(1, None)])
            # A general log names no port: it counts for the newest connection from its address then.
            self.assertEqual(by_serial["LMR-HTTP-1"]["port"], device.port)
            self.assertEqual(len(devices), 2)
            for entry in devices:
                self.assertRegex(entry["connected_since"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

            kind, metrics = self.get(url + "metrics")
            self.assertTrue(kind.startswith("text/plain; version=0.0.4"), kind)
            port = 'port="%d"' % host.port
            for sample in ('lumaro_logs_total{%s,kind="general"} 2' % port,
                           'lumaro_logs_total{%s,kind="text"} 1' % port,
                           'lumaro_duplicates_total{%s} 1' % port,
                           'lumaro_commit_seconds_bucket{le="+Inf"} 3',
                           'lumaro_commit_seconds_count 3',
                           'lumaro_connections_total{%s} 2' % port,
                           'lumaro_connections{%s} 2' % port,
                           '# TYPE lumaro_commit_seconds histogram'):
                self.assertIn(sample + "\n", metrics)
            texter.close()
            wait_for(lambda: 'lumaro_disconnections_total{%s,reason="closed_by_device"} 1\n' % port in
                     self.get(url + "metrics")[1], "the closed connection in the metrics")
            self.assertEqual([entry["port"] for entry in json.loads(self.get(url + "devices")[1])], [device.port])
            self.assertEqual(host.stop(), 0)

    def test_a_general_log_counts_for_the_connection_it_came_on(self):
        host, url = self.start()
        with host:
            first = RawDevice(host.port)
            time.sleep(0.02)  # the second connection is the newer one from this address
            second = RawDevice(host.port)
            second.exchange(text_message([b'{"b":1}']))
            first.exchange(glog_frame([glog_record(7, serial=b"LMR-OWN-1")]))
            by_port = {entry["port"]: entry for entry in json.loads(self.get(url + "devices")[1])}
            self.assertEqual((by_port[first.port]["logs"], by_port[first.port]["serial_no"]), (1, "LMR-OWN-1"))
            self.assertEqual((by_port[second.port]["logs"], by_port[second.port]["serial_no"]), (1, None))
            self.assertEqual(host.stop(), 0)

    def test_an_http_address_in_use_stops_the_start(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            taken = holder.getsockname()[1]
            with HostProcess("--no-db", "--http", "127.0.0.1:%d" % taken, wait_listening=False) as host:
                self.assertEqual(host.wait_exit(), 1)
                self.assertIn("--http: cannot listen on 127.0.0.1:%d" % taken, host.stderr_text())
                self.assertNotIn("listening on port", host.stderr_text())

    @unittest.skipUnless(CHROMIUM, "chromium is not installed (scripts/bootstrap installs it)")
    def test_the_status_page_shows_the_devices_in_a_browser(self):
        host, url = self.start("--no-db")
        with host, tempfile.TemporaryDirectory(prefix="lumaro-chromium-") as folder:
            device = RawDevice(host.port)
            device.exchange(glog_frame([glog_record(5, serial=b"LMR-<PAGE>")]))
            code, dom = chromium(folder, "--dump-dom", url)
            self.assertEqual(code, 0)
            self.assertIn("<title>Lumaro host</title>", dom)
            self.assertIn('<meta http-equiv="refresh" content="5">', dom)
            self.assertIn("1 general log, 0 text logs", dom)
            self.assertRegex(dom, r"<td>127\.0\.0\.1</td>.*<td>LMR-&lt;PAGE&gt;</td>")
            self.assertNotRegex(dom, r'(src|href)="https?:', "the page needs nothing from elsewhere")
            screenshot = os.environ.get("LUMARO_SCREENSHOT") or os.path.join(folder, "status.png")
            code, _ = chromium(folder, "--screenshot=" + screenshot, "--window-size=1100,500", url)
            self.assertEqual(code, 0)
            with open(screenshot, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"


class ConnectionsTest(unittest.TestCase):
    """The control's connection events: a line each on standard error, a JSON line with --all-events, counts."""

    def test_each_connection_event_is_a_line_a_json_line_and_counted(self):
        with HostProcess("--no-db", "--all-events") as host:
            device = RawDevice(host.port)
            said = "lumaro-host: port %d: 127.0.0.1:%d " % (host.port, device.port)
            wait_for(lambda: said + "connected" in host.stderr_text(), "the connection to be said")
            device.sock.sendall(b"junk!" + glog_frame([glog_record(1)]))
            self.assertEqual(device.recv_exact(16), acknowledgement(3))
            wait_for(lambda: said + "dropped 5 bytes: junk" in host.stderr_text(), "the drop to be said")
            device.close()
            wait_for(lambda: said + "disconnected: closed by the device" in host.stderr_text(), "the close")
            err = host.stderr_text()
            self.assertRegex(err, r"(?m)^%s %sconnected$" % (STAMP, re.escape(said)))
            events = [json.loads(line) for line in host.lines()]
            reports = [(e["event"], e.get("anReason"), e.get("anBytes")) for e in events
                       if e["event"].startswith(("OnDevice", "OnFrame"))]
            self.assertEqual(reports, [("OnDeviceConnected", None, None), ("OnFrameDropped", 1, 5),
                                       ("OnDeviceDisconnected", 1, None)])
            self.assertTrue(all(e["port"] == host.port and e["anClientPort"] == device.port for e in events
                                if e["event"].startswith(("OnDevice", "OnFrame"))))
            self.assertEqual(host.stop(), 0)
            self.assertIn("lumaro-host: connections: 1 accepted, 0 refused, 1 closed (1 closed by the device), "
                          "1 drop of 5 bytes", host.stderr_text())

    def test_the_63rd_device_is_refused_and_quiet_keeps_only_the_warning(self):
        with HostProcess("--no-db", "--quiet") as host:
            devices = [RawDevice(host.port) for _ in range(62)]
            # The port is known before connecting: the refusal may reset the connection before connect returns.
            extra = socket.socket()
            extra.settimeout(DEADLINE)
            extra.bind(("127.0.0.1", 0))
            extra_port = extra.getsockname()[1]
            try:
                extra.connect(("127.0.0.1", host.port))
                self.assertEqual(extra.recv(17), b"", "the 63rd device was greeted")
            except ConnectionResetError:
                pass
            extra.close()
            refused = "lumaro-host: port %d: 127.0.0.1:%d refused: every connection is in use" % (host.port,
                                                                                                  extra_port)
            wait_for(lambda: refused in host.stderr_text(), "the refusal to be said")
            self.assertNotIn(" connected\n", host.stderr_text())
            for device in devices:
                device.close()
            self.assertEqual(host.stop(), 0)
            self.assertIn("lumaro-host: connections: 62 accepted, 1 refused", host.stderr_text())


class LifecycleTest(unittest.TestCase):
    def test_port_in_use_is_a_clear_error(self):
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", 0))
            holder.listen()
            port = holder.getsockname()[1]
            with HostProcess("--no-db", port=port, wait_listening=False) as host:
                self.assertEqual(host.wait_exit(), 1)
                self.assertIn("port %d" % port, host.stderr_text())
                self.assertIn("in use", host.stderr_text())

    def test_sigterm_with_devices_connected_closes_and_summarises(self):
        with HostProcess() as host:
            devices = [RawDevice(host.port) for _ in range(3)]
            devices[0].exchange(glog_frame([glog_record(1), glog_record(2)]))
            devices[1].exchange(text_message([b'{"a":1}']))
            devices[2].exchange(image_message(b"t", b"\x01"))
            devices[2].exchange(image_message(b"d", None, door=True))
            self.assertEqual(host.stop(signal.SIGTERM), 0)
            self.assertIn("lumaro-host: received 2 general logs, 1 text log, 1 text-and-image log, "
                          "1 door-open log (0 duplicates)", host.stderr_text())
            # The connections the stop closed are said and counted before the control goes.
            self.assertEqual(host.stderr_text().count(" disconnected: network closed by the host\n"), 3)
            self.assertIn("lumaro-host: connections: 3 accepted, 0 refused, 3 closed (3 network closed by the host)",
                          host.stderr_text())
            for device in devices:
                device.sock.settimeout(30)
                try:
                    self.assertEqual(device.sock.recv(1), b"")
                except ConnectionResetError:
                    pass

    def test_sigint_stops_as_well(self):
        with HostProcess("--no-db") as host:
            self.assertEqual(host.stop(signal.SIGINT), 0)
            self.assertIn("lumaro-host: received 0 general logs", host.stderr_text())

    def test_more_devices_than_the_host_serves_are_refused(self):
        with HostProcess("--no-db") as host:
            code, out, err = run_device(host.port, "--quiet", "load", "--devices", "63", "--frames", "2")
            self.assertNotEqual(code, 0)
            self.assertIn("devices: 62 greeted, 1 refused, 0 failed", out)
            self.assertIn("frames: 124 answered", out)
            self.assertIn("1 of 63 devices refused", err)

    def test_about_box_and_snapshot(self):
        with HostProcess("--about", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 0, host.stderr_text())
            about = b"".join(host.stdout_lines).decode()
            self.assertTrue(about.startswith("About Lumaro Control\n"), about)
            self.assertIn("[OK]", about)
        with HostProcess("--snapshot", "control.png", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 0, host.stderr_text())
            with open(os.path.join(host.folder, "control.png"), "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", png[16:24]), (32, 32))  # the IHDR's width and height
            pixels = zlib.decompress(b"".join(chunk for kind, chunk in png_chunks(png) if kind == b"IDAT"))
            self.assertGreater(len(set(pixels)), 2, "the picture is all one colour")

    def test_module_is_registered_on_first_use_and_module_names_another(self):
        with HostProcess("--no-db") as host:
            self.assertTrue(os.path.exists(os.path.join(host.folder, "registry")))
            self.assertEqual(host.stop(), 0)
            # Registered now: the next start creates the control at once, from the same module.
            again = HostProcess("--no-db", folder=host.folder)
            self.assertEqual(again.stop(), 0)
            self.assertNotIn("registered module", again.stderr_text())
            copy = os.path.join(host.folder, "copy", "Lumaro.OCX")
            os.makedirs(os.path.dirname(copy))
            shutil.copy(os.path.join(BIN, "Lumaro.OCX"), copy)
            other = HostProcess("--no-db", "--module", copy, folder=host.folder)
            code, _, err = run_device(other.port, "glog")
            self.assertEqual(code, 0, err)
            self.assertEqual(other.stop(), 0)
            # The registry names the copy now, and a host without --module says that it runs it.
            after = HostProcess("--no-db", folder=host.folder)
            self.assertEqual(after.stop(), 0)
            self.assertIn("using the registered module " + copy, after.stderr_text())
            for process in (again, other, after):
                process.close()

    def test_a_registry_that_cannot_be_written_is_said_at_the_start(self):
        with tempfile.TemporaryDirectory(prefix="lumaro-e2e-") as folder:
            os.mkdir(os.path.join(folder, "registry"))  # a folder where the registry's file would be
            with HostProcess("--no-db", folder=folder, wait_listening=False) as host:
                self.assertEqual(host.wait_exit(), 1)
                self.assertIn("could not be written to the registry", host.stderr_text())

    def test_version_and_help(self):
        with HostProcess("--version", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 0)
            version = b"".join(host.stdout_lines).decode()
            self.assertRegex(version, r"^Lumaro\.OCX version (\d+\.\d+) \(file version \1\.\d+\.\d+\)\n$")
        # One release number: the About box names the same one.
        with HostProcess("--about", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 0)
            self.assertIn("Version " + version.split()[2] + "\n", b"".join(host.stdout_lines).decode())
        with HostProcess("--help", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 0)
            self.assertIn("--reply-v1", b"".join(host.stdout_lines).decode())
        with HostProcess("--snapshot", "control.jpg", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 2)
            self.assertIn("only PNG files are written", host.stderr_text())
            self.assertFalse(os.path.exists(os.path.join(host.folder, "control.jpg")))
        with HostProcess("--no-db", "--module", "/nonexistent.OCX", wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 1)
            self.assertIn("cannot load /nonexistent.OCX: the file, or a library it needs, was not found (error 126)",
                          host.stderr_text())


if __name__ == "__main__":
    unittest.main()
