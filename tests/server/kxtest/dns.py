"""A DNS responder on 127.0.0.1 (UDP) that answers the SRV and A records a test sets, and the
hosts file that nss_wrapper reads so that other host names resolve to 127.0.0.1."""
import asyncio

from dnslib import A, DNSRecord, QTYPE, RCODE, RR, SRV

RECORD_TTL_SECONDS = 60


class Records:
    def __init__(self, hosts_path):
        self.hosts_path = hosts_path
        self.entries = []    # {"name", "type", ...}
        self.hosts = {}      # host name -> address
        self.queries = []
        self.write_hosts()

    def set(self, entries):
        self.entries = [dict(e, name=e["name"].rstrip(".").lower()) for e in entries]

    def add_hosts(self, names, address="127.0.0.1"):
        for n in names:
            self.hosts[n] = address
        self.write_hosts()

    def write_hosts(self):
        with open(self.hosts_path, "w") as f:
            f.write("127.0.0.1 localhost\n")
            for name, address in sorted(self.hosts.items()):
                f.write("%s %s\n" % (address, name))

    def answer(self, data):
        request = DNSRecord.parse(data)
        reply = request.reply()
        qname = str(request.q.qname).rstrip(".").lower()
        qtype = QTYPE[request.q.qtype]
        self.queries.append({"name": qname, "type": qtype})
        known = [e for e in self.entries if e["name"] == qname]
        if not known:
            reply.header.rcode = RCODE.NXDOMAIN
        for e in known:
            if e["type"].upper() != qtype:
                continue
            if qtype == "SRV":
                rdata = SRV(priority=int(e.get("priority", 0)), weight=int(e.get("weight", 0)),
                            port=int(e["port"]), target=e["target"])
            elif qtype == "A":
                rdata = A(e["address"])
            else:
                continue
            reply.add_answer(RR(request.q.qname, request.q.qtype, rdata=rdata,
                                ttl=int(e.get("ttl", RECORD_TTL_SECONDS))))
        return reply.pack()


class Responder(asyncio.DatagramProtocol):
    def __init__(self, records):
        self.records = records
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        try:
            answer = self.records.answer(data)
        except Exception:  # noqa: BLE001 - a malformed query gets no answer, like a real server
            return
        self.transport.sendto(answer, addr)


async def start(records):
    loop = asyncio.get_running_loop()
    transport, _ = await loop.create_datagram_endpoint(lambda: Responder(records),
                                                       local_addr=("127.0.0.1", 0))
    return transport, transport.get_extra_info("sockname")[1]
