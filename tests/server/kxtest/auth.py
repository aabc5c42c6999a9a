"""HTTP authentication: Digest (MD5, qop=auth, nonces issued here and checked) or Basic."""
import base64
import hashlib
import os
import re

REALM = "Kestrix"
_PARAM = re.compile(r'(\w+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^,\s]*))')


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_params(text):
    return {m.group(1).lower(): (m.group(2) if m.group(2) is not None else m.group(3))
            for m in _PARAM.finditer(text)}


class Authenticator:
    def __init__(self, store):
        self.store = store
        self.scheme = "digest"    # or "basic"
        self._nonces = set()

    def challenge(self, stale=False):
        """A new challenge; `stale` says the answer was right but its nonce is no longer taken."""
        if self.scheme == "basic":
            return 'Basic realm="%s"' % REALM
        nonce = base64.b64encode(os.urandom(18)).decode()
        self._nonces.add(nonce)
        return 'Digest realm="%s", qop="auth", algorithm=MD5, nonce="%s", opaque="%s"%s' % (
            REALM, nonce, md5_hex(REALM), ", stale=true" if stale else "")

    def check(self, method, header, request_uri=None):
        """The user the Authorization header proves for this request, or None."""
        if not header:
            return None
        scheme, _, rest = header.partition(" ")
        if self.scheme == "basic" and scheme.lower() == "basic":
            try:
                login, _, password = base64.b64decode(rest.strip()).decode("utf-8").partition(":")
            except ValueError:
                return None
            user = self.store.find_user(login)
            return user if user is not None and user.password == password else None
        if self.scheme != "digest" or scheme.lower() != "digest":
            return None
        p = parse_params(rest)
        user = self.store.find_user(p.get("username", ""))
        if user is None or p.get("realm") != REALM or p.get("nonce") not in self._nonces:
            return None
        if p.get("qop") != "auth" or (p.get("algorithm") or "MD5").upper() != "MD5":
            return None
        if request_uri is not None and p.get("uri") != request_uri:
            return None  # an answer computed for another request
        ha1 = md5_hex("%s:%s:%s" % (p.get("username"), REALM, user.password))
        ha2 = md5_hex("%s:%s" % (method, p.get("uri", "")))
        expected = md5_hex(":".join([ha1, p["nonce"], p.get("nc", ""), p.get("cnonce", ""),
                                     "auth", ha2]))
        return user if p.get("response") == expected else None
