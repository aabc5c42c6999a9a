"""The test server's WebDAV side: the plain script, case folding, tags, the file hash switch,
home discovery, SEARCH, access lists, autodiscover, cookies and authentication."""
import hashlib
import http.client
import re
import time
import unittest

from kxtest import script
from kxtest.client import Client, Control, HTTP_DATE, element_text
from kxtest.harness import ServerProcess

KX = "http://kestrix.com/ns/"
DAV = "DAV:"
CALDAV = "urn:ietf:params:xml:ns:caldav"


class ServerCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess()
        cls.control = Control(cls.server.http_port)

    @classmethod
    def tearDownClass(cls):
        cls.control.close()
        cls.server.stop()

    def setUp(self):
        self.control.post("reset")
        self.alice = self.client("alice", "alice-secret")
        self.bob = self.client("bob", "bob-secret")

    def tearDown(self):
        self.alice.close()
        self.bob.close()

    def client(self, user, password, tls=False):
        if tls:
            return Client(self.server.https_port, user, password, tls_ca=self.server.info["ca"])
        return Client(self.server.http_port, user, password)

    def put(self, client, path, data, status=None):
        r = client.request("PUT", path, {}, data)
        if status is not None:
            self.assertEqual(status, r.status, r.text)
        return r

    def etag(self, client, path):
        r = client.propfind(path, "0", [(DAV, "getetag")])
        self.assertEqual(207, r.status)
        return element_text(list(r.responses().values())[0]["{DAV:}getetag"][1])


class ScriptTest(ServerCase):
    def test_script_statuses_hrefs_dates_and_tags(self):
        tags = []

        def on_step(name, reply):
            if name.startswith("put") and reply.status in (201, 204):
                tags.append(self.etag(self.alice, script.BASE + "a.txt"))
        results = script.run(self.alice, "http://127.0.0.1:%d" % self.server.http_port, on_step)
        for (name, method, path, _, _, expected), (_, status, reply) in zip(script.STEPS, results):
            with self.subTest(step=name):
                self.assertEqual(expected, status, "%s %s: %s" % (method, path, reply.text))
                if name in script.EXPECTED_HREFS:
                    hrefs = {h[len(script.BASE):] for h in reply.responses()}
                    self.assertEqual(script.EXPECTED_HREFS[name], hrefs)
                    for props in reply.responses().values():
                        date = element_text(props["{DAV:}getlastmodified"][1])
                        self.assertRegex(date, HTTP_DATE)
        self.assertEqual(len(tags), len(set(tags)), "every PUT changes the tag")
        r = self.alice.request("GET", script.BASE + "a.txt")
        self.assertEqual(b"two", r.body)

    def test_put_with_current_tag_and_proppatch_round_trip(self):
        self.assertEqual(201, self.alice.request("MKCOL", "/webdav/alice/t/").status)
        self.put(self.alice, "/webdav/alice/t/f.txt", b"1", 201)
        tag = self.etag(self.alice, "/webdav/alice/t/f.txt")
        self.assertRegex(tag, r'^"\d+:\d+"$')
        r = self.alice.request("PUT", "/webdav/alice/t/f.txt", {"If-Match": tag}, b"2")
        self.assertEqual(204, r.status)
        self.assertNotEqual(tag, self.etag(self.alice, "/webdav/alice/t/f.txt"))
        r = self.alice.request("PROPPATCH", "/webdav/alice/t/f.txt",
                               {"Content-Type": "application/xml"}, script.PROPPATCH_BODY)
        self.assertEqual(207, r.status)
        r = self.alice.propfind("/webdav/alice/t/f.txt", "0", [(script.PROP_NS, "colour")])
        props = r.responses()["/webdav/alice/t/f.txt"]
        self.assertEqual("blue", element_text(props["{%s}colour" % script.PROP_NS][1]))

    def test_replaced_and_recreated_resources_get_new_item_ids(self):
        self.put(self.alice, "/webdav/alice/f.txt", b"1", 201)
        first = self.etag(self.alice, "/webdav/alice/f.txt")
        self.put(self.alice, "/webdav/alice/f.txt", b"2", 204)
        second = self.etag(self.alice, "/webdav/alice/f.txt")
        self.assertEqual(first.split(":")[0], second.split(":")[0])
        self.assertEqual(204, self.alice.request("DELETE", "/webdav/alice/f.txt").status)
        self.put(self.alice, "/webdav/alice/f.txt", b"3", 201)
        third = self.etag(self.alice, "/webdav/alice/f.txt")
        self.assertNotEqual(first.split(":")[0], third.split(":")[0])


