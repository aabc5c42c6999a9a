"""The WebDAV side: HEAD, GET, PUT, MKCOL, DELETE, COPY, MOVE, PROPFIND, PROPPATCH, SEARCH, ACL
below /webdav/, with the principal collection /webdav/users/ for home discovery."""
import asyncio
import hashlib
import os
import re
import time
import xml.etree.ElementTree as ET
from urllib.parse import unquote, urlsplit
from xml.sax.saxutils import escape

from aiohttp import web

from . import davxml as dx
from . import store as st

XML_TYPE = "application/xml; charset=utf-8"
PUT_CHUNK_BYTES = 1 << 20
GET_CHUNK_BYTES = 1 << 16
START_TIME = time.time()


def split_path(raw_path):
    """Decoded segments of a raw request path, or None when it is not below /webdav/."""
    if not raw_path.startswith("/webdav"):
        return None
    rest = raw_path[len("/webdav"):]
    if rest and not rest.startswith("/"):
        return None
    return [unquote(s) for s in rest.split("/") if s]


def parse_xml(body):
    if not body.strip():
        return None
    try:
        return ET.fromstring(body)
    except ET.ParseError:
        raise web.HTTPBadRequest(text="malformed XML")


def qname(tag):
    if tag.startswith("{"):
        ns, _, name = tag[1:].partition("}")
        return ns, name
    return "", tag


def inner_xml(elem):
    text = escape(elem.text or "")
    return text + "".join(ET.tostring(c, encoding="unicode") for c in elem)


def etag_list(value):
    return [v.strip() for v in value.split(",")] if value else []


