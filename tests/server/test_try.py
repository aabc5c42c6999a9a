"""`make testserver` as a person uses it: the address, user and password it prints sign in, and the
program's first steps with them (the user's principal by the typed name, its default folder) find
the seeded files."""
import os
import re
import selectors
import signal
import ssl
import subprocess
import time
import unittest

from kxtest.client import Client, element_text

TRY_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "try_server.py")
KX = "http://kestrix.com/ns/"
# The server and its TLS leaf are made at start: generous for a loaded machine.
PRINT_TIMEOUT_SECONDS = 60


class TryServerTest(unittest.TestCase):
    def setUp(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", TRY_SERVER, "--https-port", "0"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.addCleanup(self.stop)
        self.printed = self.read_printed()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def read_printed(self):
        """{"Server Address": ..., "Username": ..., "Password": ...} from the lines it prints."""
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + PRINT_TIMEOUT_SECONDS
        text = b""
        while b"Choose" not in text:
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                self.fail("the try server printed no instructions: %r" % text)
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                self.fail("the try server ended: %r %r" % (text, self.proc.stderr.read()))
            text += chunk
        return dict(re.findall(r"^\s+([A-Za-z ]+):\s+(\S+)$", text.decode(), re.M))

    def client(self):
        port = int(re.match(r"^https://127\.0\.0\.1:(\d+)$", self.printed["Server Address"]).group(1))
        # Its leaf is self-signed, and accepted once in the wizard as it is here.
        c = Client(port, self.printed["Username"], self.printed["Password"])
        c.context = ssl.create_default_context()
        c.context.check_hostname = False
        c.context.verify_mode = ssl.CERT_NONE
        self.addCleanup(c.close)
        return c

    def test_printed_user_finds_its_principal_and_files(self):
        self.assertEqual("alice@example.test", self.printed["Username"])
        c = self.client()
        principal = "/webdav/users/%s/" % self.printed["Username"]
        r = c.propfind(principal, "infinity", [("DAV:", "displayname"), (KX, "default-files-URL")])
        self.assertEqual(207, r.status, r.text)
        own = r.responses()[principal]
        status, value = own["{%s}default-files-URL" % KX]
        self.assertIn("200", status)
        default_files = element_text(value.find("{DAV:}href"))
        self.assertEqual("/webdav/%s/Documents/" % self.printed["Username"], default_files)

        r = c.propfind(default_files, "1", [("DAV:", "resourcetype")])
        self.assertEqual(207, r.status, r.text)
        self.assertIn(default_files + "Welcome.txt", r.responses())

        # The folder another user shares with the account is listed in its home.
        r = c.propfind("/webdav/", "1", [("DAV:", "resourcetype")])
        self.assertEqual(207, r.status, r.text)
        self.assertIn("/webdav/bob@example.test/", r.responses())


if __name__ == "__main__":
    unittest.main()