class ExtendedMkcolTest(ServerCase):
    BODY = ('<?xml version="1.0" encoding="utf-8" ?><D:mkcol xmlns:D="DAV:" '
            'xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:A="urn:ietf:params:xml:ns:carddav">'
            '<D:set><D:prop><D:resourcetype><D:collection/><C:calendar/></D:resourcetype>'
            '</D:prop></D:set></D:mkcol>')

    def test_resourcetype_is_kept(self):
        r = self.alice.request("MKCOL", "/webdav/alice/Cal/", {"Content-Type": "application/xml"},
                               self.BODY)
        self.assertEqual(201, r.status, r.text)
        props = self.alice.propfind("/webdav/alice/Cal/", "0", [(DAV, "resourcetype")]).responses()
        rt = props["/webdav/alice/Cal/"]["{DAV:}resourcetype"][1]
        self.assertEqual(["{DAV:}collection", "{%s}calendar" % CALDAV], [c.tag for c in rt])
        r = self.alice.request("MKCOL", "/webdav/alice/Bad/", {}, "not xml")
        self.assertEqual(415, r.status)


class CaseFoldingTest(ServerCase):
    def test_names_fold_case_and_keep_the_first_spelling(self):
        self.put(self.alice, "/webdav/alice/Report.TXT", b"one", 201)
        item = self.etag(self.alice, "/webdav/alice/Report.TXT").split(":")[0]
        cases = [("GET", "/webdav/alice/report.txt", 200),
                 ("PUT", "/webdav/alice/REPORT.txt", 204),
                 ("MKCOL", "/webdav/alice/report.txt/", 405)]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                body = b"two" if method == "PUT" else None
                self.assertEqual(status, self.alice.request(method, path, {}, body).status)
        r = self.alice.propfind("/webdav/alice/", "1", [(DAV, "displayname"), (DAV, "getetag")])
        self.assertIn("/webdav/alice/Report.TXT", r.responses())
        self.assertNotIn("/webdav/alice/REPORT.txt", r.responses())
        self.assertEqual(item, self.etag(self.alice, "/webdav/alice/report.txt").split(":")[0])

    def test_move_that_changes_only_case_renames(self):
        self.put(self.alice, "/webdav/alice/a.txt", b"x", 201)
        r = self.alice.request("MOVE", "/webdav/alice/a.txt",
                               {"Destination": "/webdav/alice/A.txt", "Overwrite": "F"})
        self.assertEqual(201, r.status)
        self.assertIn("/webdav/alice/A.txt", self.alice.propfind("/webdav/alice/", "1").responses())


