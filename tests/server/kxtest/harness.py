"""Starts a test server for a unittest case and ends it by its own pid afterwards."""
import json
import os
import selectors
import subprocess
import time

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "kestrix_test_server.py")
READY_TIMEOUT_SECONDS = 30


def wait_for(condition, timeout=10.0, step=0.02):
    """Polls condition until it holds or the deadline passes; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class ServerProcess:
    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", SERVER] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.info = self._ready_line()
        self.http_port = self.info["http_port"]
        self.https_port = self.info["https_port"]

    def _ready_line(self):
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + READY_TIMEOUT_SECONDS
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                self.stop()
                raise RuntimeError("test server did not get ready")
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                err = self.proc.stderr.read().decode(errors="replace")
                self.stop()
                raise RuntimeError("test server ended: " + err)
            line += chunk
        return json.loads(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()  # the server ends by itself when its stdin closes
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
