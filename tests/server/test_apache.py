"""The same plain WebDAV script against this server and Debian's Apache (mod_dav_fs,
mod_auth_digest): status codes, href sets, the date form and fresh tags after every PUT must
agree; the differences that a decision of the real server makes are checked as differences."""
import unittest

from kxtest import apache, script
from kxtest.client import Client, HTTP_DATE, element_text
from kxtest.harness import ServerProcess, wait_for

LOGIN, PASSWORD = "alice", "alice-secret"
# Apache makes a tag strong a second after the change; the rest is margin for a busy machine.
STRONG_TAG_TIMEOUT_SECONDS = 30


@unittest.skipUnless(apache.available(), "apache2 with mod_dav_fs is not installed")
class ApacheComparisonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ours = ServerProcess()
        cls.apache = apache.Apache(LOGIN, PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.apache.stop()
        cls.ours.stop()

    def setUp(self):
        self.clients = {"ours": Client(self.ours.http_port, LOGIN, PASSWORD),
                        "apache": Client(self.apache.port, LOGIN, PASSWORD)}

    def tearDown(self):
        for c in self.clients.values():
            c.close()

    def etag(self, client, path):
        r = client.propfind(path, "0", [("DAV:", "getetag")])
        return element_text(list(r.responses().values())[0]["{DAV:}getetag"][1])

    def run_script(self, name, client, port):
        tags = []

        def on_step(step, reply):
            if step.startswith("put") and reply.status in (201, 204):
                tags.append(self.etag(client, script.BASE + "a.txt"))
        results = script.run(client, "http://127.0.0.1:%d" % port, on_step)
        return results, tags

    def test_script_agrees(self):
        ours, our_tags = self.run_script("ours", self.clients["ours"], self.ours.http_port)
        theirs, their_tags = self.run_script("apache", self.clients["apache"], self.apache.port)
        for step, (name, our_status, our_reply), (_, their_status, their_reply) in zip(
                script.STEPS, ours, theirs):
            with self.subTest(step=name):
                self.assertEqual(step[5], their_status, "the table matches Apache")
                self.assertEqual(their_status, our_status)
                if name in script.EXPECTED_HREFS:
                    self.assertEqual(set(their_reply.responses()), set(our_reply.responses()))
                    for reply in (our_reply, their_reply):
                        for props in reply.responses().values():
                            date = element_text(props["{DAV:}getlastmodified"][1])
                            self.assertRegex(date, HTTP_DATE)
        for tags in (our_tags, their_tags):
            self.assertEqual(len(tags), len(set(tags)), "every PUT changes the tag")
        for client in self.clients.values():
            r = client.propfind(script.BASE + "a.txt", "0", [(script.PROP_NS, "colour")])
            props = list(r.responses().values())[0]
            self.assertEqual("blue", element_text(props["{%s}colour" % script.PROP_NS][1]))

    def test_if_match_with_the_current_tag(self):
        for name, client in self.clients.items():
            with self.subTest(server=name):
                path = "/webdav/alice/ifmatch-%s.txt" % name
                self.assertEqual(201, client.request("PUT", path, {}, b"1").status)
                # Apache's tag is weak during the second of the change; take it afterwards.
                self.assertTrue(wait_for(lambda: not self.etag(client, path).startswith("W/"),
                                         timeout=STRONG_TAG_TIMEOUT_SECONDS, step=0.1))
                tag = self.etag(client, path)
                self.assertEqual(204, client.request("PUT", path, {"If-Match": tag}, b"2").status)
                self.assertEqual(412, client.request("PUT", path, {"If-Match": tag}, b"3").status)

    def test_wrong_digest_password(self):
        for name, port in (("ours", self.ours.http_port), ("apache", self.apache.port)):
            with self.subTest(server=name):
                wrong = Client(port, LOGIN, "wrong")
                r = wrong.request("PROPFIND", "/webdav/alice/", {"Depth": "0"})
                self.assertEqual(401, r.status)
                self.assertTrue(r.header("WWW-Authenticate").startswith("Digest"))
                wrong.close()

    def test_known_differences(self):
        """Where the real server decides otherwise than Apache: the names fold case, access
        lists are written with the ACL method, and answers are application/xml."""
        ours, theirs = self.clients["ours"], self.clients["apache"]
        for client in (ours, theirs):
            self.assertEqual(201, client.request("PUT", "/webdav/alice/Case.txt", {}, b"c").status)
        self.assertEqual(200, ours.request("GET", "/webdav/alice/case.txt").status)
        self.assertEqual(404, theirs.request("GET", "/webdav/alice/case.txt").status)
        acl = ('<?xml version="1.0" encoding="utf-8"?> <D:acl xmlns:D="DAV:"><D:ace> <D:principal>'
               '<D:authenticated /> </D:principal> <D:grant> <D:privilege> <read-free-busy '
               'xmlns="urn:ietf:params:xml:ns:caldav" /> </D:privilege> </D:grant> </D:ace> '
               '</D:acl>')
        self.assertEqual(201, ours.request("MKCOL", "/webdav/alice/acl/").status)
        self.assertEqual(201, theirs.request("MKCOL", "/webdav/alice/acl/").status)
        self.assertEqual(204, ours.request("ACL", "/webdav/alice/acl/", {}, acl).status)
        self.assertEqual(501, theirs.request("ACL", "/webdav/alice/acl/", {}, acl).status)
        self.assertTrue(ours.propfind("/webdav/alice/", "0").header("Content-Type")
                        .startswith("application/xml"))
        self.assertTrue(theirs.propfind("/webdav/alice/", "0").header("Content-Type")
                        .startswith("text/xml"))


if __name__ == "__main__":
    unittest.main()