class PropertiesTest(ServerCase):
    def test_the_ten_properties_of_a_file_and_a_folder(self):
        self.put(self.alice, "/webdav/alice/Documents/f.bin", b"hello", 201)
        r = self.alice.propfind("/webdav/alice/Documents/", "1", [
            (DAV, "resourcetype"), (DAV, "getlastmodified"), (DAV, "getcontenttype"),
            (DAV, "getetag"), (KX, "filehash"), (DAV, "getcontentlength"),
            (KX, "collectionowner"), (KX, "collectionid"), (KX, "filepublicurl"),
            (DAV, "displayname")])
        self.assertEqual(207, r.status)
        self.assertTrue(r.header("Content-Type").startswith("application/xml"))
        resp = r.responses()
        folder, f = resp["/webdav/alice/Documents/"], resp["/webdav/alice/Documents/f.bin"]
        self.assertIsNotNone(folder["{DAV:}resourcetype"][1].find("{%s}filecollection" % KX))
        self.assertEqual("alice@example.test", element_text(folder["{%s}collectionowner" % KX][1]))
        self.assertTrue(element_text(folder["{%s}collectionid" % KX][1]))
        self.assertEqual("5", element_text(f["{DAV:}getcontentlength"][1]))
        self.assertEqual("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
                         element_text(f["{%s}filehash" % KX][1]))
        self.assertIn("404", f["{%s}filepublicurl" % KX][0])
        self.control.post("act", {"user": "alice", "op": "link", "path": "Documents/f.bin",
                                  "url": "https://127.0.0.1/s/abc?x=1&y=2"})
        linked = self.alice.propfind("/webdav/alice/Documents/f.bin", "0", [(KX, "filepublicurl")])
        self.assertEqual("https://127.0.0.1/s/abc?x=1&y=2", element_text(
            linked.responses()["/webdav/alice/Documents/f.bin"]["{%s}filepublicurl" % KX][1]))
        self.assertEqual("f.bin", element_text(f["{DAV:}displayname"][1]))
        root = self.alice.propfind("/webdav/alice/", "0", [(DAV, "resourcetype")]).responses()
        rt = root["/webdav/alice/"]["{DAV:}resourcetype"][1]
        self.assertIsNotNone(rt.find("{%s}account-root" % KX))
        top = self.alice.propfind("/webdav/", "0", [(DAV, "resourcetype")]).responses()
        self.assertIsNotNone(top["/webdav/"]["{DAV:}resourcetype"][1].find(
            "{%s}account-root-ancestor" % KX))

    def test_filehash_switch(self):
        self.put(self.alice, "/webdav/alice/f.bin", b"hello", 201)
        cases = [("sha256", lambda v: re.fullmatch("[0-9a-f]{64}", v)),
                 ("none", lambda v: v is None),
                 ("bad", lambda v: v is not None and not re.fullmatch("[0-9a-f]{64}", v))]
        for mode, check in cases:
            with self.subTest(mode=mode):
                self.control.post("config", {"filehash": mode})
                props = self.alice.propfind("/webdav/alice/f.bin", "0").responses()[
                    "/webdav/alice/f.bin"]
                entry = props.get("{%s}filehash" % KX)
                self.assertTrue(check(element_text(entry[1]) if entry else None))

    def test_allprop_and_depth_infinity(self):
        self.control.post("act", {"user": "alice", "op": "create", "path": "x/y/z.txt",
                                  "text": "z"})
        r = self.alice.propfind("/webdav/alice/", "infinity")
        self.assertEqual({"/webdav/alice/", "/webdav/alice/Documents/", "/webdav/alice/x/",
                          "/webdav/alice/x/y/", "/webdav/alice/x/y/z.txt"}, set(r.responses()))
        props = r.responses()["/webdav/alice/x/y/z.txt"]
        self.assertIn("{DAV:}getetag", props)
        self.assertNotIn("{DAV:}acl", props)

    def test_hrefs_are_percent_encoded(self):
        self.put(self.alice, "/webdav/alice/a%20b%25c.txt", b"x", 201)
        r = self.alice.propfind("/webdav/alice/", "1", [(DAV, "displayname")])
        self.assertIn("/webdav/alice/a%20b%25c.txt", r.text)
        self.assertIn("/webdav/alice/a b%c.txt", r.responses())


