"""The test server: one aiohttp application on a plain and a TLS port of 127.0.0.1, with the
control API under CONTROL_PREFIX (a path no client uses), fault injection and a request log."""
import asyncio
import base64
import re
import time
from xml.sax.saxutils import escape

from aiohttp import hdrs, web

from . import dav as davmod
from . import dns as dnsmod
from . import store as st
from . import ws as wsmod
from .auth import Authenticator

CONTROL_PREFIX = "/__kxtest__/"
# Files up to this size come with their bytes in a "tree" answer.
TREE_BODY_BYTES = 4 * 1024 * 1024
DEFAULT_KX_NS = "http://kestrix.com/ns/"
DEFAULT_API_NS = "http://kestrix.com/api/"
COOKIE = "KXSESSION=%s; Path=/; Secure; HttpOnly; SameSite=Lax"


def mask_secret(name, value):
    """Basic credentials are the password in Base64: the log keeps only the scheme."""
    if name.lower() == "authorization" and value.lower().startswith("basic "):
        return "Basic ***"
    return value


class UntypedResponse(web.Response):
    """An answer without Content-Type, a header aiohttp otherwise always adds."""

    async def _prepare_headers(self):
        await super()._prepare_headers()
        self._headers.pop(hdrs.CONTENT_TYPE, None)


class Fault:
    """One fault for the next `count` requests whose method and path match."""

    def __init__(self, options):
        self.method = (options.get("method") or "*").upper()
        self.path = re.compile(options.get("path") or ".*")
        self.count = int(options.get("count", 1))
        self.skip = int(options.get("skip", 0))  # matching requests let through first
        # With "depth" only requests whose Depth header says so ("0", "1", "infinity").
        self.depth = options.get("depth")
        self.action = options["action"]         # "status", "cut", "delay" or "hangup"
        self.status = int(options.get("status", 500))
        self.bytes = int(options.get("bytes", 0))
        self.delay_ms = int(options.get("delay_ms", 0))
        self.location = options.get("location")
        self.body = options.get("body", "")
        # With "content_type" the status answer carries `body` as that type (null: no type at
        # all), so a test scripts a whole answer (a multistatus, say); without it, plain text.
        self.scripted = "content_type" in options
        self.content_type = options.get("content_type")

    def matches(self, request):
        return (self.count > 0 and self.method in ("*", request.method)
                and self.path.search(request.rel_url.raw_path) is not None
                and (self.depth is None
                     or request.headers.get("Depth", "").lower() == str(self.depth).lower()))


