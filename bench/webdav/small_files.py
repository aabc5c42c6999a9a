"""The reference of the small-files benchmarks: one keep-alive http.client connection sending, one
after the other, the requests the client sends. `up PORT LOCAL REMOTE` makes the collection REMOTE
and, for every folder of LOCAL (in name order), the folder and a PUT of each of its files (in name
order); `down PORT LOCAL REMOTE` GETs the same files back; `list PORT LOCAL REMOTE` sends a
PROPFIND of depth 1, for the properties the client's listings ask, of REMOTE and of the folder of
each folder of LOCAL (hidden ones left out), top down. With `--user U --password P` it answers
the server's Digest challenge (MD5, qop auth, as the client does) and then sends its answer with
every request, counting the nonce up; with `--parent-only` the `up` mode leaves REMOTE itself alone
(it exists); with `--metadata` it reads each file's properties back after its PUT (a PROPFIND of
depth 0), as the sync client's upload does.

The floor of a first sync does what the client must do for each file and no more. With `--login`
the time starts before the first request, which logs in (the Digest challenge answered on a
PROPFIND of depth 0 of REMOTE), and REMOTE is listed (and in `down` each folder of LOCAL, as in
`list`) before the transfers. With `--into DIR` the `down` mode places each body durably below DIR,
as the client places a file: written to a temporary file in its folder, synced, renamed into place,
the folder synced. With `--journal FILE --synchronous LEVEL` each file transferred then gets one row
committed on its own in an SQLite journal in write-ahead-log mode at that synchronous level.

Prints the seconds the requests took; ends with status 1 at the first unexpected answer."""
import hashlib
import http.client
import os
import re
import sqlite3
import sys
import time
import urllib.parse


def files_of(local):
    for folder in sorted(os.listdir(local)):
        names = sorted(os.listdir(os.path.join(local, folder)))
        yield folder, [(name, os.path.join(local, folder, name)) for name in names]


# The properties the client's listings ask for.
LISTING_BODY = ('<?xml version="1.0" encoding="utf-8"?>\r\n<propfind xmlns="DAV:"><prop>\r\n' + "".join(
    '<%s xmlns="%s"/>\r\n' % (name, ns) for ns, name in [
        ("DAV:", "resourcetype"), ("DAV:", "getlastmodified"), ("DAV:", "getcontenttype"), ("DAV:", "getetag"),
        ("http://kestrix.com/ns/", "filehash"), ("DAV:", "getcontentlength"),
        ("http://kestrix.com/ns/", "collectionowner"), ("http://kestrix.com/ns/", "collectionid"),
        ("http://kestrix.com/ns/", "filepublicurl"), ("DAV:", "displayname")]) + "</prop></propfind>\r\n").encode()


def folders_of(local):
    for top, folders, _ in os.walk(local):
        folders[:] = sorted(f for f in folders if not f.startswith("."))
        yield os.path.relpath(top, local)


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class Digest:
    """The Authorization header of each request once a challenge came: the challenge's nonce with a
    counter that goes up by one a request, as a client that reuses its nonce does."""

    def __init__(self, user, password):
        self.user, self.password = user, password
        self.params = None
        self.count = 0

    def take(self, challenge):
        self.params = dict((m.group(1).lower(), m.group(2) if m.group(2) is not None else m.group(3))
                           for m in re.finditer(r'(\w+)\s*=\s*(?:"([^"]*)"|([^,\s]*))', challenge))
        self.count = 0

    def header(self, method, uri):
        if self.params is None:
            return {}
        self.count += 1
        p = self.params
        nc = "%08x" % self.count
        cnonce = os.urandom(8).hex()
        ha1 = md5_hex("%s:%s:%s" % (self.user, p["realm"], self.password))
        ha2 = md5_hex("%s:%s" % (method, uri))
        response = md5_hex(":".join([ha1, p["nonce"], nc, cnonce, "auth", ha2]))
        fields = ['username="%s"' % self.user, 'realm="%s"' % p["realm"], 'nonce="%s"' % p["nonce"],
                  'uri="%s"' % uri, "algorithm=MD5", 'response="%s"' % response, "qop=auth",
                  "nc=%s" % nc, 'cnonce="%s"' % cnonce]
        if "opaque" in p:
            fields.append('opaque="%s"' % p["opaque"])
        return {"Authorization": "Digest " + ", ".join(fields)}


def expect(conn, auth, method, path, statuses, body=None, extra=None):
    uri = urllib.parse.quote(path)
    for _ in range(2):
        headers = dict(extra or {})
        headers.update(auth.header(method, uri) if auth else {})
        conn.request(method, uri, body=body, headers=headers)
        answer = conn.getresponse()
        data = answer.read()
        if answer.status == 401 and auth is not None:
            auth.take(answer.getheader("WWW-Authenticate", ""))
            continue
        break
    if answer.status not in statuses:
        sys.stderr.write("%s %s: %d\n" % (method, path, answer.status))
        sys.exit(1)
    return data