class HomeDiscoveryTest(ServerCase):
    HREF_VALUE = re.compile(r'>\n<href xmlns="DAV:">([^<]+)</href>\n<')

    def test_principal_home_and_default_files(self):
        r = self.alice.propfind("/webdav/", "1", [(DAV, "current-user-principal"),
                                                  (DAV, "displayname")])
        self.assertEqual(207, r.status)
        self.assertIn('>\n<href xmlns="DAV:">/webdav/users/alice/</href>\n<', r.text)
        r = self.alice.propfind("/webdav/users/alice/", "1",
                                [(CALDAV, "calendar-home-set"), (DAV, "displayname")])
        self.assertIn('>\n<href xmlns="DAV:">/webdav/alice/</href>\n<', r.text)
        r = self.alice.propfind("/webdav/users/alice/", "infinity",
                                [(DAV, "displayname"), (KX, "default-files-URL")])
        self.assertEqual(["/webdav/alice/Documents/"], self.HREF_VALUE.findall(r.text))

    def test_login_in_another_letter_case_is_answered_with_the_server_spelling(self):
        self.control.post("users", {"login": "carol@example.test", "password": "carol-secret",
                                    "email": "carol@example.test",
                                    "default_files": "/webdav/carol@example.test/Documents/"})
        for scheme in ("digest", "basic"):
            for typed in ("CAROL@EXAMPLE.TEST", "Carol@Example.Test"):
                with self.subTest(scheme=scheme, typed=typed):
                    self.control.post("config", {"auth": scheme})
                    client = self.client(typed, "carol-secret")
                    r = client.propfind("/webdav/", "1", [(DAV, "current-user-principal")])
                    self.assertEqual(207, r.status)
                    self.assertIn('>\n<href xmlns="DAV:">/webdav/users/carol@example.test/</href>\n<',
                                  r.text)
                    r = client.propfind("/webdav/users/%s/" % typed, "infinity",
                                        [(DAV, "displayname"), (KX, "default-files-URL")])
                    self.assertEqual(207, r.status)
                    self.assertEqual(["/webdav/users/carol@example.test/"], list(r.responses()))
                    self.assertEqual(["/webdav/carol@example.test/Documents/"],
                                     self.HREF_VALUE.findall(r.text))
                    client.close()
                    wrong = self.client(typed, "wrong")
                    self.assertEqual(401, wrong.request("HEAD", "/webdav/").status)
                    wrong.close()
        self.control.post("config", {"auth": "digest"})
        unknown = self.client("CAROL@EXAMPLE", "carol-secret")
        self.assertEqual(401, unknown.request("HEAD", "/webdav/").status)
        unknown.close()

    def test_user_list(self):
        r = self.alice.propfind("/webdav/users/", "1", [(DAV, "displayname")])
        names = {h: element_text(p["{DAV:}displayname"][1]) for h, p in r.responses().items()}
        self.assertEqual("Bob Example", names["/webdav/users/bob/"])
        self.assertEqual(list(names)[0], "/webdav/users/")
        self.assertEqual(4, len(names))


class SearchTest(ServerCase):
    def search(self, scope, depth, where):
        body = ('<?xml version="1.0" encoding="utf-8"?><D:searchrequest xmlns:D="DAV:" xmlns:KX="%s">'
                '<D:basicsearch><D:select><D:prop><D:resourcetype/><D:getcontenttype/>'
                '<KX:collectionid/><KX:collectionowner/></D:prop></D:select><D:from><D:scope>'
                '<D:href>%s</D:href><D:depth>%s</D:depth></D:scope></D:from><D:where>%s</D:where>'
                '</D:basicsearch></D:searchrequest>' % (KX, scope, depth, where))
        return self.alice.request("SEARCH", scope, {"Content-Type": "application/xml"}, body)

    def test_collection_search_and_item_id_search(self):
        self.control.post("act", {"user": "alice", "op": "create", "path": "p/q/f.txt", "text": "f"})
        r = self.search("/webdav/alice/", "infinity", "<D:is-collection/>")
        self.assertEqual(207, r.status)
        self.assertEqual(["/webdav/alice/", "/webdav/alice/Documents/", "/webdav/alice/p/",
                          "/webdav/alice/p/q/"], list(r.responses()))
        for props in r.responses().values():
            self.assertEqual({"{DAV:}resourcetype", "{DAV:}getcontenttype",
                              "{%s}collectionid" % KX, "{%s}collectionowner" % KX}, set(props))
        item = self.control.get("node", "?user=alice&path=p")["item_id"]
        r = self.search("/webdav/alice/", "1", '<D:equal><D:prop><KX:itemid/></D:prop>'
                                               '<D:literal>%s</D:literal></D:equal>' % item)
        self.assertEqual(["/webdav/alice/p/"], list(r.responses()))
        r = self.search("/webdav/alice/", "1", '<D:equal><D:prop><KX:itemid/></D:prop>'
                                               '<D:literal>no-such-id</D:literal></D:equal>')
        self.assertEqual([], list(r.responses()))


