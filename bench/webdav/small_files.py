"""The reference of the small-files benchmark: one keep-alive http.client connection sending, one
after the other, the requests the client sends. `up PORT LOCAL REMOTE` makes the collection REMOTE
and, for every folder of LOCAL (in name order), the folder and a PUT of each of its files (in name
order); `down PORT LOCAL REMOTE` GETs the same files back. Prints the seconds the requests took;
ends with status 1 at the first unexpected answer."""
import http.client
import os
import sys
import time
import urllib.parse


def files_of(local):
    for folder in sorted(os.listdir(local)):
        names = sorted(os.listdir(os.path.join(local, folder)))
        yield folder, [(name, os.path.join(local, folder, name)) for name in names]


def expect(conn, method, path, statuses, body=None):
    conn.request(method, urllib.parse.quote(path), body=body)
    answer = conn.getresponse()
    data = answer.read()
    if answer.status not in statuses:
        sys.stderr.write("%s %s: %d\n" % (method, path, answer.status))
        sys.exit(1)
    return data


def main():
    mode, port, local, remote = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    layout = list(files_of(local))
    # The client reads each file as it sends it; so does this side.
    conn = http.client.HTTPConnection("127.0.0.1", port)
    start = time.perf_counter()
    if mode == "up":
        expect(conn, "MKCOL", remote, (201,))
        for folder, files in layout:
            expect(conn, "MKCOL", remote + folder + "/", (201,))
            for name, path in files:
                with open(path, "rb") as f:
                    expect(conn, "PUT", remote + folder + "/" + name, (201, 204), f.read())
    else:
        for folder, files in layout:
            for name, path in files:
                if len(expect(conn, "GET", remote + folder + "/" + name, (200,))) != os.path.getsize(path):
                    sys.stderr.write("short body for %s\n" % name)
                    sys.exit(1)
    elapsed = time.perf_counter() - start
    conn.close()
    print("%.6f" % elapsed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
