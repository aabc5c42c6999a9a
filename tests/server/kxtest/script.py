"""One plain WebDAV conversation, run against this server and against Apache's mod_dav, as a
table of request and expected status. "{dest}" in a header stands for the server's URL prefix."""

BASE = "/webdav/alice/cmp/"
PROP_NS = "urn:x-brindle-test:"
PROPPATCH_BODY = ('<?xml version="1.0" encoding="utf-8"?><D:propertyupdate xmlns:D="DAV:" '
                  'xmlns:T="%s"><D:set><D:prop><T:colour>blue</T:colour></D:prop></D:set>'
                  '</D:propertyupdate>' % PROP_NS)

# (name, method, path below BASE, headers, body, expected status)
STEPS = [
    ("mkcol new", "MKCOL", "", {}, None, 201),
    ("mkcol existing", "MKCOL", "", {}, None, 405),
    ("mkcol missing parent", "MKCOL", "missing/sub/", {}, None, 409),
    ("put new", "PUT", "a.txt", {}, b"one", 201),
    ("put over", "PUT", "a.txt", {}, b"two", 204),
    ("get", "GET", "a.txt", {}, None, 200),
    ("head", "HEAD", "a.txt", {}, None, 200),
    ("get missing", "GET", "none.txt", {}, None, 404),
    ("put missing parent", "PUT", "nodir/x.txt", {}, b"x", 409),
    ("put stale if-match", "PUT", "a.txt", {"If-Match": '"stale-tag"'}, b"three", 412),
    ("put if-none-match over file", "PUT", "a.txt", {"If-None-Match": "*"}, b"three", 412),
    ("put if-match missing file", "PUT", "new.txt", {"If-Match": '"stale-tag"'}, b"x", 412),
    ("delete if-match missing file", "DELETE", "new.txt", {"If-Match": '"stale-tag"'}, None, 404),
    ("copy no overwrite new", "COPY", "a.txt", {"Destination": "{dest}b.txt", "Overwrite": "F"},
     None, 201),
    ("copy no overwrite existing", "COPY", "a.txt",
     {"Destination": "{dest}b.txt", "Overwrite": "F"}, None, 412),
    ("copy overwrite", "COPY", "a.txt", {"Destination": "{dest}b.txt", "Overwrite": "T"}, None, 204),
    ("move overwrite new", "MOVE", "b.txt", {"Destination": "{dest}c.txt", "Overwrite": "T"},
     None, 201),
    ("move no overwrite existing", "MOVE", "c.txt",
     {"Destination": "{dest}a.txt", "Overwrite": "F"}, None, 412),
    ("move overwrite existing", "MOVE", "c.txt", {"Destination": "{dest}a.txt", "Overwrite": "T"},
     None, 204),
    ("mkcol sub", "MKCOL", "sub/", {}, None, 201),
    ("put in sub", "PUT", "sub/d.txt", {}, b"dee", 201),
    ("copy folder", "COPY", "sub/", {"Destination": "{dest}sub2/", "Depth": "infinity"}, None, 201),
    ("move folder", "MOVE", "sub2/", {"Destination": "{dest}sub3/"}, None, 201),
    ("copy folder depth 0", "COPY", "sub/", {"Destination": "{dest}sub4/", "Depth": "0"}, None,
     201),
    ("propfind depth 0", "PROPFIND", "", {"Depth": "0"}, None, 207),
    ("propfind depth 1", "PROPFIND", "", {"Depth": "1"}, None, 207),
    ("propfind depth infinity", "PROPFIND", "", {"Depth": "infinity"}, None, 207),
    ("propfind missing", "PROPFIND", "none/", {"Depth": "0"}, None, 404),
    ("proppatch dead property", "PROPPATCH", "a.txt", {"Content-Type": "application/xml"},
     PROPPATCH_BODY.encode(), 207),
    ("delete folder", "DELETE", "sub3/", {}, None, 204),
    ("delete present", "DELETE", "sub/d.txt", {}, None, 204),
    ("delete moved away", "DELETE", "c.txt", {}, None, 404),
    ("delete missing", "DELETE", "sub3/", {}, None, 404),
]

# hrefs each PROPFIND step must list, below BASE
EXPECTED_HREFS = {
    "propfind depth 0": {""},
    "propfind depth 1": {"", "a.txt", "sub/", "sub3/", "sub4/"},
    "propfind depth infinity": {"", "a.txt", "sub/", "sub/d.txt", "sub3/", "sub3/d.txt", "sub4/"},
}


def run(client, dest_prefix, on_step=None):
    """Runs the table; returns [(name, status, reply)]."""
    results = []
    for name, method, path, headers, body, _ in STEPS:
        headers = {k: v.replace("{dest}", dest_prefix + BASE) for k, v in headers.items()}
        reply = client.request(method, BASE + path, headers, body)
        results.append((name, reply.status, reply))
        if on_step is not None:
            on_step(name, reply)
    return results
