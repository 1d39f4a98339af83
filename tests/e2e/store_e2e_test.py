"""lumaro-host's store end to end: logs without a valid date, ageing out, images in files only, the
upgrade of an earlier database, a busy, damaged or full database, and PostgreSQL: every database test once
more against a server of the test's own, two hosts on one database, the server restarted under load."""

import json
import os
import re
import resource
import shutil
import signal
import sqlite3
import tempfile
import threading
import time
import unittest

import host_e2e_test
from lumaro_processes import (DEADLINE, ZERO_BLOCK, HostProcess, RawDevice, acknowledgement, free_port_range,
                              glog_frame, glog_record, image_message, run_device, text_message, wait_for)
from pg_cluster import PostgresCluster

INVALID_DATE = (2015, 14, 1, 12, 30, 42)  # month 14: the control gives 0.0


class PgDb:
    """The few calls the tests make of an sqlite3 connection, answered by psql."""

    def __init__(self, cluster):
        self.cluster = cluster

    @staticmethod
    def _value(text):
        if text is None:
            return None
        if re.fullmatch(r"-?\d+", text):
            return int(text)
        if re.fullmatch(r"\\x[0-9a-f]*", text):
            return bytes.fromhex(text[2:])
        return text

    def execute(self, sql):
        rows = [tuple(self._value(v) for v in row) for row in self.cluster.psql(sql)]

        class Cursor:
            def fetchall(self):
                return rows

            def fetchone(self):
                return rows[0] if rows else None
        return Cursor()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


class StoreTest(unittest.TestCase):
    """The store's behaviour through the host, with SQLite; PostgresStoreTest runs it again."""

    def start_host(self, *args, **kwargs):
        return HostProcess(*args, **kwargs)

    def open_db(self, host):
        return host.db()

    def test_logs_without_a_valid_date_are_each_stored_and_written_as_null(self):
        with self.start_host() as host:
            device = RawDevice(host.port)
            for _ in range(2):
                self.assertEqual(device.exchange(glog_frame([glog_record(1001, date=INVALID_DATE)]))[1],
                                 acknowledgement(3))
            lines = [json.loads(line) for line in host.wait_lines(2)]
            self.assertEqual([line["anLogDate"] for line in lines], [None, None])
            self.assertEqual([line.get("duplicate", False) for line in lines], [False, False])
            with self.open_db(host) as db:
                self.assertEqual(db.execute("SELECT count(*) FROM glog WHERE log_date IS NULL"
                                            " AND log_date_ole IS NULL").fetchone()[0], 2)

    def test_keep_days_deletes_old_logs_and_their_images_at_start(self):
        with self.start_host("--images", "images") as host:
            device = RawDevice(host.port)
            device.exchange(image_message(b"old", b"\xff\xd8\xff\x01", door=True))
            device.exchange(text_message([b'{"recent":1}']))
            device.exchange(glog_frame([glog_record(1)]))
            lines = [json.loads(line) for line in host.wait_lines(3)]
            self.assertEqual(host.stop(), 0)
            image = os.path.join(host.folder, lines[0]["image_file"])
            self.assertTrue(os.path.exists(image))
            with self.open_db(host) as db:
                db.execute("UPDATE text_log SET received_utc = '2001-01-01T00:00:00.000Z' WHERE log_text = 'old'")
                db.execute("UPDATE glog SET received_utc = '2001-01-01T00:00:00.000Z'")
            again = self.start_host("--images", "images", "--keep-days", "30", folder=host.folder)
            try:
                wait_for(lambda: "deleted 2 logs" in again.stderr_text(), "the old logs to be deleted")
                self.assertFalse(os.path.exists(image))
                with self.open_db(host) as db:
                    self.assertEqual(db.execute("SELECT count(*) FROM glog").fetchone()[0], 0)
                    self.assertEqual(db.execute("SELECT log_text FROM text_log").fetchall(), [('{"recent":1}',)])
            finally:
                again.close()

    def test_keep_days_deletes_many_old_logs_in_slices_and_says_it_once(self):
        with self.start_host() as host:
            self.assertEqual(RawDevice(host.port).exchange(glog_frame([glog_record(1)]))[1], acknowledgement(3))
            host.wait_lines(1)
            self.assertEqual(host.stop(), 0)
            with self.open_db(host) as db:
                # 2,500 more copies of that log under other enrol numbers, all received long ago.
                db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)"
                           " INSERT INTO glog (received_utc, root_ip, device_ip, device_port, device_id,"
                           " enroll_number, verify_mode, inout_mode, log_date, log_date_ole, serial_no,"
                           " listen_port) SELECT received_utc, root_ip, device_ip, device_port, device_id,"
                           " 100000 + i, verify_mode, inout_mode, log_date, log_date_ole, serial_no, listen_port"
                           " FROM glog, n")
                db.execute("UPDATE glog SET received_utc = '2001-01-01T00:00:00.000Z'")
            again = self.start_host("--keep-days", "30", folder=host.folder)
            try:
                wait_for(lambda: "deleted 2501 logs" in again.stderr_text(), "the old logs to be deleted")
                self.assertEqual(RawDevice(again.port).exchange(glog_frame([glog_record(2)]))[1],
                                 acknowledgement(3))
                again.wait_lines(1)
                self.assertEqual(again.stderr_text().count("deleted"), 1, again.stderr_text())
                with self.open_db(host) as db:
                    self.assertEqual(db.execute("SELECT enroll_number FROM glog").fetchall(), [(2,)])
            finally:
                again.close()

    def test_images_in_db_keeps_the_image_in_the_row_as_well(self):
        with self.start_host("--images", "images", "--images-in-db") as host:
            device = RawDevice(host.port)
            device.exchange(image_message(b"with photo", b"\xff\xd8\xff\x02"))
            line = json.loads(host.wait_lines(1)[0])
            with self.open_db(host) as db:
                self.assertEqual(db.execute("SELECT image, image_file FROM text_log").fetchall(),
                                 [(b"\xff\xd8\xff\x02", line["image_file"])])


