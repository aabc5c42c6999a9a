"""The test server's DNS responder (SRV and A records a test sets) and its hosts file, read
through nss_wrapper as the client's name look-ups will read it."""
import os
import socket
import subprocess
import unittest

from dnslib import DNSRecord, RCODE

from kxtest.client import Client, Control
from kxtest.harness import ServerProcess

NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"
QUERY_TIMEOUT_SECONDS = 30  # a generous bound: the machine may be busy with other builds


class DnsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess()
        cls.control = Control(cls.server.http_port)

    @classmethod
    def tearDownClass(cls):
        cls.control.close()
        cls.server.stop()

    def ask(self, name, qtype):
        packet = DNSRecord.question(name, qtype).pack()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(QUERY_TIMEOUT_SECONDS)
            s.sendto(packet, ("127.0.0.1", self.server.info["dns_port"]))
            return DNSRecord.parse(s.recv(4096))

    def test_srv_and_a_records_as_set(self):
        self.control.post("dns", {"records": [
            {"name": "_kestrix._tcp.example.test", "type": "SRV", "priority": 10, "weight": 5,
             "port": self.server.https_port, "target": "127.0.0.1"},
            {"name": "_kestrix._tcp.example.test", "type": "SRV", "priority": 20, "weight": 1,
             "port": 8443, "target": "mail.example.test"},
            {"name": "mail.example.test", "type": "A", "address": "127.0.0.1"}]})
        cases = [("_kestrix._tcp.example.test", "SRV", RCODE.NOERROR,
                  ["10 5 %d 127.0.0.1." % self.server.https_port, "20 1 8443 mail.example.test."]),
                 ("MAIL.example.test", "A", RCODE.NOERROR, ["127.0.0.1"]),
                 ("mail.example.test", "SRV", RCODE.NOERROR, []),
                 ("other.example.test", "A", RCODE.NXDOMAIN, [])]
        for name, qtype, rcode, answers in cases:
            with self.subTest(name=name, qtype=qtype):
                reply = self.ask(name, qtype)
                self.assertEqual(rcode, reply.header.rcode)
                self.assertEqual(answers, [str(rr.rdata) for rr in reply.rr])
        queries = self.control.get("dns")["queries"]
        self.assertIn({"name": "mail.example.test", "type": "A"}, queries)

    @unittest.skipUnless(os.path.exists(NSS_WRAPPER), "libnss-wrapper is not installed")
    def test_hosts_file_through_nss_wrapper_and_the_logged_host(self):
        self.control.post("dns", {"hosts": ["dav.example.test"]})
        env = dict(os.environ, LD_PRELOAD=NSS_WRAPPER, NSS_WRAPPER_HOSTS=self.server.info["hosts"])
        out = subprocess.run(["getent", "hosts", "dav.example.test"], env=env,
                             capture_output=True, text=True, timeout=QUERY_TIMEOUT_SECONDS)
        self.assertEqual("127.0.0.1       dav.example.test", out.stdout.strip())
        client = Client(self.server.http_port, "alice", "alice-secret")
        self.control.delete("log")
        client.raw("HEAD", "/webdav/", {"Host": "dav.example.test:%d" % self.server.http_port})
        client.close()
        self.assertEqual("dav.example.test:%d" % self.server.http_port,
                         self.control.get("log")[0]["host"])


if __name__ == "__main__":
    unittest.main()
