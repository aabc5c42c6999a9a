"""`make testserver`: the test server on a fixed https port with a few files to sync, for trying the
program by hand. Listens on 127.0.0.1 only, shows its self-signed certificate (accept it once in the
wizard), and stops with Ctrl-C or when this script ends."""
import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kxtest.client import Control  # noqa: E402
from kxtest.harness import ServerProcess  # noqa: E402

# The account's login is its e-mail address, as on a server where users sign in with it: the
# wizard's "Username" is the login the program asks the server's principal collection for.
USER = "alice@example.test"
PASSWORD = "alice-secret"
OTHER = "bob@example.test"

# alice's own files and folders, and a folder bob shares with her.
SEED = {
    "users": [
        {"login": USER, "password": PASSWORD, "email": USER, "display_name": "Alice Example",
         "default_files": "/webdav/%s/Documents/" % USER},
        {"login": OTHER, "password": "bob-secret", "email": OTHER, "display_name": "Bob Example",
         "default_files": "/webdav/%s/Documents/" % OTHER},
    ],
    "folders": [
        {"user": USER, "path": "Projects"},
        {"user": USER, "path": "Projects/Drafts"},
        {"user": OTHER, "path": "Team"},
    ],
    "files": [
        {"user": USER, "path": "Documents/Welcome.txt", "text": "Welcome to Kestrix Brindle.\n"},
        {"user": USER, "path": "Projects/plan.txt", "text": "1. Try Brindle\n2. Sync\n"},
        {"user": USER, "path": "Projects/Drafts/notes.txt", "text": "A draft.\n"},
        {"user": USER, "path": "Photos/empty.bin", "size": 65536},
        {"user": OTHER, "path": "Team/roadmap.txt", "text": "Shared by bob.\n"},
    ],
    "shares": [{"owner": OTHER, "path": "Team", "user": USER, "level": "write"}],
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--https-port", type=int, default=8443)
    args = parser.parse_args()
    # Ended like Ctrl-C, so the server is stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    server = ServerProcess("--tls", "self", "--https-port", str(args.https_port))
    try:
        control = Control(server.http_port)
        control.post("reset", SEED)
        address = "https://127.0.0.1:%d" % server.https_port
        # Its own address as the server the account's DAV lives on.
        control.post("config", {"autodiscover": {"version": "13.0.1.2",
                                                 "protocols": [{"type": "DAV", "server": address + "/"}]}})
        control.close()
        print("Kestrix test server on 127.0.0.1 (Ctrl-C stops it)")
        print("  Server Address: %s" % address)
        print("  Username:       %s" % USER)
        print("  Password:       %s" % PASSWORD)
        print("Choose \"Manual Setup\" in the wizard and accept the server's certificate once.")
        sys.stdout.flush()
        while server.proc.poll() is None:
            time.sleep(1)
        print("The test server ended:", server.proc.stderr.read().decode(errors="replace"))
        return 1
    except KeyboardInterrupt:
        return 0
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
