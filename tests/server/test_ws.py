"""The test server's WebSocket side through aiohttp's client: the iq login (plain and digest),
the subscription, notify events for another user's changes, the account API and the faults."""
import asyncio
import base64
import hashlib
import re
import ssl
import unittest

import aiohttp

from kxtest.client import Client, Control
from kxtest.harness import ServerProcess

REPLY_TIMEOUT_SECONDS = 30  # a generous bound: the machine may be busy with other builds


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class WsCase(unittest.IsolatedAsyncioTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess()
        cls.control = Control(cls.server.http_port)
        cls.api = cls.server.info["api_ns"]

    @classmethod
    def tearDownClass(cls):
        cls.control.close()
        cls.server.stop()

    async def asyncSetUp(self):
        self.control.post("reset")
        self.session = aiohttp.ClientSession()

    async def asyncTearDown(self):
        await self.session.close()

    async def connect(self):
        ws = await self.session.ws_connect("ws://127.0.0.1:%d/" % self.server.http_port,
                                           protocols=("xmpp",))
        self.assertEqual("xmpp", ws.protocol)
        return ws

    async def ask(self, ws, text):
        await ws.send_str(text)
        return await self.receive(ws)

    async def receive(self, ws):
        msg = await asyncio.wait_for(ws.receive(), REPLY_TIMEOUT_SECONDS)
        self.assertEqual(aiohttp.WSMsgType.TEXT, msg.type, msg)
        return msg.data

    def plain_login(self, user, password):
        payload = base64.b64encode(("%s %s" % (user, password)).encode()).decode()
        return '<iq xmlns="%s"><auth><mechanism>plain</mechanism>%s</auth></iq>' % (self.api, payload)

    def subscription(self):
        return ('<iq xmlns="%s" id=""><subscribe xmlns="api:iq:control"><deviceid></deviceid>'
                '<items><all/></items></subscribe></iq>' % self.api)

    def avatar_request(self, email):
        return ('<iq xmlns="%s" id="">\n    <rpc>\n        <commandname>getavatar</commandname>\n'
                '        <commandparams><email>%s</email></commandparams>\n    </rpc>\n</iq>'
                % (self.api, email))

    def quota_request(self, email):
        return ('<iq xmlns="%s" id="">\n    <rpc>\n        <commandname>getaccountproperties'
                '</commandname>\n        <commandparams>\n            <accountemail>%s'
                '</accountemail>\n            <accountpropertylist>\n            <item>\n'
                '                <propname>a_quota</propname>\n            </item>\n'
                '            </accountpropertylist>\n        </commandparams>\n    </rpc>\n</iq>\n'
                % (self.api, email))

    def refusal(self):
        return ('<iq xmlns="%s"><failure type="error"><status>User not authenticated</status>'
                '</failure></iq>' % self.api)

    async def logged_in(self, user="alice@example.test", password="alice-secret"):
        ws = await self.connect()
        self.assertIn("<success", await self.ask(ws, self.plain_login(user, password)))
        self.assertIn("<subscribe", await self.ask(ws, self.subscription()))
        return ws


class ConversationTest(WsCase):
    async def test_plain_login_subscription_and_notify_of_every_change_seen(self):
        ws = await self.logged_in()
        self.control.post("act", {"user": "alice", "op": "mkdir", "path": "Team"})
        folder = self.control.get("node", "?user=alice&path=Team")["item_id"]
        # her own change too: the server cannot tell which of her devices made it
        self.assertIn('action="add" type="folder" item="%s"' % folder, await self.receive(ws))
        self.control.post("act", {"user": "alice", "op": "share", "path": "Team", "with": "bob",
                                  "level": "write"})
        bob = Client(self.server.http_port, "bob", "bob-secret")
        self.assertEqual(201, bob.request("PUT", "/webdav/alice/Team/n.txt", {}, b"n").status)
        bob.close()
        item = self.control.get("node", "?user=alice&path=Team/n.txt")["item_id"]
        text = await self.receive(ws)
        self.assertEqual('<iq xmlns="%s"><notify service="GW" email="alice@example.test" '
                         'action="add" type="item" item="%s" folder="%s" folder-type="F"/></iq>'
                         % (self.api, item, folder), text)
        self.control.post("act", {"user": "bob", "owner": "alice", "op": "delete",
                                  "path": "Team/n.txt"})
        self.assertIn('action="delete" type="item" item="%s"' % item, await self.receive(ws))
        self.control.post("act", {"user": "bob", "owner": "alice", "op": "mkdir",
                                  "path": "Team/Sub"})
        self.assertIn('action="add" type="folder"', await self.receive(ws))
        alice = Client(self.server.http_port, "alice", "alice-secret")
        self.assertEqual(201, alice.request("PUT", "/webdav/alice/own.txt", {}, b"o").status)
        alice.close()
        item = self.control.get("node", "?user=alice&path=own.txt")["item_id"]
        self.assertIn('action="add" type="item" item="%s"' % item, await self.receive(ws))
        self.control.post("act", {"user": "alice", "op": "create", "path": "unheard.txt",
                                  "text": "u", "notify_self": False})
        self.control.post("act", {"user": "alice", "op": "create", "path": "heard.txt", "text": "h"})
        item = self.control.get("node", "?user=alice&path=heard.txt")["item_id"]
        self.assertIn('type="item" item="%s"' % item, await self.receive(ws))
        await ws.close()

    async def test_share_notifies_the_user_it_is_shared_with(self):
        ws = await self.logged_in("bob", "bob-secret")
        self.control.post("act", {"user": "alice", "op": "mkdir", "path": "ForBob"})
        self.control.post("act", {"user": "alice", "op": "share", "path": "ForBob", "with": "bob",
                                  "level": "read"})
        folder = self.control.get("node", "?user=alice&path=ForBob")["item_id"]
        self.assertIn('<notify service="GW" email="alice@example.test" action="add" type="acl" '
                      'folder="%s"' % folder, await self.receive(ws))
        await ws.close()

    async def test_digest_exchange_checked_by_the_formula(self):
        self.control.post("config", {"ws_auth": "digest"})
        user, password = "alice@example.test", "alice-secret"
        ws = await self.connect()
        reply = await self.ask(ws, self.plain_login(user, password))
        m = re.fullmatch(r".*<challenge.*?>(.*)</challenge>.*", reply)
        challenge = base64.b64decode(m.group(1)).decode()
        m = re.search(r'realm="(.*?)",nonce="(.*?)",qop="(.*?)",algorithm=(.*)', challenge)
        realm, nonce, qop, algorithm = m.groups()
        self.assertEqual(("auth", "md5-sess"), (qop, algorithm))
        ha1 = md5("%s:%s:%s:%s:" % (user, realm, password, nonce))
        ha2 = md5("AUTHENTICATION:")
        response = md5("%s:%s:::auth:%s" % (ha1, nonce, ha2))
        text = ('Digest username="%s",command="AUTHENTICATION",realm="%s",nonce="%s",cnonce="",'
                'nc=,qop=auth,algorithm=md5-sess,uri="",response="%s",opaque=""'
                % (user, realm, nonce, response))
        reply = await self.ask(ws, '<iq xmlns="%s" id=""><response xmlns="urn:ietf:params:xml:ns:'
                               'xmpp-sasl">%s</response></iq>' % (
                                   self.api, base64.b64encode(text.encode()).decode()))
        m = re.fullmatch(r".*<challenge.*?>(.*)</challenge>.*", reply)
        self.assertIn("rspauth", base64.b64decode(m.group(1)).decode())
        reply = await self.ask(ws, '<iq xmlns="%s" id=""><response xmlns="urn:ietf:params:xml:ns:'
                               'xmpp-sasl"/></iq>' % self.api)
        self.assertIn("<success", reply)
        self.assertIn("<subscribe", await self.ask(ws, self.subscription()))
        await ws.close()

    async def test_digest_with_a_wrong_password_fails(self):
        self.control.post("config", {"ws_auth": "digest"})
        ws = await self.connect()
        reply = await self.ask(ws, self.plain_login("alice", "wrong"))
        challenge = base64.b64decode(re.fullmatch(r".*<challenge.*?>(.*)</challenge>.*",
                                                  reply).group(1)).decode()
        realm, nonce = re.search(r'realm="(.*?)",nonce="(.*?)"', challenge).groups()
        response = md5("%s:%s:::auth:%s" % (md5("alice:%s:wrong:%s:" % (realm, nonce)), nonce,
                                              md5("AUTHENTICATION:")))
        text = ('Digest username="alice",command="AUTHENTICATION",realm="%s",nonce="%s",'
                'cnonce="",nc=,qop=auth,algorithm=md5-sess,uri="",response="%s",opaque=""'
                % (realm, nonce, response))
        reply = await self.ask(ws, '<iq xmlns="%s" id=""><response xmlns="urn:ietf:params:xml:ns:'
                               'xmpp-sasl">%s</response></iq>' % (
                                   self.api, base64.b64encode(text.encode()).decode()))
        self.assertIn("<failure", reply)
        self.assertNotIn("<success", reply)
        self.assertEqual(self.refusal(), await self.ask(ws, self.avatar_request("alice")))
        await ws.close()

    async def test_tls_port_speaks_the_same(self):
        context = ssl.create_default_context(cafile=self.server.info["ca"])
        ws = await self.session.ws_connect("wss://localhost:%d/" % self.server.https_port,
                                           protocols=("xmpp",), ssl=context)
        self.assertIn("<success", await self.ask(ws, self.plain_login("bob", "bob-secret")))
        await ws.close()

    async def test_plain_login_with_a_wrong_password_fails(self):
        ws = await self.connect()
        self.assertIn("<failure", await self.ask(ws, self.plain_login("alice", "nope")))
        await ws.close()


class AccountApiTest(WsCase):
    async def test_requests_before_login_are_refused(self):
        ws = await self.connect()
        self.assertEqual(self.refusal(), await self.ask(ws, self.avatar_request("alice@example.test")))
        self.assertEqual(self.refusal(), await self.ask(ws, self.quota_request("alice@example.test")))
        await ws.close()

    async def test_avatar_and_quota_replies_in_order(self):
        ws = await self.connect()
        await ws.send_str(self.plain_login("alice@example.test", "alice-secret"))
        await ws.send_str(self.avatar_request("alice@example.test"))
        await ws.send_str(self.avatar_request("bob@example.test"))
        await ws.send_str(self.quota_request("alice@example.test"))
        replies = [await self.receive(ws) for _ in range(4)]
        self.assertIn("<success", replies[0])
        self.assertIn("<classname>TAccountImage</classname><base64data>iVBORw0KGgo=</base64data>",
                      replies[1])
        self.assertIn("<classname>TAccountImage</classname><base64data/>", replies[2])
        m = re.search(r"<mailboxsize>([0-9]+)</mailboxsize>[\S\s]*<mailboxquota>([0-9]+)"
                      r"</mailboxquota>", replies[3])
        self.assertIn("<classname>TAccountQuota</classname>", replies[3])
        self.assertEqual(("1024", "2048"), m.groups())
        await ws.close()


class WsFaultTest(WsCase):
    async def test_delay_drop_big_and_unsolicited_messages(self):
        ws = await self.logged_in()
        self.control.post("ws", {"action": "send", "user": "alice", "text": "<iq>hello</iq>"})
        self.assertEqual("<iq>hello</iq>", await self.receive(ws))
        self.control.post("ws", {"action": "big", "user": "alice"})
        big = await self.receive(ws)
        self.assertGreater(len(big.encode()), 10000)
        self.control.post("ws", {"action": "delay", "ms": 300})
        loop = asyncio.get_running_loop()
        start = loop.time()
        self.assertIn("TAccountImage", await self.ask(ws, self.avatar_request("alice")))
        self.assertGreaterEqual(loop.time() - start, 0.3)
        self.control.post("ws", {"action": "delay", "ms": 0})
        self.control.post("ws", {"action": "drop", "user": "alice"})
        msg = await asyncio.wait_for(ws.receive(), REPLY_TIMEOUT_SECONDS)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED))

    async def test_drop_on_next_request(self):
        ws = await self.logged_in()
        self.control.post("ws", {"action": "drop_next"})
        await ws.send_str(self.avatar_request("alice"))
        msg = await asyncio.wait_for(ws.receive(), REPLY_TIMEOUT_SECONDS)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED))

    async def test_silenced_command_gets_no_reply(self):
        ws = await self.logged_in()
        self.control.post("ws", {"action": "silence", "commands": ["getavatar"]})
        await ws.send_str(self.avatar_request("alice"))
        # The quota request is answered, and its reply is the next message: the avatar got none.
        self.assertIn("TAccountQuota", await self.ask(ws, self.quota_request("alice")))
        self.control.post("ws", {"action": "silence", "commands": []})
        self.assertIn("TAccountImage", await self.ask(ws, self.avatar_request("alice")))
        await ws.close()

    async def test_counted_silence_of_logins_and_commands(self):
        ws = await self.connect()
        self.control.post("ws", {"action": "silence", "commands": ["auth"], "count": 1})
        await ws.send_str(self.plain_login("alice", "alice-secret"))
        # The second login is answered, and its reply is the next message: the first got none.
        self.assertIn("<success", await self.ask(ws, self.plain_login("alice", "alice-secret")))
        self.control.post("ws", {"action": "silence", "commands": ["getavatar"], "count": 2})
        await ws.send_str(self.avatar_request("alice"))
        await ws.send_str(self.avatar_request("alice"))
        self.assertIn("TAccountQuota", await self.ask(ws, self.quota_request("alice")))
        self.assertIn("TAccountImage", await self.ask(ws, self.avatar_request("alice")))
        await ws.close()

if __name__ == "__main__":
    unittest.main()
