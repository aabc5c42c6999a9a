"""A small blocking HTTP/WebDAV client for the server tests: any method, Digest or Basic
authentication answered from the challenge, one kept-alive connection."""
import base64
import hashlib
import http.client
import json
import os
import re
import ssl
import xml.etree.ElementTree as ET
from urllib.parse import unquote

from .auth import parse_params

TIMEOUT_SECONDS = 20


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def headers_named(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def xml(self):
        return ET.fromstring(self.body)

    def responses(self):
        """{decoded href path: {"{ns}name": (status, element)}} of a multistatus body."""
        out = {}
        for r in self.xml().findall("{DAV:}response"):
            href = unquote(r.findtext("{DAV:}href").strip())
            props = {}
            for ps in r.findall("{DAV:}propstat"):
                status = ps.findtext("{DAV:}status", "")
                for p in ps.find("{DAV:}prop"):
                    props[p.tag] = (status, p)
            out[href] = props
        return out


class Client:
    def __init__(self, port, user=None, password=None, tls_ca=None, host="127.0.0.1"):
        self.port = port
        self.user = user
        self.password = password
        self.host = host
        self.context = None
        if tls_ca is not None:
            self.context = ssl.create_default_context(cafile=tls_ca)
        self.conn = None
        self.challenge = None

    def connect(self):
        if self.context is not None:
            return http.client.HTTPSConnection(self.host, self.port, timeout=TIMEOUT_SECONDS,
                                               context=self.context)
        return http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT_SECONDS)

    def authorization(self, method, path):
        if self.challenge is None or self.user is None:
            return None
        scheme, _, rest = self.challenge.partition(" ")
        if scheme.lower() == "basic":
            token = base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()
            return "Basic " + token
        p = parse_params(rest)
        cnonce = os.urandom(8).hex()
        nc = "00000001"
        ha1 = hashlib.md5(("%s:%s:%s" % (self.user, p["realm"], self.password)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (method, path)).encode()).hexdigest()
        resp = hashlib.md5(":".join([ha1, p["nonce"], nc, cnonce, "auth", ha2]).encode()).hexdigest()
        parts = ['username="%s"' % self.user, 'realm="%s"' % p["realm"], 'nonce="%s"' % p["nonce"],
                 'uri="%s"' % path, 'qop=auth', 'nc=%s' % nc, 'cnonce="%s"' % cnonce,
                 'response="%s"' % resp]
        if "opaque" in p:
            parts.append('opaque="%s"' % p["opaque"])
        if "algorithm" in p:
            parts.append("algorithm=%s" % p["algorithm"])
        return "Digest " + ", ".join(parts)

    def raw(self, method, path, headers=None, body=None):
        if self.conn is None:
            self.conn = self.connect()
        try:
            self.conn.request(method, path, body=body, headers=headers or {})
            r = self.conn.getresponse()
            data = r.read()
        except (http.client.HTTPException, ConnectionError):
            self.conn.close()
            self.conn = None
            raise
        if r.getheader("Connection", "").lower() == "close":
            self.conn.close()
            self.conn = None
        return Reply(r.status, r.getheaders(), data)

    def request(self, method, path, headers=None, body=None):
        """Sends with credentials; a 401 is answered once from its challenge."""
        headers = dict(headers or {})
        if isinstance(body, str):
            body = body.encode()
        auth = self.authorization(method, path)
        if auth:
            headers["Authorization"] = auth
        reply = self.raw(method, path, headers, body)
        if reply.status == 401 and self.user is not None:
            self.challenge = reply.header("WWW-Authenticate")
            headers["Authorization"] = self.authorization(method, path)
            reply = self.raw(method, path, headers, body)
        return reply

    def propfind(self, path, depth="1", props=None):
        if props is None:
            body = '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
        else:
            inner = "".join('<x:%s xmlns:x="%s"/>' % (n, ns) for ns, n in props)
            body = '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop>%s</D:prop>' \
                   '</D:propfind>' % inner
        return self.request("PROPFIND", path, {"Depth": depth,
                                                "Content-Type": "application/xml"}, body)

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


class Control:
    """The control API of the test server."""

    def __init__(self, port, prefix="/__kxtest__/"):
        self.client = Client(port)
        self.prefix = prefix

    def call(self, method, what, payload=None, query=""):
        body = json.dumps(payload) if payload is not None else None
        headers = {"Content-Type": "application/json"} if body else {}
        r = self.client.request(method, self.prefix + what + query, headers, body)
        if r.status != 200:
            raise AssertionError("control %s %s: %d %s" % (method, what, r.status, r.text))
        return json.loads(r.body)

    def post(self, what, payload=None):
        return self.call("POST", what, payload if payload is not None else {})

    def get(self, what, query=""):
        return self.call("GET", what, None, query)

    def delete(self, what):
        return self.call("DELETE", what)

    def close(self):
        self.client.close()


def element_text(elem):
    return "".join(elem.itertext()).strip()


ETAG_PATTERN = re.compile(r'^(W/)?"[^"]*"$')
HTTP_DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|"
                       r"Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT$")