ACL_BODY = ('<?xml version="1.0" encoding="utf-8"?> <D:acl xmlns:D="DAV:">\n<D:ace>\n'
            ' <D:principal><D:href>/webdav/users/bob/</D:href></D:principal>\n <D:grant>\n'
            '  <D:privilege><lookup xmlns="%(kx)s" /></D:privilege>\n'
            '  <D:privilege><read-content xmlns="%(kx)s" /></D:privilege>\n'
            ' </D:grant>\n</D:ace>\n'
            '<D:ace> <D:principal> <D:authenticated /> </D:principal> <D:grant> <D:privilege> '
            '<read-free-busy xmlns="urn:ietf:params:xml:ns:caldav" /> </D:privilege> </D:grant> '
            '</D:ace> </D:acl>' % {"kx": KX})


class AccessListTest(ServerCase):
    def test_acl_method_keeps_masks_and_shares(self):
        self.control.post("act", {"user": "alice", "op": "create", "path": "Shared/f.txt",
                                  "text": "f"})
        r = self.alice.request("ACL", "/webdav/alice/Shared/", {"Content-Type": "application/xml"},
                               ACL_BODY)
        self.assertEqual(204, r.status, r.text)
        r = self.alice.propfind("/webdav/alice/Shared/", "0", [(DAV, "acl")])
        raw = r.text
        self.assertNotIn("\r", raw)
        aces = r.xml().findall(".//{DAV:}ace")
        users = [a.findtext("{DAV:}principal/{DAV:}href") for a in aces]
        self.assertEqual(["/webdav/users/alice/", "/webdav/users/bob/", None], users)
        bob = [p.tag for p in aces[1].findall("{DAV:}grant/{DAV:}privilege/*")]
        self.assertEqual(["{%s}lookup" % KX, "{%s}read-content" % KX,
                          "{DAV:}read-current-user-privilege-set"], bob)
        self.assertEqual(9, len(aces[0].findall("{DAV:}grant/{DAV:}privilege")))
        # bob sees the folder under alice's collection and may read but not write
        r = self.bob.propfind("/webdav/", "1", [(DAV, "displayname")])
        self.assertIn("/webdav/alice/", r.responses())
        r = self.bob.propfind("/webdav/alice/", "1", [(DAV, "displayname")])
        self.assertEqual({"/webdav/alice/", "/webdav/alice/Shared/"}, set(r.responses()))
        self.assertEqual(200, self.bob.request("GET", "/webdav/alice/Shared/f.txt").status)
        cases = [("PUT", "/webdav/alice/Shared/f.txt", 403), ("PUT", "/webdav/alice/Shared/g.txt", 403),
                 ("DELETE", "/webdav/alice/Shared/f.txt", 403),
                 ("GET", "/webdav/alice/Documents/", 404)]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(status, self.bob.request(method, path, {}, b"x").status)

    def test_write_level_allows_writes_but_not_deletes(self):
        self.control.post("act", {"user": "alice", "op": "mkdir", "path": "W"})
        self.control.post("act", {"user": "alice", "op": "share", "path": "W", "with": "bob",
                                  "level": "write"})
        self.assertEqual(201, self.bob.request("PUT", "/webdav/alice/W/n.txt", {}, b"n").status)
        self.assertEqual(204, self.bob.request("PUT", "/webdav/alice/W/n.txt", {}, b"m").status)
        self.assertEqual(403, self.bob.request("DELETE", "/webdav/alice/W/n.txt").status)


    def test_denials_are_served_first_kept_by_an_acl_request_and_enforced(self):
        self.control.post("act", {"user": "alice", "op": "mkdir", "path": "D/Sub"})
        self.control.post("act", {"user": "alice", "op": "share", "path": "D", "with": "bob",
                                  "level": "write"})
        self.control.post("act", {"user": "alice", "op": "deny", "path": "D", "with": "bob",
                                  "privileges": ["write-content", "bind-item"]})
        self.assertEqual(403, self.bob.request("PUT", "/webdav/alice/D/n.txt", {}, b"n").status)
        self.assertEqual(403, self.bob.request("PUT", "/webdav/alice/D/Sub/n.txt", {}, b"n").status)
        aces = self.alice.propfind("/webdav/alice/D/Sub/", "0", [(DAV, "acl")]).xml().findall(".//{DAV:}ace")
        kinds = [(a.findtext("{DAV:}principal/{DAV:}href"),
                  "deny" if a.find("{DAV:}deny") is not None else "grant") for a in aces]
        self.assertEqual([("/webdav/users/bob/", "deny"), ("/webdav/users/alice/", "grant"),
                          ("/webdav/users/bob/", "grant"), (None, "grant")], kinds)
        self.assertEqual(["{DAV:}write-content", "{%s}bind-item" % KX],
                         [p.tag for p in aces[0].findall("{DAV:}deny/{DAV:}privilege/*")])

        body = ACL_BODY.replace(
            "<D:ace>\n", "<D:ace><D:principal><D:href>/webdav/users/bob/</D:href></D:principal>"
                         "<D:deny><D:privilege><D:write-content/></D:privilege></D:deny></D:ace>"
                         "\n<D:ace>\n", 1)
        self.assertEqual(204, self.alice.request("ACL", "/webdav/alice/D/",
                                                 {"Content-Type": "application/xml"}, body).status)
        node = self.control.get("node", "?user=alice&path=D")
        self.assertEqual({"bob": 0x8}, node["deny"])
        self.assertEqual({"bob": 0x103}, node["acl"])
        self.assertEqual(204, self.alice.request("ACL", "/webdav/alice/D/",
                                                 {"Content-Type": "application/xml"}, ACL_BODY).status)
        self.assertEqual({}, self.control.get("node", "?user=alice&path=D")["deny"])