class Journal:
    """One row per file, each committed on its own, as the client's journal records each file it
    moved."""

    LEVELS = ("OFF", "NORMAL", "FULL", "EXTRA")

    def __init__(self, path, synchronous):
        if synchronous not in self.LEVELS:
            sys.stderr.write("unknown synchronous level %r\n" % synchronous)
            sys.exit(1)
        # No implicit transactions: each INSERT is a commit of its own.
        self.db = sqlite3.connect(path, isolation_level=None)
        if self.db.execute("PRAGMA journal_mode = WAL").fetchone()[0] != "wal":
            sys.stderr.write("%s has no write-ahead log\n" % path)
            sys.exit(1)
        self.db.execute("PRAGMA synchronous = " + synchronous)
        self.db.execute("CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, size INTEGER NOT NULL)")

    def record(self, path, size):
        self.db.execute("INSERT OR REPLACE INTO files (path, size) VALUES (?, ?)", (path, size))

    def close(self):
        self.db.close()


def place(folder_path, folder_fd, name, data):
    """Writes `data` as `name` in the folder so that it is on disk, whole, before this returns."""
    temporary = os.path.join(folder_path, "." + name + ".part")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, os.path.join(folder_path, name))
    os.fsync(folder_fd)


def option(name):
    if name in sys.argv:
        at = sys.argv.index(name)
        value = sys.argv[at + 1]
        del sys.argv[at:at + 2]
        return value
    return None


def flag(name):
    if name in sys.argv:
        sys.argv.remove(name)
        return True
    return False


LISTING = {"Depth": "1", "Content-Type": "application/xml"}
PROPERTIES = {"Depth": "0", "Content-Type": "application/xml"}


def list_folders(conn, auth, local, remote):
    for folder in folders_of(local):
        path = remote if folder == "." else remote + folder + "/"
        expect(conn, auth, "PROPFIND", path, (207,), LISTING_BODY, LISTING)


def main():
    user, password = option("--user"), option("--password")
    into, journal_path, synchronous = option("--into"), option("--journal"), option("--synchronous")
    parent_only, metadata, login = flag("--parent-only"), flag("--metadata"), flag("--login")
    mode, port, local, remote = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    layout = list(files_of(local)) if mode != "list" else []
    auth = Digest(user, password) if user is not None else None
    # The client reads each file as it sends it; so does this side.
    conn = http.client.HTTPConnection("127.0.0.1", port)
    if auth is not None and not login:
        # The client has its challenge from its login before its first transfer.
        expect(conn, auth, "OPTIONS", "/webdav/", (200, 204, 404, 405))
    start = time.perf_counter()
    if login:
        expect(conn, auth, "PROPFIND", remote, (207,), LISTING_BODY, PROPERTIES)
        if mode == "down":
            list_folders(conn, auth, local, remote)
        else:
            expect(conn, auth, "PROPFIND", remote, (207,), LISTING_BODY, LISTING)
    journal = Journal(journal_path, synchronous) if journal_path is not None else None
    if mode == "up":
        if not parent_only:
            expect(conn, auth, "MKCOL", remote, (201,))
        for folder, files in layout:
            expect(conn, auth, "MKCOL", remote + folder + "/", (201,))
            for name, path in files:
                with open(path, "rb") as f:
                    data = f.read()
                expect(conn, auth, "PUT", remote + folder + "/" + name, (201, 204), data)
                if metadata:
                    expect(conn, auth, "PROPFIND", remote + folder + "/" + name, (207,), LISTING_BODY, PROPERTIES)
                if journal is not None:
                    journal.record(folder + "/" + name, len(data))
    elif mode == "list":
        list_folders(conn, auth, local, remote)
    else:
        for folder, files in layout:
            folder_path = folder_fd = None
            if into is not None:
                folder_path = os.path.join(into, folder)
                os.makedirs(folder_path, exist_ok=True)
                folder_fd = os.open(folder_path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                for name, path in files:
                    data = expect(conn, auth, "GET", remote + folder + "/" + name, (200,))
                    if len(data) != os.path.getsize(path):
                        sys.stderr.write("short body for %s\n" % name)
                        sys.exit(1)
                    if folder_fd is not None:
                        place(folder_path, folder_fd, name, data)
                    if journal is not None:
                        journal.record(folder + "/" + name, len(data))
            finally:
                if folder_fd is not None:
                    os.close(folder_fd)
    elapsed = time.perf_counter() - start
    if journal is not None:
        journal.close()
    conn.close()
    print("%.6f" % elapsed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
