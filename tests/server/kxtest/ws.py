"""The WebSocket side on "/" with the subprotocol "xmpp": the server's XML "iq" protocol with
the plain login, the digest exchange, the subscription, notify events and the account API.
Every request gets exactly one reply, in order."""
import asyncio
import base64
import os
import re

from aiohttp import web, WSMsgType

from .auth import md5_hex

SASL_NS = "urn:ietf:params:xml:ns:xmpp-sasl"
DIGEST_REALM = "kestrix"
BIG_MESSAGE_BYTES = 12000


class WsSession:
    def __init__(self, server, ws):
        self.server = server
        self.ws = ws
        self.user = None          # set once the login succeeded
        self.subscribed = False
        self.pending_user = None  # user of a running digest exchange
        self.nonce = None
        self.digest_ok = False

    @property
    def api_ns(self):
        return self.server.config["api_ns"]

    def iq(self, inner, with_id=False):
        return '<iq xmlns="%s"%s>%s</iq>' % (self.api_ns, ' id=""' if with_id else "", inner)

    async def send(self, text):
        delay = self.server.ws_faults.get("delay_ms", 0)
        if delay:
            await asyncio.sleep(delay / 1000.0)
        await self.ws.send_str(text)

    def refusal(self):
        return self.iq('<failure type="error"><status>User not authenticated</status></failure>')

    def login_failure(self):
        return self.iq('<failure type="auth"><status>Invalid credentials</status></failure>')

    async def on_text(self, text):
        self.server.log_ws(self, text)
        faults = self.server.ws_faults
        if faults.get("drop_next", 0) > 0:
            faults["drop_next"] -= 1
            await self.ws.close()
            return
        if "<mechanism>plain</mechanism>" in text:
            if self.silenced("auth"):
                return  # a silenced login: it stays unanswered
            await self.send(self.plain_login(text))
        elif "<response" in text:
            await self.send(self.digest_response(text))
        elif "<subscribe" in text:
            if self.user is None:
                await self.send(self.refusal())
            else:
                self.subscribed = True
                await self.send(self.iq('<subscribe xmlns="api:iq:control"><result>ok</result>'
                                        '</subscribe>', with_id=True))
        elif "<rpc>" in text:
            if self.silenced(self.rpc_command(text)):
                return  # a silent command: the request stays unanswered
            await self.send(self.rpc(text))
        else:
            await self.send(self.iq('<failure type="error"><status>Unknown request</status>'
                                    '</failure>'))

    def silenced(self, command):
        """Whether this request ("auth" for a plain login, else the rpc command) gets no reply;
        a counted silence ends after that many requests."""
        faults = self.server.ws_faults
        if command not in faults.get("silent", ()):
            return False
        left = faults.get("silent_count")
        if left is not None:
            left -= 1
            faults["silent_count"] = left
            if left <= 0:
                faults.pop("silent", None)
                faults.pop("silent_count", None)
        return True

    def plain_login(self, text):
        m = re.search(r"<mechanism>plain</mechanism>(.*?)</auth>", text, re.S)
        try:
            login, _, password = base64.b64decode(m.group(1).strip()).decode("utf-8").partition(" ")
        except (AttributeError, ValueError):
            return self.login_failure()
        user = self.server.store.find_user(login)
        if user is None:
            return self.login_failure()
        if self.server.config["ws_auth"] == "digest":
            # The password is proven by the digest response, not by the plain payload.
            self.pending_user = login
            self.nonce = base64.b64encode(os.urandom(12)).decode()
            self.digest_ok = False
            challenge = 'realm="%s",nonce="%s",qop="auth",algorithm=md5-sess' % (
                DIGEST_REALM, self.nonce)
            return self.iq('<challenge xmlns="%s">%s</challenge>' % (
                SASL_NS, base64.b64encode(challenge.encode()).decode()))
        if user.password != password:
            return self.login_failure()
        self.user = user
        return self.iq("<success/>")

    def digest_response(self, text):
        m = re.search(r"<response[^>]*>(.*?)</response>", text, re.S)
        if m is None:
            # The empty response closes the exchange after the server's rspauth.
            if self.digest_ok and self.pending_user is not None:
                self.user = self.server.store.find_user(self.pending_user)
                self.pending_user = None
                return self.iq("<success/>")
            return self.login_failure()
        if self.pending_user is None:
            return self.login_failure()
        try:
            answer = base64.b64decode(m.group(1).strip()).decode("utf-8")
        except ValueError:
            return self.login_failure()
        user = self.server.store.find_user(self.pending_user)
        fields = {k: (a or b) for k, a, b in
                  re.findall(r'(\w+)=(?:"([^"]*)"|([^,]*))', answer)}
        expected = digest_expected(self.pending_user, DIGEST_REALM, user.password, self.nonce)
        if fields.get("response") != expected or fields.get("nonce") != self.nonce:
            self.pending_user = None
            return self.login_failure()
        self.digest_ok = True
        rspauth = "rspauth=%s" % md5_hex(expected + ":" + self.nonce)
        return self.iq('<challenge xmlns="%s">%s</challenge>' % (
            SASL_NS, base64.b64encode(rspauth.encode()).decode()))

    @staticmethod
    def rpc_command(text):
        command = re.search(r"<commandname>(.*?)</commandname>", text, re.S)
        return command.group(1).strip() if command else ""

    def rpc(self, text):
        if self.user is None:
            return self.refusal()
        command = self.rpc_command(text)
        if command == "getavatar":
            email = re.search(r"<email>(.*?)</email>", text, re.S)
            who = self.server.store.find_user(email.group(1).strip() if email else "")
            image = who.avatar if who is not None and who.avatar else ""
            data = "<base64data>%s</base64data>" % image if image else "<base64data/>"
            return self.iq("<result><classname>TAccountImage</classname>%s</result>" % data,
                           with_id=True)
        if command == "getaccountproperties":
            email = re.search(r"<accountemail>(.*?)</accountemail>", text, re.S)
            who = self.server.store.find_user(email.group(1).strip() if email else "")
            if who is None:
                return self.iq('<failure type="error"><status>Unknown account</status></failure>',
                               with_id=True)
            size, quota = who.quota
            return self.iq("<result><item><classname>TAccountQuota</classname>"
                           "<mailboxsize>%d</mailboxsize>\n<mailboxquota>%d</mailboxquota>"
                           "</item></result>" % (size, quota), with_id=True)
        return self.iq('<failure type="error"><status>Unknown command</status></failure>',
                       with_id=True)


def digest_expected(user_name, realm, password, nonce):
    """The response the client computes: MD5 hex digests joined by ":", empty cnonce, nonce
    count and digest-uri, command "AUTHENTICATION"."""
    ha1 = md5_hex("%s:%s:%s:%s:%s" % (user_name, realm, password, nonce, ""))
    ha2 = md5_hex("AUTHENTICATION:")
    return md5_hex("%s:%s:%s:%s:%s:%s" % (ha1, nonce, "", "", "auth", ha2))


async def handle(server, request):
    ws = web.WebSocketResponse(protocols=("xmpp",), max_msg_size=0)
    await ws.prepare(request)
    session = WsSession(server, ws)
    server.ws_sessions.add(session)
    try:
        async for msg in ws:
            if msg.type == WSMsgType.TEXT:
                await session.on_text(msg.data)
            elif msg.type == WSMsgType.ERROR:
                break
    finally:
        server.ws_sessions.discard(session)
    return ws
