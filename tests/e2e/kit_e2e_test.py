"""The installed kit: cmake --install into a fresh prefix, the example container built against it with
pkg-config, and the installed commands at work."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import threading
import unittest

from lumaro_processes import DEADLINE, free_port, wait_for

BUILD = os.environ.get("LUMARO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CXX = os.environ.get("LUMARO_CXX", "c++")
EXTRA_FLAGS = shlex.split(os.environ.get("LUMARO_CXX_FLAGS", ""))


def run(args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE * 8, **kwargs)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


class KitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="lumaro-kit-")
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        code, out, err = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        if code != 0:
            raise AssertionError("cmake --install failed: " + out + err)
        cls.env = dict(os.environ)
        cls.env["LUMARO_REGISTRY"] = os.path.join(cls.folder.name, "registry")
        cls.env["PKG_CONFIG_PATH"] = os.path.join(cls.prefix, "lib", "pkgconfig")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_kit_holds_commands_module_library_headers_and_pkg_config(self):
        for path in ("bin/lumaro-host", "bin/lumaro-device", "bin/lumaro-regsvr", "lib/liblumaro_platform.so",
                     "lib/lumaro/Lumaro.OCX", "include/lumaro/platform/com.h", "include/lumaro/platform/olectl.h",
                     "lib/pkgconfig/lumaro.pc", "share/lumaro/lumaro-host.service", "share/doc/lumaro/README.md",
                     "share/lumaro/examples/container/container.cpp"):
            self.assertTrue(os.path.exists(self.installed(path)), path)
        self.assertFalse(os.path.exists(self.installed("include/lumaro/platform/testing.h")))
        # The installed host finds the installed module by itself.
        code, out, err = run([self.installed("bin/lumaro-host"), "--version"], env=self.env)
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith("Lumaro.OCX version "), out)

    def test_a_container_names_the_controls_class_events_and_reasons_from_the_kit(self):
        code, flags, err = run(["pkg-config", "--cflags", "lumaro"], env=self.env)
        self.assertEqual(code, 0, err)
        probe = os.path.join(self.folder.name, "probe.cpp")
        with open(probe, "w") as f:
            f.write("#include <LumaroIdl.h>\n"
                    "int Handle(DISPID dispid, LONG reason) {\n"
                    "    if (dispid == DISPID_ONDEVICEDISCONNECTED && reason == DISCONNECT_IDLE_TIMEOUT) return 1;\n"
                    "    if (dispid == DISPID_ONFRAMEDROPPED && reason == DROP_JUNK) return 2;\n"
                    "    return IsEqualGUID(CLSID_Lumaro, DIID__DLumaroEvents) ? 3 : 0;\n"
                    "}\n")
        code, out, err = run([CXX, "-std=c++20", "-Wall", "-Werror", "-fsyntax-only", probe] + shlex.split(flags))
        self.assertEqual(code, 0, out + err)

    def test_the_installed_service_unit_runs_the_installed_host_and_names_the_installed_readme(self):
        with open(self.installed("share/lumaro/lumaro-host.service")) as f:
            unit = f.read()
        self.assertEqual(re.search(r"(?m)^ExecStart=(\S+)", unit).group(1), self.installed("bin/lumaro-host"))
        self.assertEqual(re.search(r"(?m)^Documentation=file://(\S+)", unit).group(1),
                         self.installed("share/doc/lumaro/README.md"))
        self.assertNotIn("/opt/lumaro", unit)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_accepts_the_installed_unit_and_rates_it_ok(self):
        unit = self.installed("share/lumaro/lumaro-host.service")
        code, out, err = run(["systemd-analyze", "verify", unit])
        self.assertEqual(code, 0, out + err)
        code, out, err = run(["systemd-analyze", "security", "--offline=yes", "--no-pager", unit])
        self.assertEqual(code, 0, out + err)
        rating = re.search(r"Overall exposure level for lumaro-host\.service: (\d+\.\d+)", out)
        self.assertTrue(rating, out + err)
        self.assertLessEqual(float(rating.group(1)), 2.0, out)

    def test_the_example_container_built_against_the_kit_prints_the_events(self):
        code, flags, err = run(["pkg-config", "--cflags", "--libs", "lumaro"], env=self.env)
        self.assertEqual(code, 0, err)
        program = os.path.join(self.folder.name, "lumaro-container")
        code, out, err = run([CXX, "-std=c++20", "-Wall", "-Wextra", "-Wno-unused-parameter", "-Werror"] + EXTRA_FLAGS +
                             [os.path.join(SOURCE, "examples", "container", "container.cpp"), "-o", program] +
                             shlex.split(flags) + ["-Wl,-rpath," + self.installed("lib")])
        self.assertEqual(code, 0, out + err)
        code, out, err = run([self.installed("bin/lumaro-regsvr"), self.installed("lib/lumaro/Lumaro.OCX")],
                             env=self.env)
        self.assertEqual(code, 0, out + err)

        # A port that is no port, or a count that is no number, is a wrong command line, never port 0.
        for args in ([], ["abc"], ["0"], ["65535"], ["7005x"], ["7005", "many"], ["7005", "8", "extra"]):
            code, out, err = run([program] + args, env=self.env)
            self.assertEqual((code, out), (2, ""), args)
            self.assertIn("usage: lumaro-container PORT", err, args)

        port = free_port()
        # Eight events: each device's OnDeviceConnected, the general log's two forms and its frame's end, the
        # first device's OnDeviceDisconnected, the text log and its frame's end, in whichever order the two
        # devices' events interleave.
        container = subprocess.Popen([program, str(port), "8"], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(iter(container.stdout.readline, b"")))
        reader.start()
        try:
            wait_for(lambda: lines or container.poll() is not None, "the container to listen")
            self.assertEqual(lines[0], b"listening on port %d\n" % port)
            device = self.installed("bin/lumaro-device")
            code, _, err = run([device, "--port", str(port), "glog", "--enroll", "77", "--date",
                                "2015-03-01T12:30:42"], env=self.env)
            self.assertEqual(code, 0, err)
            # The eighth event ends the container, which closes the network: this device may miss its block.
            run([device, "--port", str(port), "text", "--entry", '{"door":3}'], env=self.env)
            self.assertEqual(container.wait(timeout=DEADLINE), 0)
        finally:
            if container.poll() is None:
                container.kill()
                container.wait()
            reader.join(timeout=DEADLINE)
            container.stdout.close()
            container.stderr.close()
        events = [line.decode() for line in lines[1:]]
        self.assertEqual(sum(line.startswith("OnDeviceConnected(") for line in events), 2, events)
        self.assertEqual(sum(line.startswith("OnDeviceDisconnected(") for line in events), 1, events)
        text = "".join(line for line in events if not line.startswith("OnDevice"))
        self.assertRegex(text, r'^OnReceiveGLogData\(astrDeviceIP="127\.0\.0\.1", anDevicePort=5005, .*'
                               r'anSEnrollNumber=77, .*anLogDate=3/1/2015 12:30:42 PM, astrSerialNo="LMR-SIM-0001"\)\n'
                               r'OnReceiveGLogDataExtend\(astrRootIP="127\.0\.0\.1", astrDeviceIP="10\.0\.0\.8", .*\)\n'
                               r'OnFrameDelivered\(astrClientIP="127\.0\.0\.1", anClientPort=\d+, anLogs=1\)\n'
                               r'OnReceiveGLogText\(astrClientIP="127\.0\.0\.1", anClientPort=\d+, '
                               r'astrLogText="\{"door":3\}"\)\n'
                               r'OnFrameDelivered\(astrClientIP="127\.0\.0\.1", anClientPort=\d+, anLogs=1\)\n$')


if __name__ == "__main__":
    unittest.main()
