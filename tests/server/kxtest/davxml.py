"""XML of the WebDAV answers: multistatus, property values, access lists."""
from email.utils import formatdate
from urllib.parse import quote
from xml.sax.saxutils import escape

from . import store as st

DAV = "DAV:"
CALDAV = "urn:ietf:params:xml:ns:caldav"


def http_date(seconds):
    return formatdate(seconds, usegmt=True)


def href(path):
    return quote(path, safe="/@:+,;=!$&'()*~")


def href_value(path):
    """An href inside a property value: a line break, the element with its own namespace, the
    path, a line break. The client's expressions unwrap exactly this form."""
    return '\n<href xmlns="DAV:">%s</href>\n' % href(path)


class Names:
    """Prefixes of one answer; unknown namespaces get their own declaration on the element."""

    def __init__(self, kx_ns):
        self.kx = kx_ns
        self.prefixes = {DAV: "D", kx_ns: "KX", CALDAV: "C"}

    def root_attrs(self):
        return " ".join('xmlns:%s="%s"' % (p, escape(ns)) for ns, p in self.prefixes.items())

    def element(self, ns, name, inner):
        prefix = self.prefixes.get(ns)
        decl = ""
        if prefix is None:
            prefix, decl = "X", ' xmlns:X="%s"' % escape(ns)
        if inner is None or inner == "":
            return "<%s:%s%s/>" % (prefix, name, decl)
        return "<%s:%s%s>%s</%s:%s>" % (prefix, name, decl, inner, prefix, name)

    def ns_of(self, kind):
        return DAV if kind == "dav" else self.kx


def privilege_elements(names, mask):
    return "".join("<D:privilege>%s</D:privilege>" % names.element(names.ns_of(kind), name, "")
                   for kind, name, bit in st.PRIVILEGES if mask & bit)


def acl_xml(names, entries, denies=()):
    """DAV:acl value: one denying ACE per denied user, then one granting ACE per user with the
    privileges of its mask, then the CalDAV free-busy grant for every authenticated user. No
    carriage returns."""
    out = []
    for login, mask in denies:
        out.append("\n<D:ace><D:principal><D:href>/webdav/users/%s/</D:href></D:principal>"
                   "<D:deny>%s</D:deny></D:ace>" % (escape(quote(login, safe="@")),
                                                    privilege_elements(names, mask)))
    for login, mask in entries:
        out.append("\n<D:ace><D:principal><D:href>/webdav/users/%s/</D:href></D:principal>"
                   "<D:grant>%s</D:grant></D:ace>" % (escape(quote(login, safe="@")),
                                                      privilege_elements(names, mask)))
    out.append("\n<D:ace><D:principal><D:authenticated/></D:principal><D:grant><D:privilege>"
               "<C:read-free-busy/></D:privilege></D:grant></D:ace>\n")
    return "".join(out)


def response(names, path, found, missing):
    """One response element: found is [(ns, name, inner)], missing [(ns, name)]."""
    parts = ["<D:response><D:href>%s</D:href>" % escape(href(path))]
    if found:
        parts.append("<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                     "</D:propstat>" % "".join(names.element(ns, n, v) for ns, n, v in found))
    if missing:
        parts.append("<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
                     "</D:propstat>" % "".join(names.element(ns, n, "") for ns, n in missing))
    parts.append("</D:response>")
    return "".join(parts)


def multistatus(names, responses):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus %s>\n%s\n</D:multistatus>\n'
            % (names.root_attrs(), "\n".join(responses)))
