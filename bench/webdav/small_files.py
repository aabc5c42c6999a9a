"""The reference of the small-files benchmarks: one keep-alive http.client connection sending, one
after the other, the requests the client sends. `up PORT LOCAL REMOTE` makes the collection REMOTE
and, for every folder of LOCAL (in name order), the folder and a PUT of each of its files (in name
order); `down PORT LOCAL REMOTE` GETs the same files back; `list PORT LOCAL REMOTE` sends a
PROPFIND of depth 1, for the properties the client's listings ask, of REMOTE and of the folder of
each folder of LOCAL (hidden ones left out), top down. With `--user U --password P` it answers
the server's Digest challenge (MD5, qop auth, as the client does) and then sends its answer with
every request, counting the nonce up; with `--parent-only` the `up` mode leaves REMOTE itself alone
(it exists); with `--metadata` it reads each file's properties back after its PUT (a PROPFIND of
depth 0), as the sync client's upload does. Prints the seconds the requests took; ends with status 1 at the first unexpected answer."""
import hashlib
import http.client
import os
import re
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


def option(name):
    if name in sys.argv:
        at = sys.argv.index(name)
        value = sys.argv[at + 1]
        del sys.argv[at:at + 2]
        return value
    return None


def main():
    user, password = option("--user"), option("--password")
    parent_only = "--parent-only" in sys.argv
    if parent_only:
        sys.argv.remove("--parent-only")
    metadata = "--metadata" in sys.argv
    if metadata:
        sys.argv.remove("--metadata")
    mode, port, local, remote = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    layout = list(files_of(local)) if mode != "list" else []
    auth = Digest(user, password) if user is not None else None
    # The client reads each file as it sends it; so does this side.
    conn = http.client.HTTPConnection("127.0.0.1", port)
    if auth is not None:
        # The client has its challenge from its login before its first transfer.
        expect(conn, auth, "OPTIONS", "/webdav/", (200, 204, 404, 405))
    start = time.perf_counter()
    if mode == "up":
        if not parent_only:
            expect(conn, auth, "MKCOL", remote, (201,))
        for folder, files in layout:
            expect(conn, auth, "MKCOL", remote + folder + "/", (201,))
            for name, path in files:
                with open(path, "rb") as f:
                    expect(conn, auth, "PUT", remote + folder + "/" + name, (201, 204), f.read())
                if metadata:
                    expect(conn, auth, "PROPFIND", remote + folder + "/" + name, (207,), LISTING_BODY,
                           {"Depth": "0", "Content-Type": "application/xml"})
    elif mode == "list":
        listing = {"Depth": "1", "Content-Type": "application/xml"}
        for folder in folders_of(local):
            path = remote if folder == "." else remote + folder + "/"
            expect(conn, auth, "PROPFIND", path, (207,), LISTING_BODY, listing)
    else:
        for folder, files in layout:
            for name, path in files:
                if len(expect(conn, auth, "GET", remote + folder + "/" + name, (200,))) != os.path.getsize(path):
                    sys.stderr.write("short body for %s\n" % name)
                    sys.exit(1)
    elapsed = time.perf_counter() - start
    conn.close()
    print("%.6f" % elapsed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