class Server:
    def __init__(self, body_dir, hosts_path, kx_ns=DEFAULT_KX_NS, api_ns=DEFAULT_API_NS):
        self.store = st.Store(body_dir)
        self.dns = dnsmod.Records(hosts_path)
        self.auth = Authenticator(self.store)
        self.dav = davmod.Dav(self)
        self.config = {}
        self.defaults = {"kx_ns": kx_ns, "api_ns": api_ns}
        self.reset_config()
        self.faults = []
        self.log = []
        self.ws_sessions = set()
        self.ws_faults = {}
        self.events = []

    def reset_config(self):
        self.config = {"kx_ns": self.defaults["kx_ns"], "api_ns": self.defaults["api_ns"],
                       "filehash": "sha256", "ws_auth": "plain", "auth": "digest",
                       "autodiscover": None, "autodiscover_http": None, "digest_stale": False}
        self.auth.scheme = "digest"

    def app(self):
        app = web.Application(client_max_size=0, middlewares=[self.middleware])
        app.router.add_route("*", "/{tail:.*}", self.dispatch)
        return app

    # ---- request pipeline ----------------------------------------------------------------------
    @web.middleware
    async def middleware(self, request, handler):
        if request.rel_url.raw_path.startswith(CONTROL_PREFIX):
            return await handler(request)
        entry = {"method": request.method, "path": request.rel_url.raw_path_qs,
                 "headers": [[k, mask_secret(k, v)] for k, v in request.headers.items()],
                 "host": request.headers.get("Host", ""), "status": None,
                 "tls": request.secure, "time": time.time()}
        self.log.append(entry)
        fault = next((f for f in self.faults if f.matches(request)), None)
        if fault is not None and fault.skip > 0:
            fault.skip -= 1
            fault = None
        if fault is not None:
            fault.count -= 1
            if fault.action == "delay":
                await asyncio.sleep(fault.delay_ms / 1000.0)
            elif fault.action == "hangup":
                # As a network gone down: the connection closes with no answer at all.
                entry["status"] = 0
                if request.transport is not None:
                    request.transport.abort()
                raise asyncio.CancelledError()
            elif fault.action == "status":
                entry["status"] = fault.status
                headers = {}
                if fault.location:
                    headers["Location"] = fault.location
                if fault.status == 401:
                    headers["WWW-Authenticate"] = self.auth.challenge()
                if fault.scripted:
                    body = fault.body.encode()
                    if fault.content_type is None:
                        return UntypedResponse(status=fault.status, body=body, headers=headers)
                    headers["Content-Type"] = fault.content_type
                    return web.Response(status=fault.status, body=body, headers=headers)
                return web.Response(status=fault.status, text=fault.body, headers=headers)
        try:
            if fault is not None and fault.action == "cut":
                request["cut_at"] = fault.bytes
            resp = await handler(request)
        except web.HTTPException as e:
            entry["status"] = e.status
            raise
        entry["status"] = resp.status
        return resp

    async def dispatch(self, request):
        path = request.rel_url.raw_path
        if path.startswith(CONTROL_PREFIX):
            return await self.control(request, path[len(CONTROL_PREFIX):])
        if path == "/" and request.headers.get("Upgrade", "").lower() == "websocket":
            return await wsmod.handle(self, request)
        if not (path.startswith("/webdav") or path.startswith("/autodiscover")):
            raise web.HTTPNotFound()
        user = self.auth.check(request.method, request.headers.get("Authorization"),
                               request.rel_url.raw_path_qs)
        # "digest_stale": every right Digest answer is told its nonce went stale, for ever.
        stale = user is not None and self.config["digest_stale"] and self.auth.scheme == "digest"
        if user is None or stale:
            # Drain the body so the connection stays usable for the retry.
            async for _ in request.content.iter_chunked(davmod.PUT_CHUNK_BYTES):
                pass
            raise web.HTTPUnauthorized(headers={"WWW-Authenticate": self.auth.challenge(stale)})
        request["set_cookie"] = COOKIE % base64.b16encode(user.login.encode()).decode()
        if path.startswith("/autodiscover"):
            resp = self.autodiscover(user, request.secure)
        elif request.method == "GET" and "cut_at" in request:
            segs = davmod.split_path(path)
            resp = await self.dav.do_get(request, segs, user, cut_at=request["cut_at"])
        else:
            resp = await self.dav.handle(request, user)
        if not resp.prepared:
            resp.headers["Set-Cookie"] = request["set_cookie"]
        return resp

    def autodiscover(self, user, secure=True):
        """The answer: config "autodiscover", or "autodiscover_http" for plain requests when set."""
        plain = None if secure else self.config["autodiscover_http"]
        options = plain or self.config["autodiscover"] or {
            "version": "13.0.1.2", "protocols": [{"type": "DAV", "server": "https://127.0.0.1/"}]}
        parts = ['<?xml version="1.0" encoding="utf-8"?>\n<Autodiscover><Response>']
        if options.get("version") is not None:
            parts.append("<Version>%s</Version>" % escape(options["version"]))
        if options.get("error"):
            parts.append("<Error><Message>%s</Message><Status>%s</Status></Error>" % (
                escape(options["error"].get("message", "")), options["error"].get("status", 0)))
        parts.append("<Account>")
        for p in options.get("protocols", []):
            parts.append("<Protocol><Type>%s</Type><Server>%s</Server></Protocol>" % (
                escape(p.get("type", "")), escape(p.get("server", ""))))
        parts.append("</Account></Response></Autodiscover>\n")
        return web.Response(status=200, body="".join(parts).encode(),
                            headers={"Content-Type": "application/xml"})

    # ---- notify events -----------------------------------------------------------------------
    def send_notify(self, node, attrs, unheard=None):
        """Sends one notify element to every subscribed session whose user sees node, the acting
        user's own sessions included: a WebDAV request does not tell which of a user's devices made
        it, so each of them must hear of the change. `unheard`: a login whose sessions are left out,
        for a test of a change a client finds only by listing."""
        owner = self.store.users.get(node.owner)
        attrs = dict(service="GW", email=owner.email if owner else node.owner, **attrs)
        if "folder-type" not in attrs:
            attrs["folder-type"] = "F"
        element = "<notify %s/>" % " ".join('%s="%s"' % (k, escape(str(v), {'"': "&quot;"}))
                                            for k, v in attrs.items())
        self.events.append(attrs)
        for s in list(self.ws_sessions):
            if s.subscribed and s.user is not None and s.user.login != unheard \
                    and self.store.visible(node, s.user.login):
                asyncio.ensure_future(self.send_ws(s, s.iq(element)))

    async def send_ws(self, session, text):
        try:
            await session.ws.send_str(text)
        except (ConnectionError, RuntimeError):
            pass  # the session went away meanwhile; its client reconnects and re-lists

    def notify_item(self, node, action, unheard=None):
        self.send_notify(node, {"action": action, "type": "item", "item": node.item_id,
                                "folder": node.parent.item_id}, unheard)

    def notify_folder(self, node, action, unheard=None):
        self.send_notify(node, {"action": action, "type": "folder", "item": node.item_id,
                                "folder": node.parent.item_id}, unheard)

    def notify_removed(self, node, unheard=None):
        if node.is_dir:
            self.notify_folder(node, "delete", unheard)
        else:
            self.notify_item(node, "delete", unheard)

    def notify_moved(self, node, old_parent, unheard=None):
        if node.is_dir:
            self.notify_folder(node, "update", unheard)
        else:
            self.send_notify(node, {"action": "delete", "type": "item",
                                    "item": node.item_id, "folder": old_parent.item_id}, unheard)
            self.notify_item(node, "add", unheard)

    def notify_share(self, actor, node, login, action):
        attrs = {"action": action, "type": "acl", "folder": node.item_id}
        owner = self.store.users.get(node.owner)
        attrs = dict(service="GW", email=owner.email if owner else node.owner, **attrs)
        attrs["folder-type"] = "F"
        element = "<notify %s/>" % " ".join('%s="%s"' % (k, escape(str(v), {'"': "&quot;"}))
                                            for k, v in attrs.items())
        self.events.append(attrs)
        for s in list(self.ws_sessions):
            if s.subscribed and s.user is not None and s.user.login == login:
                asyncio.ensure_future(self.send_ws(s, s.iq(element)))

    def log_ws(self, session, text):
        masked = re.sub(r"(<mechanism>plain</mechanism>).*?(</auth>)", r"\1***\2", text, flags=re.S)
        self.log.append({"method": "WS", "path": "/", "headers": [], "host": "",
                         "status": None, "text": masked,
                         "user": session.user.login if session.user else None,
                         "time": time.time()})

    # ---- control API -------------------------------------------------------------------------
    async def control(self, request, what):
        try:
            body = await request.json() if request.can_read_body else {}
        except ValueError:
            return web.json_response({"error": "body is not JSON"}, status=400)
        try:
            result = await self.control_action(request.method, what.strip("/"), body or {},
                                               request.query)
        except (KeyError, ValueError, TypeError) as e:
            return web.json_response({"error": "%s: %s" % (type(e).__name__, e)}, status=400)
        return web.json_response(result if result is not None else {"ok": True})

    async def control_action(self, method, what, body, query):
        if what == "reset":
            self.store.reset(body.get("fixture", body))
            self.reset_config()
            self.faults = []
            self.log = []
            self.events = []
            self.ws_faults = {}
            return None
        if what == "config":
            if method == "POST":
                for key, value in body.items():
                    if key not in self.config:
                        raise KeyError(key)
                    self.config[key] = value
                self.auth.scheme = self.config["auth"]
            return dict(self.config)
        if what == "users":
            if method == "POST":
                self.store.add_user(st.User(**body))
            return [u.to_json() for u in self.store.users.values()]
        if what == "log":
            if method == "DELETE":
                self.log = []
                return None
            return list(self.log)
        if what == "events":
            if method == "DELETE":
                self.events = []
                return None
            return list(self.events)
        if what == "faults":
            if method == "DELETE":
                self.faults = []
                return None
            if method == "POST":
                entries = body if isinstance(body, list) else [body]
                self.faults.extend(Fault(s) for s in entries)
            return [{"method": f.method, "path": f.path.pattern, "count": f.count,
                     "action": f.action} for f in self.faults]
        if what == "node":
            node = self.store.lookup_rel(query["user"], query.get("path", ""))
            if node is None:
                return {"exists": False}
            return {"exists": True, "name": node.name, "path": node.path(),
                    "item_id": node.item_id, "version": node.version, "etag": node.etag,
                    "sha256": node.sha256 if not node.is_dir else None,
                    "size": node.size, "is_dir": node.is_dir, "acl": node.acl, "deny": node.deny}
        if what == "tree":
            return self.tree(query["user"])
        if what == "dns":
            if method == "POST":
                self.dns.set(body.get("records", []))
                self.dns.add_hosts(body.get("hosts", []))
            return {"records": self.dns.entries, "hosts": self.dns.hosts,
                    "queries": self.dns.queries}
        if what == "act":
            return self.act(body)
        if what == "ws":
            return await self.ws_control(body)
        raise KeyError("unknown control path " + what)

    def tree(self, login):
        """Everything below the user's home: paths relative to it (folders end with "/"), with
        each file's hash, size, time and, up to TREE_BODY_BYTES, its bytes."""
        home = self.store.home(login)
        if home is None:
            raise KeyError("no user " + login)
        prefix = home.path()
        out = []
        for node in home.walk():
            if node is home:
                continue
            entry = {"path": node.path()[len(prefix):], "is_dir": node.is_dir,
                     "item_id": node.item_id, "mtime": node.mtime}
            if not node.is_dir:
                entry["sha256"] = node.sha256
                entry["size"] = node.size
                if node.body and node.size <= TREE_BODY_BYTES:
                    with open(node.body, "rb") as f:
                        entry["base64"] = base64.b64encode(f.read()).decode()
                elif node.size == 0:
                    entry["base64"] = ""
            out.append(entry)
        return out

    def act(self, body):
        """Acts as another user: create, change, mkdir, rename, delete, share, deny."""
        user = self.store.users[body["user"]]
        op = body["op"]
        # "notify_self": false leaves the user's own sessions unheard, as a change a client finds
        # only by listing
        unheard = None if body.get("notify_self", True) else user.login
        owner = body.get("owner", body["user"])
        rel = body.get("path", "")
        if op in ("create", "change"):
            data = base64.b64decode(body["base64"]) if "base64" in body else \
                body.get("text", "").encode()
            existing = self.store.lookup_rel(owner, rel)
            if op == "change" and existing is None:
                raise KeyError("no file " + rel)
            node, created = self.store.write_file(owner, rel, data)
            self.notify_item(node, "add" if created else "update", unheard)
            return {"item_id": node.item_id, "etag": node.etag}
        if op == "mkdir":
            node, created = self.store.make_dirs(owner, rel)
            for n in created:
                self.notify_folder(n, "add", unheard)
            return {"item_id": node.item_id, "etag": node.etag}
        node = self.store.lookup_rel(owner, rel)
        if node is None:
            raise KeyError("no resource " + rel)
        if op == "delete":
            self.notify_removed(node, unheard)
            self.store.delete(node)
            return None
        if op == "rename":
            to = [s for s in body["to"].split("/") if s]
            dparent, _ = self.store.make_dirs(owner, "/".join(to[:-1]))
            if dparent.child(to[-1]) is not None and dparent.child(to[-1]) is not node:
                raise ValueError("target exists")
            old_parent = node.parent
            old_parent.remove(node)
            old_parent.touch()
            node.name = to[-1]
            dparent.add(node)
            dparent.touch()
            node.touch()
            self.notify_moved(node, old_parent, unheard)
            return {"item_id": node.item_id, "etag": node.etag}
        if op == "link":
            url = body.get("url")
            key = (self.config["kx_ns"], "filepublicurl")
            if url:
                node.dead[key] = escape(url)
            else:
                node.dead.pop(key, None)
            return None
        if op == "share":
            node, _ = self.store.share(owner, rel, body["with"], body.get("level", "read"))
            level = st.LEVEL_MASKS.get(body.get("level", "read"), 0)
            self.notify_share(user, node, body["with"], "add" if level else "delete")
            return {"item_id": node.item_id, "acl": node.acl}
        if op == "deny":
            bits = {name: bit for _, name, bit in st.PRIVILEGES}
            mask = 0
            for name in body.get("privileges", []):
                mask |= bits[name]
            node = self.store.deny_privileges(owner, rel, body["with"], mask)
            return {"item_id": node.item_id, "deny": node.deny}
        raise KeyError("unknown op " + op)

    async def ws_control(self, body):
        action = body["action"]
        targets = [s for s in self.ws_sessions
                   if body.get("user") is None or (s.user and s.user.login == body["user"])]
        if action == "delay":
            self.ws_faults["delay_ms"] = int(body.get("ms", 0))
        elif action == "drop":
            for s in targets:
                await s.ws.close()
        elif action == "drop_next":
            self.ws_faults["drop_next"] = int(body.get("count", 1))
        elif action == "silence":
            self.ws_faults["silent"] = set(body.get("commands", []))
            if "count" in body:
                self.ws_faults["silent_count"] = int(body["count"])
            else:
                self.ws_faults.pop("silent_count", None)
        elif action in ("send", "big"):
            text = body.get("text") if action == "send" else \
                '<iq xmlns="%s"><big>%s</big></iq>' % (self.config["api_ns"], "x" * int(
                    body.get("bytes", wsmod.BIG_MESSAGE_BYTES)))
            for s in targets:
                await s.ws.send_str(text)
        elif action == "sessions":
            pass
        else:
            raise KeyError("unknown ws action " + action)
        return {"sessions": [{"user": s.user.login if s.user else None,
                              "subscribed": s.subscribed} for s in self.ws_sessions]}
