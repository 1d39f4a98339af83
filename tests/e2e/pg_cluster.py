"""A throwaway PostgreSQL server for the tests: initdb and pg_ctl from Debian's postgresql package, in a
temporary folder, on a free port of 127.0.0.1, stopped and removed at the end. initdb refuses root, so under
root (as in CI) the server runs as the postgres user that the package creates.

Run as a program it starts a server, runs the command after "--" with LUMARO_TEST_POSTGRES set to the
server's connection string, and stops the server: python3 pg_cluster.py -- COMMAND ARGS..."""

import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from lumaro_processes import free_port

DEADLINE = 60.0


def _bin_dir():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    if not found:
        raise RuntimeError("PostgreSQL cannot be started: no initdb under /usr/lib/postgresql/*/bin "
                           "(scripts/bootstrap installs the postgresql package)")
    return os.path.dirname(found[-1])


class PostgresCluster:
    def __init__(self, fsync=False):
        # Tests run without fsync (nothing they check needs the machine to survive); benchmarks with it.
        self.fsync = fsync
        self.bin = _bin_dir()
        self.folder = tempfile.mkdtemp(prefix="lumaro-pg-")
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.user = None
        if os.geteuid() == 0:
            try:
                account = pwd.getpwnam("postgres")
            except KeyError:
                raise RuntimeError("PostgreSQL cannot be started: running as root and there is no postgres user")
            self.user = "postgres"
            os.chown(self.folder, account.pw_uid, account.pw_gid)
        os.chmod(self.folder, 0o700)
        self._run("initdb", "-D", self.data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync")
        self.start()
        self._run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "lumaro")

    def url(self, database="lumaro"):
        return "postgresql://postgres@127.0.0.1:%d/%s" % (self.port, database)

    def _command(self, tool, *args):
        command = [os.path.join(self.bin, tool)] + list(args)
        if self.user:
            command = ["runuser", "-u", self.user, "--"] + command
        return command

    def _run(self, tool, *args):
        result = subprocess.run(self._command(tool, *args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=DEADLINE, cwd=self.folder)
        if result.returncode != 0:
            raise RuntimeError("PostgreSQL cannot be started: %s failed: %s" %
                               (tool, result.stdout.decode("utf-8", "replace")))

    def start(self):
        options = ("-c listen_addresses=127.0.0.1 -c port=%d -c unix_socket_directories='%s' -c fsync=%s"
                   " -c max_connections=200" % (self.port, self.folder, "on" if self.fsync else "off"))
        self._run("pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "server.log"), "-o", options,
                  "-w", "-t", str(int(DEADLINE)), "start")

    def stop(self, mode="fast"):
        self._run("pg_ctl", "-D", self.data, "-m", mode, "-w", "-t", str(int(DEADLINE)), "stop")

    def psql(self, sql, database="lumaro"):
        """Runs one statement; the rows as lists of texts (None for NULL)."""
        result = subprocess.run(self._command("psql", "-X", "-q", "-A", "-t", "-F", "\x1f", "-P", "null=\x1e",
                                              "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres",
                                              "-d", database, "-v", "ON_ERROR_STOP=1", "-c", sql),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE, cwd=self.folder)
        if result.returncode != 0:
            raise AssertionError("psql: " + result.stderr.decode("utf-8", "replace"))
        rows = []
        for line in result.stdout.decode("utf-8").split("\n"):
            if line:
                rows.append([None if value == "\x1e" else value for value in line.split("\x1f")])
        return rows

    def close(self):
        try:
            self.stop("immediate")
        except Exception:
            pass
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv):
    if "--" not in argv:
        sys.stderr.write(__doc__)
        return 2
    command = argv[argv.index("--") + 1:]
    with PostgresCluster() as cluster:
        env = dict(os.environ)
        env["LUMARO_TEST_POSTGRES"] = cluster.url()
        return subprocess.run(command, env=env, timeout=600).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