class AutodiscoverTest(ServerCase):
    def test_answer_is_set_by_the_test_and_needs_credentials(self):
        answer = {"version": "13.1.2.3", "error": {"message": "Bad", "status": 5},
                "protocols": [{"type": "Other", "server": "https://a.test/"},
                              {"type": "DAV", "server": "https://b.test:8443/x"}]}
        self.control.post("config", {"autodiscover": answer})
        path = "/autodiscover/?is_outlook=1"
        anonymous = Client(self.server.http_port)
        self.assertEqual(401, anonymous.request("GET", path).status)
        anonymous.close()
        r = self.alice.request("GET", path)
        self.assertEqual(200, r.status)
        self.assertEqual("application/xml", r.header("Content-Type"))
        doc = r.xml()
        self.assertEqual("13.1.2.3", doc.findtext("Response/Version"))
        self.assertEqual("5", doc.findtext("Response/Error/Status"))
        self.assertEqual(["Other", "DAV"], [p.findtext("Type")
                                            for p in doc.findall("Response/Account/Protocol")])

    def test_dual_port_serves_both_and_plain_requests_may_get_their_own_answer(self):
        self.control.post("config", {
            "autodiscover": {"protocols": [{"type": "DAV", "server": "https://tls.test/"}]},
            "autodiscover_http": {"protocols": [{"type": "DAV", "server": "http://plain.test/"}]}})
        path = "/autodiscover/?is_outlook=1"
        port = self.server.info["dual_port"]
        for tls, server in ((True, "https://tls.test/"), (False, "http://plain.test/")):
            with self.subTest(tls=tls):
                self.control.delete("log")
                client = Client(port, "alice", "alice-secret",
                                tls_ca=self.server.info["ca"] if tls else None)
                r = client.request("GET", path)
                client.close()
                self.assertEqual(200, r.status)
                self.assertEqual([server], [p.findtext("Server")
                                            for p in r.xml().findall("Response/Account/Protocol")])
                self.assertTrue(all(e["tls"] == tls for e in self.control.get("log")))