def limit_file_size(size):
    """For preexec_fn: files the host writes stop at size bytes, as on a full disk (EFBIG, not SIGXFSZ)."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


VERSION_1_SCHEMA = """
CREATE TABLE IF NOT EXISTS glog (id INTEGER PRIMARY KEY, received_utc TEXT NOT NULL, root_ip TEXT NOT NULL,
 device_ip TEXT NOT NULL, device_port INTEGER NOT NULL, device_id INTEGER NOT NULL,
 enroll_number INTEGER NOT NULL, verify_mode INTEGER NOT NULL, inout_mode INTEGER NOT NULL,
 log_date TEXT NOT NULL, log_date_ole REAL NOT NULL, serial_no TEXT NOT NULL,
 UNIQUE (serial_no, device_id, enroll_number, log_date_ole, verify_mode, inout_mode));
CREATE TABLE IF NOT EXISTS text_log (id INTEGER PRIMARY KEY, received_utc TEXT NOT NULL,
 kind TEXT NOT NULL CHECK (kind IN ('text', 'text_and_image', 'door_open')), client_ip TEXT NOT NULL,
 client_port INTEGER NOT NULL, log_text TEXT NOT NULL, image BLOB, image_file TEXT, digest INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS text_log_digest ON text_log (digest);
"""


class SqliteStoreTest(unittest.TestCase):
    def test_lock_held_by_another_program_delays_the_acknowledgement_only(self):
        with HostProcess() as host:
            device = RawDevice(host.port)
            device.exchange(glog_frame([glog_record(1)]))
            holder = sqlite3.connect(os.path.join(host.folder, "lumaro.sqlite"), isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            answers = []
            sender = threading.Thread(target=lambda: answers.append(device.exchange(glog_frame([glog_record(2)]))))
            sender.start()
            wait_for(lambda: "waiting for the database" in host.stderr_text(), "the warning")
            time.sleep(12)  # longer than the lock was ever waited for before, and long enough to hear again
            self.assertEqual(answers, [])
            holder.execute("COMMIT")
            holder.close()
            sender.join(DEADLINE)
            self.assertEqual(answers[0][1], acknowledgement(3))
            self.assertIsNone(host.process.poll())
            # One warning every few seconds, not one per try.
            self.assertIn(host.stderr_text().count("waiting for the database"), (2, 3), host.stderr_text())
            with host.db() as db:
                self.assertEqual(db.execute("SELECT count(*) FROM glog").fetchone()[0], 2)

    def test_sigterm_while_the_store_waits_ends_the_host_and_leaves_the_log_unacknowledged(self):
        with HostProcess() as host:
            device = RawDevice(host.port)
            holder = sqlite3.connect(os.path.join(host.folder, "lumaro.sqlite"), isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            device.sock.sendall(glog_frame([glog_record(1)]))
            wait_for(lambda: "waiting for the database" in host.stderr_text(), "the warning")
            self.assertEqual(host.stop(signal.SIGTERM), 0)
            holder.execute("COMMIT")
            holder.close()
            self.assertIn("stopped while waiting for the database", host.stderr_text())
            # No acknowledgement came: the connection just ends.
            try:
                self.assertEqual(device.sock.recv(16), b"")
            except ConnectionResetError:
                pass
            with host.db() as db:
                self.assertEqual(db.execute("SELECT count(*) FROM glog").fetchone()[0], 0)

    def hold_lock_and_start(self):
        """A host that starts on a database another program holds a write lock on; the lock's holder."""
        folder = tempfile.TemporaryDirectory(prefix="lumaro-e2e-")
        self.addCleanup(folder.cleanup)
        with HostProcess(folder=folder.name) as first:
            self.assertEqual(first.stop(), 0)
        holder = sqlite3.connect(os.path.join(folder.name, "lumaro.sqlite"), isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN IMMEDIATE")
        host = HostProcess(folder=folder.name, wait_listening=False)
        wait_for(lambda: "waiting for the database" in host.stderr_text() or host.process.poll() is not None,
                 "the warning")
        return host, holder

    def test_lock_held_by_another_program_at_start_is_waited_for_before_listening(self):
        host, holder = self.hold_lock_and_start()
        with host:
            time.sleep(3)  # longer than one busy wait of the database
            self.assertIsNone(host.process.poll(), host.stderr_text())
            self.assertNotIn("listening", host.stderr_text())
            holder.execute("COMMIT")
            wait_for(lambda: "listening on port %d\n" % host.port in host.stderr_text(), "the host to listen")
            device = RawDevice(host.port)
            self.assertEqual(device.exchange(glog_frame([glog_record(1)]))[1], acknowledgement(3))
            self.assertEqual(host.stop(), 0)
            with host.db() as db:
                self.assertEqual(db.execute("SELECT count(*) FROM glog").fetchone()[0], 1)

    def test_sigterm_while_the_start_waits_for_a_lock_ends_the_host(self):
        host, holder = self.hold_lock_and_start()
        with host:
            self.assertEqual(host.stop(signal.SIGTERM), 0, host.stderr_text())
            self.assertIn("stopped while waiting for the database", host.stderr_text())
            self.assertNotIn("listening", host.stderr_text())

    def test_damaged_database_stops_the_start_before_listening(self):
        with HostProcess("--no-db") as first:
            path = os.path.join(first.folder, "lumaro.sqlite")
            with sqlite3.connect(path) as db:
                db.executescript(VERSION_1_SCHEMA)
                db.executemany("INSERT INTO text_log (received_utc, kind, client_ip, client_port, log_text, digest)"
                               " VALUES ('t', 'text', 'a', 1, ?, 0)", [("x" * 500,)] * 200)
            with open(path, "r+b") as f:
                f.seek(3 * 4096)
                f.write(b"\x5a" * 8 * 4096)
            with HostProcess(folder=first.folder, wait_listening=False) as host:
                self.assertEqual(host.wait_exit(), 1)
                self.assertIn("cannot store logs", host.stderr_text())
                self.assertNotIn("listening", host.stderr_text())

    def test_full_disk_stops_the_start_before_listening(self):
        with HostProcess() as first:
            self.assertEqual(first.stop(), 0)
            with HostProcess(folder=first.folder, wait_listening=False, preexec_fn=limit_file_size(4096)) as host:
                self.assertEqual(host.wait_exit(), 1)
                self.assertIn("cannot store logs", host.stderr_text())
                self.assertNotIn("listening", host.stderr_text())

    def test_full_disk_during_an_image_log_names_its_own_error(self):
        with HostProcess(preexec_fn=limit_file_size(256 * 1024)) as host:
            device = RawDevice(host.port)
            device.sock.sendall(image_message(b"photo", bytes(range(256)) * 1200, door=True))
            self.assertEqual(host.wait_exit(), 1)
            err = host.stderr_text()
            self.assertIn("cannot store a log, stopping", err)
            self.assertNotIn("rollback", err)
            self.assertRegex(err, r"disk|full|I/O")

    def test_database_of_the_first_schema_is_upgraded_and_its_logs_kept(self):
        with HostProcess("--no-db") as first:
            path = os.path.join(first.folder, "lumaro.sqlite")
            with sqlite3.connect(path) as db:
                db.executescript(VERSION_1_SCHEMA)
                db.execute("INSERT INTO glog VALUES (1, '2015-03-01T11:30:43.000Z', '127.0.0.1', '10.0.0.8', 5005,"
                           " 3, 1001, 1, 0, '2015-03-01T12:30:42', 42064.521319444444, 'LMR-0001')")
            with HostProcess(folder=first.folder) as host:
                device = RawDevice(host.port)
                device.exchange(glog_frame([glog_record(1001)]))
                device.exchange(glog_frame([glog_record(1002, date=INVALID_DATE)]))
                lines = [json.loads(line) for line in host.wait_lines(2)]
                self.assertEqual([line.get("duplicate", False) for line in lines], [True, False])
                with host.db() as db:
                    self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 2)
                    self.assertEqual(db.execute("SELECT id, log_date FROM glog ORDER BY id").fetchall(),
                                     [(1, "2015-03-01T12:30:42"), (2, None)])

    def test_database_made_by_the_first_release_is_upgraded_in_place(self):
        # data/lumaro-schema1.sqlite was made by the first release's lumaro-host: the two general logs of
        # DEVICE_GLOG_ARGS, the text log {"a":1} and a door-open log "door 1" with the image FF D8 FF 01 02.
        with HostProcess("--no-db") as first:
            shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "lumaro-schema1.sqlite"),
                        os.path.join(first.folder, "lumaro.sqlite"))
            with HostProcess(folder=first.folder) as host:
                code, _, err = run_device(host.port, *host_e2e_test.DEVICE_GLOG_ARGS)
                self.assertEqual(code, 0, err)
                device = RawDevice(host.port)
                device.exchange(text_message([b'{"a":1}']))
                device.exchange(image_message(b"door 1", b"\xff\xd8\xff\x01\x02", door=True))
                device.exchange(glog_frame([glog_record(1001, date=INVALID_DATE)]))
                lines = [json.loads(line) for line in host.wait_lines(5)]
                # Everything the first release stored is known again; the log without a date is new.
                self.assertEqual([line.get("duplicate", False) for line in lines], [True, True, True, True, False])
                with host.db() as db:
                    self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                    self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 2)
                    self.assertEqual(db.execute("SELECT count(*), count(log_date) FROM glog").fetchone(), (3, 2))
                    self.assertEqual(db.execute("SELECT kind, image FROM text_log ORDER BY id").fetchall(),
                                     [("text", None), ("door_open", b"\xff\xd8\xff\x01\x02")])

    def test_sync_normal_stores_before_the_acknowledgement(self):
        with HostProcess("--sync", "normal") as host:
            device = RawDevice(host.port)
            self.assertEqual(device.exchange(glog_frame([glog_record(1)]))[1], acknowledgement(3))
            with host.db() as db:
                self.assertEqual(db.execute("SELECT count(*) FROM glog").fetchone()[0], 1)
                self.assertEqual(db.execute("PRAGMA journal_mode").fetchone()[0], "wal")