class Dav:
    def __init__(self, server):
        self.server = server

    @property
    def store(self):
        return self.server.store

    @property
    def names(self):
        return dx.Names(self.server.config["kx_ns"])

    # ---- properties --------------------------------------------------------------------------
    def resourcetype(self, node):
        if node.kind == "root":
            return "<D:collection/><KX:account-root-ancestor/>"
        if node.kind == "account":
            return "<D:collection/><KX:account-root/>"
        if node.is_dir:
            if node.extra_type is not None:
                return "<D:collection/>" + node.extra_type
            return "<D:collection/><KX:filecollection/>"
        return ""

    def node_props(self, node, viewer):
        """(namespace, name) -> inner XML of every property the node has, in answer order."""
        kx = self.server.config["kx_ns"]
        names = self.names
        p = {}
        p[(dx.DAV, "resourcetype")] = self.resourcetype(node)
        p[(dx.DAV, "getlastmodified")] = dx.http_date(node.mtime)
        p[(dx.DAV, "getcontenttype")] = "httpd/unix-directory" if node.is_dir else node.content_type
        p[(dx.DAV, "getetag")] = escape(node.etag)
        if not node.is_dir:
            mode = self.server.config["filehash"]
            own = node.dead.get((kx, "filehash"))
            if own is not None:
                p[(kx, "filehash")] = own
            elif mode == "sha256":
                p[(kx, "filehash")] = node.sha256
            elif mode == "bad":
                p[(kx, "filehash")] = "not-a-sha256:" + node.sha256[:10]
            p[(dx.DAV, "getcontentlength")] = str(node.size)
        if node.is_dir and node.kind != "root":
            owner = self.store.users.get(node.owner)
            p[(kx, "collectionowner")] = escape(owner.email if owner else node.owner)
            p[(kx, "collectionid")] = node.item_id
        p[(dx.DAV, "displayname")] = escape(node.name if node.kind != "root" else "webdav")
        p[(kx, "itemid")] = node.item_id
        for key, value in node.dead.items():
            if key != (kx, "filehash"):
                p[key] = value
        p[(dx.DAV, "current-user-principal")] = dx.href_value("/webdav/users/%s/" % viewer.login)
        if node.kind != "root":
            p[(dx.DAV, "acl")] = dx.acl_xml(names, self.store.effective_acl(node),
                                            self.store.effective_denies(node))
        return p

    def principal_props(self, user, viewer):
        kx = self.server.config["kx_ns"]
        p = {(dx.DAV, "resourcetype"): "<D:collection/>" + ("<D:principal/>" if user else ""),
             (dx.DAV, "getlastmodified"): dx.http_date(START_TIME),
             (dx.DAV, "displayname"): escape(user.display_name if user else "users"),
             (dx.DAV, "current-user-principal"): dx.href_value("/webdav/users/%s/" % viewer.login)}
        if user is not None:
            p[(dx.CALDAV, "calendar-home-set")] = dx.href_value("/webdav/%s/" % user.login)
            if user.default_files:
                p[(kx, "default-files-URL")] = dx.href_value(user.default_files)
        return p

    # ---- resolution --------------------------------------------------------------------------
    def visible_children(self, node, viewer):
        return [c for c in sorted(node.children.values(), key=lambda n: n.name.casefold())
                if self.store.visible(c, viewer.login)]

    def find(self, segs, viewer):
        node = self.store.lookup(segs)
        if node is None or not self.store.visible(node, viewer.login):
            return None
        return node

    def need(self, node, viewer, bits):
        if self.store.mask(node, viewer.login) & bits != bits:
            raise web.HTTPForbidden(text="no right for %s" % node.path())

    def destination(self, request):
        dest = request.headers.get("Destination")
        if not dest:
            raise web.HTTPBadRequest(text="no Destination")
        segs = split_path(urlsplit(dest).path)
        if segs is None or len(segs) < 2 or segs[0] == "users":
            raise web.HTTPForbidden(text="bad Destination")
        return segs

    # ---- methods -----------------------------------------------------------------------------
    async def handle(self, request, viewer):
        segs = split_path(request.rel_url.raw_path)
        if segs is None:
            raise web.HTTPNotFound()
        method = request.method
        if segs[:1] == ["users"]:
            if method in ("PROPFIND",):
                return await self.propfind_principals(request, segs[1:], viewer)
            if method in ("HEAD", "GET", "OPTIONS"):
                return web.Response(status=200)
            raise web.HTTPMethodNotAllowed(method, ["PROPFIND", "HEAD", "GET"])
        handler = getattr(self, "do_" + method.lower(), None)
        if handler is None:
            raise web.HTTPNotImplemented(text="method %s" % method)
        return await handler(request, segs, viewer)

    async def do_options(self, request, segs, viewer):
        return web.Response(status=200, headers={
            "DAV": "1, 2, access-control, extended-mkcol",
            "Allow": "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, "
                     "SEARCH, ACL"})

    def file_headers(self, node):
        return {"ETag": node.etag, "Last-Modified": dx.http_date(node.mtime),
                "Content-Type": node.content_type if not node.is_dir else "text/html"}

    async def do_head(self, request, segs, viewer):
        node = self.find(segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        headers = self.file_headers(node)
        if "set_cookie" in request:
            headers["Set-Cookie"] = request["set_cookie"]
        resp = web.StreamResponse(status=200, headers=headers)
        resp.content_length = 0 if node.is_dir else node.size
        await resp.prepare(request)
        await resp.write_eof()
        return resp

    async def do_get(self, request, segs, viewer, cut_at=None):
        node = self.find(segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        if node.is_dir:
            body = "".join("<a href=\"%s\">%s</a>\n" % (dx.href(c.path()), escape(c.name))
                           for c in self.visible_children(node, viewer))
            return web.Response(status=200, text=body, content_type="text/html",
                                headers={"ETag": node.etag})
        self.need(node, viewer, st.READ_CONTENT)
        headers = self.file_headers(node)
        if "set_cookie" in request:
            headers["Set-Cookie"] = request["set_cookie"]
        resp = web.StreamResponse(status=200, headers=headers)
        resp.content_length = node.size
        await resp.prepare(request)
        count = node.size if cut_at is None else min(cut_at, node.size)
        with open(node.body, "rb") as f:
            if count > 0:
                if cut_at is None:
                    try:
                        await asyncio.get_running_loop().sendfile(request.transport, f, 0, count)
                    except NotImplementedError:  # TLS: no sendfile, plain writes
                        await self.copy_blocks(resp, f, count)
                else:
                    await self.copy_blocks(resp, f, count)
        if cut_at is not None:
            # The promised length is never reached: the client sees a broken body.
            await resp.drain()
            request.transport.close()
            return resp
        await resp.write_eof()
        return resp

    @staticmethod
    async def copy_blocks(resp, f, count):
        while count > 0:
            block = f.read(min(GET_CHUNK_BYTES, count))
            if not block:
                break
            await resp.write(block)
            count -= len(block)

    def check_preconditions(self, request, node):
        if_match = request.headers.get("If-Match")
        if if_match is not None:
            tags = etag_list(if_match)
            if node is None or ("*" not in tags and node.etag not in tags):
                raise web.HTTPPreconditionFailed()
        if_none = request.headers.get("If-None-Match")
        if if_none is not None and node is not None:
            tags = etag_list(if_none)
            if "*" in tags or node.etag in tags:
                raise web.HTTPPreconditionFailed()

    def parent_for_new(self, segs, viewer):
        if len(segs) < 2:
            raise web.HTTPForbidden(text="account roots cannot be changed")
        parent = self.find(segs[:-1], viewer)
        if parent is None or not parent.is_dir:
            raise web.HTTPConflict(text="missing parent")
        return parent

    async def do_put(self, request, segs, viewer):
        parent = self.parent_for_new(segs, viewer)
        node = parent.child(segs[-1])
        if node is not None and not self.store.visible(node, viewer.login):
            node = None
        if node is not None and node.is_dir:
            raise web.HTTPMethodNotAllowed("PUT", ["PROPFIND"])
        if request.headers.get("If-Match") is not None and node is None:
            raise web.HTTPPreconditionFailed()
        self.check_preconditions(request, node)
        self.need(parent if node is None else node, viewer,
                  st.BIND_ITEM if node is None else st.WRITE_CONTENT)
        tmp = os.path.join(self.store.body_dir, "upload-%s.part" % os.urandom(6).hex())
        digest = hashlib.sha256()
        size = 0
        try:
            with open(tmp, "wb") as f:
                async for block in request.content.iter_chunked(PUT_CHUNK_BYTES):
                    f.write(block)
                    digest.update(block)
                    size += len(block)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise
        # The tree may have changed while the body arrived.
        parent = self.find(segs[:-1], viewer)
        if parent is None or not parent.is_dir:
            os.unlink(tmp)
            raise web.HTTPConflict(text="missing parent")
        node = parent.child(segs[-1])
        created = node is None
        if created:
            node = st.Node(segs[-1], False, parent.owner, self.store.new_id())
            parent.add(node)
            parent.touch()
        else:
            node.touch()
        ctype = request.headers.get("Content-Type")
        if ctype:
            node.content_type = ctype
        self.store.store_body(node, tmp, digest.hexdigest(), size)
        self.server.notify_item(node, "add" if created else "update")
        return web.Response(status=201 if created else 204, headers={"ETag": node.etag})

    async def do_mkcol(self, request, segs, viewer):
        body = await request.text()
        extra = None
        if body.strip():
            try:
                root = ET.fromstring(body)
            except ET.ParseError:
                raise web.HTTPUnsupportedMediaType()
            if qname(root.tag) != (dx.DAV, "mkcol"):
                raise web.HTTPUnsupportedMediaType()
            rt = root.find("{DAV:}set/{DAV:}prop/{DAV:}resourcetype")
            if rt is not None:
                extra = "".join(ET.tostring(c, encoding="unicode") for c in rt
                                if qname(c.tag) != (dx.DAV, "collection"))
        if len(segs) < 2:
            raise web.HTTPMethodNotAllowed("MKCOL", ["PROPFIND"])
        parent = self.parent_for_new(segs, viewer)
        existing = parent.child(segs[-1])
        if existing is not None and self.store.visible(existing, viewer.login):
            raise web.HTTPMethodNotAllowed("MKCOL", ["PROPFIND"])
        self.need(parent, viewer, st.BIND_COLLECTION)
        node = self.store.new_collection(segs[-1], parent.owner)
        if extra:
            node.extra_type = extra
        parent.add(node)
        parent.touch()
        self.server.notify_folder(node, "add")
        return web.Response(status=201)

    async def do_delete(self, request, segs, viewer):
        node = self.find(segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        if node.kind in ("root", "account"):
            raise web.HTTPForbidden(text="account roots cannot be deleted")
        self.check_preconditions(request, node)
        self.need(node.parent, viewer,
                  st.UNBIND_COLLECTION if node.is_dir else st.UNBIND_ITEM)
        self.server.notify_removed(node)
        self.store.delete(node)
        return web.Response(status=204)

    async def do_copy(self, request, segs, viewer):
        return await self.copy_or_move(request, segs, viewer, move=False)

    async def do_move(self, request, segs, viewer):
        return await self.copy_or_move(request, segs, viewer, move=True)

    async def copy_or_move(self, request, segs, viewer, move):
        node = self.find(segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        if node.kind in ("root", "account"):
            raise web.HTTPForbidden()
        dsegs = self.destination(request)
        overwrite = request.headers.get("Overwrite", "T").upper() != "F"
        depth = request.headers.get("Depth", "infinity").lower()
        dparent = self.find(dsegs[:-1], viewer)
        if dparent is None or not dparent.is_dir:
            raise web.HTTPConflict(text="missing destination parent")
        target = dparent.child(dsegs[-1])
        if target is node:
            if move and target.name != dsegs[-1]:
                # Only the case of the name changes: the same resource takes the new spelling.
                dparent.remove(node)
                node.name = dsegs[-1]
                dparent.add(node)
                node.touch()
                dparent.touch()
                self.server.notify_moved(node, node.parent)
                return web.Response(status=201)
            raise web.HTTPForbidden(text="source and destination are the same")
        if node.is_dir and dparent.path().startswith(node.path()):
            raise web.HTTPForbidden(text="destination inside source")
        if target is not None and not overwrite:
            raise web.HTTPPreconditionFailed()
        self.need(dparent, viewer, st.BIND_COLLECTION if node.is_dir else st.BIND_ITEM)
        if move:
            self.need(node.parent, viewer,
                      st.UNBIND_COLLECTION if node.is_dir else st.UNBIND_ITEM)
        if target is not None:
            self.server.notify_removed(target)
            self.store.delete(target)
        if move:
            old_parent = node.parent
            old_parent.remove(node)
            old_parent.touch()
            node.name = dsegs[-1]
            dparent.add(node)
            dparent.touch()
            node.touch()
            self.server.notify_moved(node, old_parent)
        else:
            copy = self.store.copy_tree(node, dsegs[-1], dparent.owner, depth != "0")
            dparent.add(copy)
            dparent.touch()
            for n in copy.walk():
                if n.is_dir:
                    self.server.notify_folder(n, "add")
                else:
                    self.server.notify_item(n, "add")
        return web.Response(status=204 if target is not None else 201)

    # ---- PROPFIND and friends --------------------------------------------------------------------
    def requested(self, body):
        """None for allprop, else the list of (namespace, name) asked for."""
        root = parse_xml(body)
        if root is None:
            return None
        prop = root.find("{DAV:}prop")
        if prop is None:
            return None
        return [qname(c.tag) for c in prop]

    def answer(self, path, props, wanted, allprop_skip=((dx.DAV, "acl"),)):
        names = self.names
        if wanted is None:
            found = [(ns, n, v) for (ns, n), v in props.items() if (ns, n) not in allprop_skip
                     and n not in ("current-user-principal", "calendar-home-set")]
            return dx.response(names, path, found, [])
        found = [(ns, n, props[(ns, n)]) for ns, n in wanted if (ns, n) in props]
        missing = [(ns, n) for ns, n in wanted if (ns, n) not in props]
        return dx.response(names, path, found, missing)

    @staticmethod
    def depth(request, default="infinity"):
        value = request.headers.get("Depth", default).lower()
        if value not in ("0", "1", "infinity"):
            raise web.HTTPBadRequest(text="bad Depth")
        return value

    def multistatus(self, responses):
        return web.Response(status=207, body=dx.multistatus(self.names, responses).encode(),
                            headers={"Content-Type": XML_TYPE})

    async def do_propfind(self, request, segs, viewer):
        wanted = self.requested(await request.text())
        depth = self.depth(request)
        node = self.find(segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        responses = []

        def visit(n, level):
            responses.append(self.answer(n.path(), self.node_props(n, viewer), wanted))
            if n.is_dir and (depth == "infinity" or level < int(depth)):
                for c in self.visible_children(n, viewer):
                    visit(c, level + 1)
        visit(node, 0)
        return self.multistatus(responses)

    async def propfind_principals(self, request, segs, viewer):
        wanted = self.requested(await request.text())
        depth = self.depth(request)
        users = sorted(self.store.users.values(), key=lambda u: u.login)
        if not segs:
            responses = [self.answer("/webdav/users/", self.principal_props(None, viewer), wanted)]
            if depth != "0":
                responses += [self.answer("/webdav/users/%s/" % u.login,
                                          self.principal_props(u, viewer), wanted) for u in users]
            return self.multistatus(responses)
        user = self.store.user_by_login(segs[0])
        if user is None or len(segs) > 1:
            raise web.HTTPNotFound()
        return self.multistatus([self.answer("/webdav/users/%s/" % user.login,
                                             self.principal_props(user, viewer), wanted)])

    async def do_proppatch(self, request, segs, viewer):
        node = self.find(segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        self.need(node, viewer, st.WRITE_CONTENT)
        root = parse_xml(await request.text())
        if root is None or qname(root.tag) != (dx.DAV, "propertyupdate"):
            raise web.HTTPBadRequest(text="no propertyupdate")
        live = set(self.node_props(node, viewer)) - set(node.dead)
        live.discard((self.server.config["kx_ns"], "filehash"))
        results = []
        changes = []
        for action in root:
            kind = qname(action.tag)
            prop = action.find("{DAV:}prop")
            for p in (prop if prop is not None else []):
                key = qname(p.tag)
                results.append((key, key not in live))
                changes.append((kind[1], key, inner_xml(p)))
        if all(ok for _, ok in results):
            for kind, key, value in changes:
                if kind == "set":
                    node.dead[key] = value
                else:
                    node.dead.pop(key, None)
            node.touch()
            found = [(ns, n, "") for (ns, n), _ in results]
            return self.multistatus([dx.response(self.names, node.path(), found, [])])
        names = self.names
        parts = ["<D:response><D:href>%s</D:href>" % escape(dx.href(node.path()))]
        for (ns, n), ok in results:
            status = "424 Failed Dependency" if ok else "403 Forbidden"
            parts.append("<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 %s</D:status>"
                         "</D:propstat>" % (names.element(ns, n, ""), status))
        parts.append("</D:response>")
        return self.multistatus(["".join(parts)])

    async def do_search(self, request, segs, viewer):
        root = parse_xml(await request.text())
        if root is None:
            raise web.HTTPBadRequest(text="no search")
        basic = root.find("{DAV:}basicsearch")
        if basic is None:
            raise web.HTTPBadRequest(text="no basicsearch")
        kx = self.server.config["kx_ns"]
        wanted = [qname(c.tag) for c in basic.find("{DAV:}select/{DAV:}prop")] \
            if basic.find("{DAV:}select/{DAV:}prop") is not None else None
        scope = basic.find("{DAV:}from/{DAV:}scope")
        scope_href = scope.findtext("{DAV:}href", "").strip() if scope is not None else ""
        depth = (scope.findtext("{DAV:}depth", "infinity").strip().lower()
                 if scope is not None else "infinity")
        scope_segs = split_path(urlsplit(scope_href).path) if scope_href else segs
        if scope_segs is None:
            raise web.HTTPBadRequest(text="bad scope")
        where = basic.find("{DAV:}where")
        only_collections = where is not None and where.find("{DAV:}is-collection") is not None
        item_id = None
        if where is not None and where.find("{DAV:}equal") is not None:
            eq = where.find("{DAV:}equal")
            props = eq.find("{DAV:}prop")
            if props is None or props.find("{%s}itemid" % kx) is None:
                raise web.HTTPBadRequest(text="unsupported condition")
            item_id = (eq.findtext("{DAV:}literal") or "").strip()
        node = self.find(scope_segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        results = []

        def visit(n, level):
            if (not only_collections or n.is_dir) and (item_id is None or n.item_id == item_id):
                results.append(n)
            if n.is_dir and (depth == "infinity" or level < int(depth)):
                for c in self.visible_children(n, viewer):
                    visit(c, level + 1)
        visit(node, 0)
        return self.multistatus([self.answer(n.path(), self.node_props(n, viewer), wanted)
                                 for n in results])

    async def do_acl(self, request, segs, viewer):
        node = self.find(segs, viewer)
        if node is None:
            raise web.HTTPNotFound()
        if not node.is_dir or node.kind in ("root",):
            raise web.HTTPForbidden(text="access lists are kept on folders")
        self.need(node, viewer, st.WRITE_ACL)
        root = parse_xml(await request.text())
        if root is None or qname(root.tag) != (dx.DAV, "acl"):
            raise web.HTTPBadRequest(text="no acl")
        kx = self.server.config["kx_ns"]
        bits = {(self.names.ns_of(kind) if kind == "dav" else kx, name): bit
                for kind, name, bit in st.PRIVILEGES}
        new_acl = {}
        new_deny = {}
        for ace in root.findall("{DAV:}ace"):
            principal_href = ace.findtext("{DAV:}principal/{DAV:}href")
            if not principal_href:
                continue
            m = re.match(r"^/webdav/users/([^/]+)/$", principal_href.strip())
            if m is None:
                continue
            login = unquote(m.group(1))
            if login == node.owner:
                continue
            denied = 0
            for priv in ace.findall("{DAV:}deny/{DAV:}privilege/*"):
                denied |= bits.get(qname(priv.tag), 0)
            if denied:
                new_deny[login] = new_deny.get(login, 0) | denied
            if ace.find("{DAV:}grant") is None:
                continue
            mask = 0
            for priv in ace.findall("{DAV:}grant/{DAV:}privilege/*"):
                mask |= bits.get(qname(priv.tag), 0)
            if mask:
                mask |= st.READ_CURRENT_USER_PRIVILEGE_SET
            new_acl[login] = mask
        node.deny = new_deny
        before = dict(node.acl)
        node.acl = {u: m for u, m in new_acl.items() if m}
        node.touch()
        for login in node.acl:
            if login not in before:
                self.server.notify_share(viewer, node, login, "add")
        for login in before:
            if login not in node.acl:
                self.server.notify_share(viewer, node, login, "delete")
        return web.Response(status=204)