class AuthenticationTest(ServerCase):
    def test_wrong_password_gets_another_401(self):
        for scheme in ("digest", "basic"):
            with self.subTest(scheme=scheme):
                self.control.post("config", {"auth": scheme})
                wrong = self.client("alice", "wrong")
                r = wrong.request("HEAD", "/webdav/")
                self.assertEqual(401, r.status)
                self.assertTrue(r.header("WWW-Authenticate").lower().startswith(scheme))
                right = self.client("alice", "alice-secret", tls=True)
                self.assertEqual(200, right.request("HEAD", "/webdav/").status)
                wrong.close()
                right.close()

    def test_digest_answer_for_another_request_is_refused(self):
        self.assertEqual(200, self.alice.request("HEAD", "/webdav/").status)
        cases = [("HEAD", "/webdav/alice/", "/webdav/", 401),
                 ("GET", "/webdav/", "/webdav/", 401),
                 ("HEAD", "/webdav/alice/", "/webdav/alice/", 200)]
        for method, signed, sent, status in cases:
            with self.subTest(method=method, signed=signed, sent=sent):
                auth = self.alice.authorization(method if status == 200 else "HEAD", signed)
                self.assertEqual(status, self.alice.raw(method, sent, {"Authorization": auth}).status)

    def test_digest_stale_switch_marks_every_right_answer_stale(self):
        self.control.post("config", {"digest_stale": True})
        alice = self.client("alice", "alice-secret")
        for _ in range(3):
            r = alice.request("HEAD", "/webdav/")
            self.assertEqual(401, r.status)
            challenge = r.header("WWW-Authenticate")
            self.assertIn("stale=true", challenge)
            alice.challenge = challenge
        wrong = self.client("alice", "wrong")
        r = wrong.request("HEAD", "/webdav/")
        self.assertEqual(401, r.status)
        self.assertNotIn("stale", r.header("WWW-Authenticate"), "a wrong answer is refused, not stale")
        self.control.post("config", {"digest_stale": False})
        self.assertEqual(200, alice.request("HEAD", "/webdav/").status)
        alice.close()
        wrong.close()

    def test_cookie_with_attributes_and_request_log(self):
        self.control.delete("log")
        r = self.alice.request("HEAD", "/webdav/", {"Cookie": "", "X-Probe": "1"})
        cookie = r.header("Set-Cookie")
        self.assertRegex(cookie, r"^KXSESSION=\w+; Path=/; .*HttpOnly")
        log = self.control.get("log")
        self.assertEqual([("HEAD", "/webdav/", 401), ("HEAD", "/webdav/", 200)],
                         [(e["method"], e["path"], e["status"]) for e in log])
        self.assertIn(["X-Probe", "1"], log[1]["headers"])


class FaultTest(ServerCase):
    def test_get_cut_after_n_bytes(self):
        data = bytes(range(256)) * 400
        self.put(self.alice, "/webdav/alice/big.bin", data, 201)
        self.control.post("faults", {"method": "GET", "path": "big\\.bin$", "action": "cut",
                                     "bytes": 1000, "count": 1})
        conn = http.client.HTTPConnection("127.0.0.1", self.server.http_port, timeout=10)
        self.alice.request("HEAD", "/webdav/")  # fresh challenge for the raw request
        conn.request("GET", "/webdav/alice/big.bin", headers={
            "Authorization": self.alice.authorization("GET", "/webdav/alice/big.bin")})
        resp = conn.getresponse()
        self.assertEqual(200, resp.status)
        self.assertEqual(str(len(data)), resp.getheader("Content-Length"))
        with self.assertRaises(http.client.IncompleteRead) as cm:
            resp.read()
        self.assertEqual(data[:1000], cm.exception.partial)
        conn.close()
        self.assertEqual(data, self.alice.request("GET", "/webdav/alice/big.bin").body)

    def test_status_faults_count_down(self):
        cases = [("PUT", 500), ("PUT", 403), ("PUT", 401), ("PUT", 412), ("ACL", 200),
                 ("MOVE", 302)]
        for method, status in cases:
            with self.subTest(method=method, status=status):
                self.control.post("faults", {"method": method, "path": "/webdav/alice/",
                                             "action": "status", "status": status, "count": 1,
                                             "location": "/elsewhere" if status == 302 else None})
                r = self.alice.raw(method, "/webdav/alice/x", {
                    "Authorization": self.alice.authorization(method, "/webdav/alice/x") or ""},
                    b"x")
                self.assertEqual(status, r.status)
                self.assertEqual([], [f for f in self.control.get("faults") if f["count"] > 0])

    def test_a_scripted_answer_carries_its_type_or_none(self):
        body = '<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"/>'
        for content_type in ("application/xml; charset=utf-8", "text/plain", None):
            with self.subTest(content_type=content_type):
                self.control.post("faults", {"method": "PROPFIND", "path": "^/webdav/alice/",
                                             "action": "status", "status": 207, "body": body,
                                             "content_type": content_type})
                r = self.alice.raw("PROPFIND", "/webdav/alice/", {}, b"")
                self.assertEqual(207, r.status)
                self.assertEqual(content_type, r.header("Content-Type"))
                self.assertEqual(body.encode(), r.body)

    def test_depth_limits_a_fault_to_that_depth(self):
        self.control.post("faults", {"method": "PROPFIND", "path": "^/webdav/alice/$", "action": "status",
                                     "status": 500, "depth": "infinity", "count": 5})
        # Without credentials each request is one exchange: a challenge unless faulted.
        statuses = [self.alice.raw("PROPFIND", "/webdav/alice/", {"Depth": depth}, b"").status
                    for depth in ("1", "infinity", "0", "Infinity")]
        self.assertEqual([401, 500, 401, 500], statuses)

    def test_skip_lets_the_first_matching_requests_through(self):
        self.control.post("faults", {"method": "HEAD", "path": "^/webdav/$", "action": "status",
                                     "status": 500, "skip": 2})
        # Without credentials each request is one exchange: a challenge unless faulted.
        statuses = [self.alice.raw("HEAD", "/webdav/", {}).status for _ in range(4)]
        self.assertEqual([401, 401, 500, 401], statuses)

    def test_hangup_closes_without_an_answer(self):
        self.control.post("faults", {"method": "*", "action": "hangup", "count": 1})
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            self.alice.request("PROPFIND", "/webdav/")
        self.assertEqual(0, self.control.get("log")[-1]["status"])
        self.alice.close()
        self.assertEqual(200, self.alice.request("HEAD", "/webdav/").status)  # one request only

    def test_delay(self):
        self.control.post("faults", {"method": "HEAD", "action": "delay", "delay_ms": 300})
        start = time.monotonic()
        self.assertEqual(200, self.alice.request("HEAD", "/webdav/").status)
        self.assertGreaterEqual(time.monotonic() - start, 0.3)