class PostgresCase:
    """A server for the class, an empty database for each test; --db names it."""

    cluster = None

    @classmethod
    def setUpClass(cls):
        # Fails, never skips, when the server cannot be started.
        cls.cluster = PostgresCluster()

    @classmethod
    def tearDownClass(cls):
        if cls.cluster:
            cls.cluster.close()

    def setUp(self):
        self.cluster.psql("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public")

    def start_host(self, *args, **kwargs):
        return HostProcess("--db", self.cluster.url(), *args, **kwargs)

    def open_db(self, host):
        return PgDb(self.cluster)


class PostgresDatabaseTest(PostgresCase, host_e2e_test.DatabaseTest):
    def test_database_is_in_wal_mode_and_no_db_writes_none(self):
        # The server's own matter; what the host sets up is its schema, with its version.
        with self.start_host() as host:
            run_device(host.port, "glog")
            host.wait_lines(1)
            self.assertEqual(self.cluster.psql("SELECT version FROM lumaro_schema"), [["2"]])
            self.assertEqual(self.cluster.psql("SHOW synchronous_commit"), [["on"]])


class PostgresStoreTest(PostgresCase, StoreTest):
    pass


class PostgresSharedTest(PostgresCase, unittest.TestCase):
    def test_two_hosts_store_each_log_once_while_devices_resend_across_them(self):
        with self.start_host() as first, self.start_host() as second:
            hosts = [first, second]
            failures = []

            def device(number):
                try:
                    for round_ in range(10):
                        frame = glog_frame([glog_record(number * 100 + round_, device_id=number)])
                        text = text_message([b'{"device":%d,"round":%d}' % (number, round_)])
                        # Each log goes to one host, then again to the other, as after a lost acknowledgement.
                        for host in (hosts[round_ % 2], hosts[(round_ + 1) % 2]):
                            raw = RawDevice(host.port)
                            if raw.exchange(frame)[1] != acknowledgement(number) or raw.exchange(text)[1] != ZERO_BLOCK:
                                failures.append("device %d round %d" % (number, round_))
                            raw.close()
                except Exception as e:  # noqa: BLE001 - reported below
                    failures.append(repr(e))

            threads = [threading.Thread(target=device, args=(n,)) for n in range(1, 9)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(DEADLINE * 4)
            self.assertEqual(failures, [])
            db = PgDb(self.cluster)
            self.assertEqual(db.execute("SELECT count(*), count(DISTINCT (device_id, enroll_number)) FROM glog")
                             .fetchone(), (80, 80))
            self.assertEqual(db.execute("SELECT count(*), count(DISTINCT log_text) FROM text_log").fetchone(), (80, 80))
            lines = [json.loads(line) for host in hosts for line in host.lines()]
            self.assertEqual(len(lines), 320)
            self.assertEqual(sum(1 for line in lines if line.get("duplicate")), 160)

    def test_server_stopped_and_restarted_under_load_loses_nothing_acknowledged(self):
        with self.start_host() as host:
            acknowledged = []
            failures = []
            stop = threading.Event()

            def device(number):
                try:
                    raw = RawDevice(host.port)
                    enroll = 0
                    while not stop.is_set():
                        enroll += 1
                        if raw.exchange(glog_frame([glog_record(enroll, device_id=number)]))[1] == acknowledgement(number):
                            acknowledged.append((number, enroll))
                        else:
                            failures.append((number, enroll))
                except Exception as e:  # noqa: BLE001 - reported below
                    failures.append(repr(e))

            threads = [threading.Thread(target=device, args=(n,)) for n in range(1, 5)]
            for thread in threads:
                thread.start()
            wait_for(lambda: len(acknowledged) >= 20, "logs before the server stops")
            self.cluster.stop("fast")
            wait_for(lambda: "waiting for the database" in host.stderr_text(), "the host to say that it waits")
            during = len(acknowledged)
            time.sleep(1)
            self.assertLessEqual(len(acknowledged), during + 4)  # at most what was in flight
            self.cluster.start()
            wait_for(lambda: len(acknowledged) >= during + 20, "logs after the server is back")
            stop.set()
            for thread in threads:
                thread.join(DEADLINE)
            self.assertEqual(failures, [])
            self.assertIsNone(host.process.poll())
            self.assertEqual(host.stderr_text().count("waiting for the database"), 1, host.stderr_text())
            stored = set((row[0], row[1]) for row in PgDb(self.cluster).execute(
                "SELECT device_id, enroll_number FROM glog").fetchall())
            self.assertEqual(set(acknowledged) - stored, set())

    def test_commits_are_synchronous_whatever_the_database_default(self):
        self.cluster.psql("ALTER DATABASE lumaro SET synchronous_commit TO off")
        self.addCleanup(self.cluster.psql, "ALTER DATABASE lumaro RESET synchronous_commit")
        with self.start_host() as host:
            # A trigger notes the setting in force in the host's own session as each log is inserted.
            self.cluster.psql("CREATE TABLE seen (setting TEXT); CREATE FUNCTION note() RETURNS trigger"
                              " LANGUAGE plpgsql AS $$ BEGIN INSERT INTO seen"
                              " VALUES (current_setting('synchronous_commit')); RETURN NEW; END $$;"
                              " CREATE TRIGGER note AFTER INSERT ON glog FOR EACH ROW EXECUTE FUNCTION note()")
            device = RawDevice(host.port)
            self.assertEqual(device.exchange(glog_frame([glog_record(1)]))[1], acknowledgement(3))
            self.assertEqual(self.cluster.psql("SELECT setting FROM seen"), [["on"]])
            self.assertEqual(self.cluster.psql("SHOW synchronous_commit"), [["off"]])  # psql's own session

    def test_several_ports_on_a_postgres_url_keep_the_port_in_each_row(self):
        first = free_port_range(2)
        url = self.cluster.url().replace("postgresql://", "postgres://")
        with HostProcess("--db", url, "--port", "%d-%d" % (first, first + 1), port=first,
                         wait_ports=[first, first + 1]) as host:
            for enroll, port in enumerate((first, first + 1)):
                self.assertEqual(RawDevice(port).exchange(glog_frame([glog_record(enroll)]))[1], acknowledgement(3))
            self.assertEqual(RawDevice(first + 1).exchange(text_message([b'{"a":1}']))[1], ZERO_BLOCK)
            lines = [json.loads(line) for line in host.wait_lines(3)]
            self.assertEqual([line["port"] for line in lines], [first, first + 1, first + 1])
            db = PgDb(self.cluster)
            self.assertEqual(db.execute("SELECT enroll_number, listen_port FROM glog ORDER BY id").fetchall(),
                             [(0, first), (1, first + 1)])
            self.assertEqual(db.execute("SELECT listen_port FROM text_log").fetchall(), [(first + 1,)])

    def test_database_of_a_newer_schema_stops_the_start(self):
        self.cluster.psql("CREATE TABLE lumaro_schema (version INTEGER NOT NULL); INSERT INTO lumaro_schema VALUES (3)")
        with self.start_host(wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 1)
            self.assertRegex(host.stderr_text(), r"cannot store logs: .*schema version 3, made by a newer lumaro-host")
            self.assertNotIn("listening", host.stderr_text())
            self.assertEqual(self.cluster.psql("SELECT count(*) FROM pg_tables WHERE tablename = 'glog'"), [["0"]])

    def test_server_that_cannot_be_reached_at_start_stops_the_start(self):
        with HostProcess("--db", "postgresql://postgres@127.0.0.1:1/lumaro?connect_timeout=5",
                         wait_listening=False) as host:
            self.assertEqual(host.wait_exit(), 1)
            self.assertIn("cannot store logs", host.stderr_text())
            self.assertNotIn("listening", host.stderr_text())


if __name__ == "__main__":
    unittest.main()
