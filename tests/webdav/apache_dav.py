"""Starts Debian's apache2 with mod_dav for the WebDAV client tests (kxtest.apache.Apache: one user,
Digest, /webdav/<login>/ on 127.0.0.1), prints one JSON ready line with its port and ends it when
told to (SIGTERM/SIGINT) or when the parent test process is gone. Prints {"ready": false} when
Apache is not installed."""
import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from kxtest import apache  # noqa: E402

PARENT_POLL_SECONDS = 0.2


def main():
    login, password = sys.argv[1], sys.argv[2]
    if not apache.available():
        print(json.dumps({"ready": False, "error": "apache2 with mod_dav_fs is not installed"}), flush=True)
        return 0
    parent = os.getppid()
    server = apache.Apache(login, password)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    print(json.dumps({"ready": True, "port": server.port}), flush=True)
    try:
        while not stopping and os.getppid() == parent:
            time.sleep(PARENT_POLL_SECONDS)
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