class ControlTest(ServerCase):
    def test_act_as_another_user_and_reset(self):
        self.control.post("act", {"user": "bob", "op": "create", "path": "a/b.txt", "text": "b"})
        self.control.post("act", {"user": "bob", "op": "rename", "path": "a/b.txt",
                                  "to": "a/c.txt"})
        self.assertFalse(self.control.get("node", "?user=bob&path=a/b.txt")["exists"])
        node = self.control.get("node", "?user=bob&path=a/c.txt")
        self.assertEqual(1, len(self.control.get("events")) - 2)  # add, then delete and add
        self.control.post("act", {"user": "bob", "op": "change", "path": "a/c.txt", "text": "cc"})
        self.assertEqual(node["item_id"], self.control.get("node", "?user=bob&path=a/c.txt")["item_id"])
        self.control.post("act", {"user": "bob", "op": "delete", "path": "a"})
        self.assertFalse(self.control.get("node", "?user=bob&path=a")["exists"])
        self.control.post("reset", {"users": [{"login": "dora", "password": "pw"}]})
        self.assertEqual(["dora"], [u["login"] for u in self.control.get("users")])

    def test_tree_lists_the_home_with_hashes_and_small_bodies(self):
        self.control.post("act", {"user": "bob", "op": "create", "path": "a/b.txt", "text": "b"})
        self.control.post("act", {"user": "bob", "op": "create", "path": "e", "text": ""})
        self.control.post("act", {"user": "carol", "op": "create", "path": "c.txt", "text": "c"})
        tree = {e["path"]: e for e in self.control.get("tree", "?user=bob")}
        self.assertEqual(["Documents/", "a/", "a/b.txt", "e"], sorted(tree))  # with the default folder
        self.assertTrue(tree["a/"]["is_dir"])
        self.assertEqual(hashlib.sha256(b"b").hexdigest(), tree["a/b.txt"]["sha256"])
        self.assertEqual("Yg==", tree["a/b.txt"]["base64"])
        self.assertEqual("", tree["e"]["base64"])
        self.assertEqual(1, tree["a/b.txt"]["size"])


if __name__ == "__main__":
    unittest.main()
