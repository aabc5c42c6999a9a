"""How the test server starts and ends: the ready line, both TLS leaves, ending when its stdin
closes or its parent dies, and nothing left in its scratch folder."""
import json
import os
import signal
import ssl
import subprocess
import sys
import unittest

from kxtest.client import Client
from kxtest.harness import SERVER, ServerProcess, wait_for

PARENT_SCRIPT = """
import subprocess, sys
p = subprocess.Popen(["/usr/bin/python3", sys.argv[1], "--ignore-stdin"],
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
sys.stdout.write(p.stdout.readline().decode())
sys.stdout.flush()
sys.stdin.read()
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # a zombie that its (dead) parent left is reaped by init; treat it as gone
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class LifecycleTest(unittest.TestCase):
    def test_ready_line_and_end_on_stdin_close(self):
        server = ServerProcess()
        info = server.info
        for key in ("http_port", "https_port", "ca", "cert", "key", "self_signed", "control"):
            self.assertIn(key, info)
        self.assertTrue(os.path.isdir(info["dir"]))
        server.stop()
        self.assertEqual(0, server.proc.returncode)
        self.assertFalse(os.path.exists(info["dir"]))

    def test_tls_leaf_switch(self):
        cases = [("ca", "ca", True), ("ca", "self_signed", False), ("self", "self_signed", True),
                 ("self", "ca", False)]
        for leaf, trust, ok in cases:
            with self.subTest(leaf=leaf, trust=trust):
                server = ServerProcess("--tls", leaf)
                for host in ("127.0.0.1", "localhost"):
                    client = Client(server.https_port, "alice", "alice-secret",
                                    tls_ca=server.info[trust], host=host)
                    if ok:
                        self.assertEqual(200, client.request("HEAD", "/webdav/").status)
                    else:
                        with self.assertRaises(ssl.SSLError):
                            client.request("HEAD", "/webdav/")
                    client.close()
                server.stop()

    def test_ends_when_its_parent_dies(self):
        parent = subprocess.Popen([sys.executable, "-c", PARENT_SCRIPT, SERVER],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        info = json.loads(parent.stdout.readline())
        self.assertTrue(alive(info["pid"]))
        parent.send_signal(signal.SIGKILL)
        parent.wait()
        parent.stdin.close()
        parent.stdout.close()
        self.assertTrue(wait_for(lambda: not alive(info["pid"]), timeout=60))
        self.assertTrue(wait_for(lambda: not os.path.exists(info["dir"]), timeout=60))


if __name__ == "__main__":
    unittest.main()
