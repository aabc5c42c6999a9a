/*
 * Checks the DNS answer parser, the address text format and the complete lookup without an outside
 * network. Small builders assemble answers byte by byte, so a case can contain wrong lengths or
 * pointers that a real server would hardly send. The parser tests hand such bytes straight to
 * parse, while the lookup tests send a real query to a UDP responder on the loopback address that
 * replies with the same builder. Statuses, messages and the records collected before an error are
 * then compared with fixed values.
 */
#include "corelib/net/RVDNSLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace rv::net {
namespace {

using Bytes = std::vector<unsigned char>;

// Writes the high byte first, as DNS messages require: 0x1234 becomes 0x12, 0x34, whatever the
// byte order of the machine.
void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}
// Turns a dotted name into length-prefixed labels with a closing zero: "x.org" becomes 1 x 3 o r g
// 0, which is 7 bytes. An empty string gives the single zero byte, the root name.
Bytes encodeName(const std::string& dotted) {
    Bytes out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(static_cast<unsigned char>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
        // Skips the dot. After the last label this lands one past the end of the string, which
        // ends the loop.
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}
// Takes the left side by value and appends to that copy, so constants such as kQuestionName can be
// used as the left operand unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The question name always starts at offset 12: a pointer to it names the queried domain.
const Bytes kQuestionName = {0xC0, 0x0C};

// One answer entry before encoding. The owner is raw bytes, not text, so a case can give a
// written-out name, a compression pointer or nonsense.
struct Record {
    Bytes owner;
    uint16_t type;
    uint32_t ttl;
    Bytes data;
    int lengthOverride = -1;  // a lying data length
};

// Three 16-bit numbers come before the target, so the target name starts 6 bytes into the data. An
// empty target encodes as the root name.
Bytes srvData(uint16_t priority, uint16_t weight, uint16_t port, const std::string& target) {
    Bytes out;
    put16(out, priority);
    put16(out, weight);
    put16(out, port);
    return out + encodeName(target);
}

// Builds a complete message: a 12-byte header, one question and the given records. The question
// name is written out in full right after the header, which is what makes the fixed pointer to
// offset 12 valid.
Bytes reply(const std::string& question, uint16_t qtype, const std::vector<Record>& records, int rcode = 0,
            uint16_t id = 0x1234) {
    Bytes out;
    put16(out, id);
    // The response code sits in the low four bits, so a code of 3 turns 0x8180 into 0x8183. The
    // upper bits mark the message as a response.
    put16(out, static_cast<uint16_t>(0x8180 | rcode));
    put16(out, 1);
    // The answer count follows the list; the two counts after it, for authority and additional
    // records, stay 0.
    put16(out, static_cast<uint16_t>(records.size()));
    put16(out, 0);
    put16(out, 0);
    out = out + encodeName(question);
    put16(out, qtype);
    put16(out, 1);
    for (const Record& r : records) {
        out = out + r.owner;
        put16(out, r.type);
        put16(out, 1);
        put32(out, r.ttl);
        // An override changes only the announced length. A record with 4 bytes of data and an
        // override of 200 still carries 4 bytes, so the parser has to notice that the rest is
        // absent.
        put16(out, static_cast<uint16_t>(r.lengthOverride >= 0 ? r.lengthOverride : static_cast<int>(r.data.size())));
        out = out + r.data;
    }
    return out;
}

// The length is passed apart from the bytes, so a case can claim a failed query or more data than
// the buffer holds. What lies behind the answer is zero, and copying stops at 512 bytes.
RVDNSLookupResult parseReply(const Bytes& answer, int length) {
    unsigned char buffer[512] = {};
    std::memcpy(buffer, answer.data(), std::min(answer.size(), sizeof buffer));
    RVDNSLookupResult result;
    RVDNSLookupRunable::parse(buffer, sizeof buffer, length, &result);
    return result;
}
RVDNSLookupResult parseReply(const Bytes& answer) { return parseReply(answer, static_cast<int>(answer.size())); }

struct FailureCase {
    const char* name;
    Bytes answer;
    // A value of -1 is handed to parse as it stands and means that the query returned no usable
    // length; the status then comes from the header's response code.
    int length;  // -2: the answer's own size
    int status;
    const char* message;
    // Counts the address records that were read before the broken one and must still be in the
    // result.
    size_t addressesKept;
};

class RVDNSParseFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RVDNSParseFailureTest, ReportsStatusAndKeepsWhatCameBefore) {
    const FailureCase& c = GetParam();
    const RVDNSLookupResult r = parseReply(c.answer, c.length == -2 ? static_cast<int>(c.answer.size()) : c.length);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.hostAddressRecords.size(), c.addressesKept);
}

const Bytes kA1 = {10, 0, 0, 1};
const Bytes kA2 = {10, 0, 0, 2};

// With length -1, response codes 1, 2, 3 and 5 give statuses 3, 5, 7 and 6; codes 0 and 4 fall
// back to 4. The pointer 0xC1F0 in the service case means offset 496: inside the 512-byte buffer
// but behind the 43-byte answer, so names must be bounded by the answer's length. Offset 35 for
// the loop is 12 for the header, 11 for the question, 2 for the owner and 10 for the fixed record
// fields.
INSTANTIATE_TEST_SUITE_P(
    Answers, RVDNSParseFailureTest,
    ::testing::Values(
        FailureCase{"NoReplyAtAll", Bytes(12, 0), -1, 4, "Invalid result received", 0},
        FailureCase{"EmptyAnswerReportedAsFailure", reply("x.org", 1, {}), -1, 4, "Invalid result received", 0},
        FailureCase{"EmptyAnswer", reply("x.org", 1, {}), -2, 0, "", 0},
        FailureCase{"FormatError", reply("x.org", 1, {}, 1), -1, 3, "Server could not process query", 0},
        FailureCase{"ServerFailure", reply("x.org", 1, {}, 2), -1, 5, "Server failure", 0},
        FailureCase{"NonExistentDomain", reply("x.org", 1, {}, 3), -1, 7, "Non existent domain", 0},
        FailureCase{"NotImplemented", reply("x.org", 1, {}, 4), -1, 4, "Invalid result received", 0},
        FailureCase{"Refused", reply("x.org", 1, {}, 5), -1, 6, "Server refused to answer", 0},
        FailureCase{"TruncatedHeader", Bytes{0x12, 0x34, 0x81, 0x80, 0, 1}, 6, 4, "Invalid result received", 0},
        FailureCase{"LengthBeyondBuffer", reply("x.org", 1, {{kQuestionName, 1, 60, kA1}}), 600, 4,
                    "Invalid result received", 0},
        FailureCase{"ShortIPv4", reply("x.org", 1, {{kQuestionName, 1, 60, kA1}, {kQuestionName, 1, 60, {1, 2, 3}}}),
                    -2, 4, "Invalid IPv4 address record", 1},
        FailureCase{"ShortIPv6", reply("x.org", 28, {{kQuestionName, 28, 60, kA1}}), -2, 4,
                    "Invalid IPv6 address record", 0},
        FailureCase{"DataLengthPastTheEnd", reply("x.org", 1, {{kQuestionName, 1, 60, kA1, 200}}), -2, 4,
                    "Invalid result received", 0},
        FailureCase{"OwnerPointerOutOfRange", reply("x.org", 1, {{kA1, 1, 60, kA1}, {{0xC1, 0xF0}, 1, 60, kA2}}), -2, 4,
                    "Invalid result received", 0},
        FailureCase{"TargetPointerOutOfRange",
                    reply("x.org", 33, {{kQuestionName, 33, 60, Bytes{0, 1, 0, 1, 0, 1, 0xC1, 0xF0}}}), -2, 4,
                    "Invalid service record", 0},
        FailureCase{"TextRunsPastItsData", reply("x.org", 16, {{kQuestionName, 16, 60, {3, 'a', 'b', 'c', 9, 'x'}}}),
                    -2, 4, "Invalid text record", 0},
        // The data starts at offset 35 and points at itself.
        FailureCase{"CnamePointerLoop", reply("x.org", 5, {{kQuestionName, 5, 60, {0xC0, 35}}}), -2, 4,
                    "Invalid canonical name record", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks for type 1 but answers with many types: records are sorted by their own type, not by the
// question's. Different owners and lifetimes reveal a value taken from the wrong record.
TEST(RVDNSParseTest, EveryRecordKindIsCollectedWithItsOwnOwner) {
    Bytes mx;
    // The preference comes before the exchange name in the record's data.
    put16(mx, 10);
    mx = mx + encodeName("mail.x.org");
    const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    const RVDNSLookupResult r = parseReply(reply(
        "x.org", 1,
        {{kQuestionName, 5, 30, encodeName("alias.x.org")},
         {kQuestionName, 1, 60, kA1},
         {encodeName("other.org"), 28, 61, v6},
         {kQuestionName, 15, 62, mx},
         {encodeName("ns.x.org"), 2, 63, encodeName("ns1.x.org")},
         {kQuestionName, 12, 64, encodeName("ptr.x.org")},
         {encodeName("_s._tcp.x.org"), 33, 65, srvData(1, 2, 8443, "dav.x.org")},
         {kQuestionName, 16, 66, {2, 'h', 'i', 3, 'y', 'o', 'u'}},
         {kQuestionName, 99, 67, {1, 2}}}));
    // The last record has type 99, for which no list exists. It is passed over without turning the
    // whole answer into an error.
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.canonicalNameRecords.size(), 1u);
    // The owner was sent as a pointer to the question, so this name proves that the pointer was
    // followed.
    EXPECT_EQ(r.canonicalNameRecords[0].name(), "x.org");
    EXPECT_EQ(r.canonicalNameRecords[0].value(), "alias.x.org");
    // IPv4 and IPv6 addresses share one list and keep the order of the answer.
    ASSERT_EQ(r.hostAddressRecords.size(), 2u);
    EXPECT_EQ(r.hostAddressRecords[0].value().toString(), "10.0.0.1");
    EXPECT_EQ(r.hostAddressRecords[1].name(), "other.org");
    EXPECT_EQ(r.hostAddressRecords[1].value().toString(), "2001:db8::1:0:0:1");
    EXPECT_EQ(r.hostAddressRecords[1].timeToLive(), 61u);
    ASSERT_EQ(r.mailExchangeRecords.size(), 1u);
    EXPECT_EQ(r.mailExchangeRecords[0].exchange(), "mail.x.org");
    EXPECT_EQ(r.mailExchangeRecords[0].preference(), 10);
    ASSERT_EQ(r.nameServerRecords.size(), 1u);
    EXPECT_EQ(r.nameServerRecords[0].name(), "ns.x.org");
    ASSERT_EQ(r.pointerRecords.size(), 1u);
    ASSERT_EQ(r.serviceRecords.size(), 1u);
    EXPECT_EQ(r.serviceRecords[0].name(), "_s._tcp.x.org");
    EXPECT_EQ(r.serviceRecords[0].target(), "dav.x.org");
    EXPECT_EQ(r.serviceRecords[0].port(), 8443);
    EXPECT_EQ(r.serviceRecords[0].priority(), 1);
    EXPECT_EQ(r.serviceRecords[0].weight(), 2);
    ASSERT_EQ(r.textRecords.size(), 1u);
    // The data holds two length-prefixed strings, "hi" and "you"; they come back as one text
    // joined by a space.
    EXPECT_EQ(r.textRecords[0].values(), "hi you");
}

// The first record's target is the single zero byte of the root name. That record is left out, yet
// the status stays 0 and the following record is still collected.
TEST(RVDNSParseTest, ServiceRecordWithRootTargetMeansNoService) {
    const RVDNSLookupResult r = parseReply(reply("_caldavs._tcp.x.org", 33,
                                                 {{kQuestionName, 33, 60, srvData(0, 0, 0, "")},
                                                  {kQuestionName, 33, 60, srvData(5, 0, 443, "dav.x.org")}}));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.serviceRecords.size(), 1u);
    EXPECT_EQ(r.serviceRecords[0].target(), "dav.x.org");
}

struct AddressCase {
    const char* name;
    Bytes bytes;  // 4 bytes: IPv4, 16: IPv6, empty: no address
    const char* text;
};

class RVIPAddressTextTest : public ::testing::TestWithParam<AddressCase> {};

// The byte count selects the setter. With no bytes the address stays as constructed and must print
// as an empty string.
TEST_P(RVIPAddressTextTest, Formats) {
    const Bytes& b = GetParam().bytes;
    RVIPAddress address;
    // Packs the bytes with the first one highest: {127, 0, 0, 1} becomes 0x7F000001. Widening
    // before the shift matters for values such as 255, which would overflow a signed int when
    // shifted by 24.
    if (b.size() == 4)
        address.setAddress(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                           static_cast<uint32_t>(b[2]) << 8 | b[3]);
    else if (b.size() == 16)
        address.setAddress(b.data());
    EXPECT_EQ(address.toString(), GetParam().text);
}

// Writes 16-bit groups with the high byte first; eight groups give the 16 bytes of a full address.
Bytes v6(std::initializer_list<uint16_t> groups) {
    Bytes out;
    for (uint16_t g : groups)
        put16(out, g);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RVIPAddressTextTest,
    ::testing::Values(AddressCase{"None", {}, ""},
                      AddressCase{"Loopback4", {127, 0, 0, 1}, "127.0.0.1"},
                      AddressCase{"HighOctets", {255, 254, 0, 10}, "255.254.0.10"},
                      AddressCase{"AllZero6", Bytes(16, 0), "::"},
                      AddressCase{"Loopback6", v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
                      AddressCase{"FirstOfEqualRuns", v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
                      AddressCase{"SingleZeroGroup", v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
                      AddressCase{"LongerLaterRun", v6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},
                      AddressCase{"TrailingRun", v6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
                      AddressCase{"Mapped", v6({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0001}), "::ffff:192.168.0.1"},
                      AddressCase{"Compatible", v6({0, 0, 0, 0, 0, 0, 0x0a00, 0x0001}), "::10.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// An IPv4 address can also be read as 16 bytes, with ffff in the sixth group and the address in
// the last two.
TEST(RVIPAddressTest, IPv4IsMirroredAsMappedBytes) {
    RVIPAddress address(0x0A000001u);
    EXPECT_EQ(address.protocol(), RVIPAddress::kIPv4);
    const Bytes expected = v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001});
    EXPECT_EQ(Bytes(address.ip6Addr(), address.ip6Addr() + 16), expected);
    // Address 0 is the exception: its 16 bytes are all zero, without the ffff marker.
    const RVIPAddress zero(0u);
    EXPECT_EQ(Bytes(zero.ip6Addr(), zero.ip6Addr() + 16), Bytes(16, 0));
}

// A DNS server on 127.0.0.1 that answers every query with the records the test gives it.
class LoopbackResponder {
public:
    // The port is left at 0 when binding, so the system picks a free one and parallel runs do not
    // collide. The thread starts last, when the socket and the other members it uses are ready.
    LoopbackResponder(uint16_t qtype, std::vector<Record> records, int rcode = 0)
        : qtype_(qtype), records_(std::move(records)), rcode_(rcode) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        // Reads back the port that was chosen; nameServer needs it for the address given to the
        // lookup.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the socket is closed, because serve may still be polling it. The
    // stop flag is seen after at most one poll wait of about 50 ms, or after the query in hand.
    ~LoopbackResponder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string nameServer() const { return "127.0.0.1:" + std::to_string(port_); }
    // May be called while the thread is running, which is why the counter is atomic.
    int queries() const { return queries_; }

private:
    void serve() {
        // The time limit ends the thread even if the stop flag is not set, so it cannot run on
        // without bound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout and a poll error are treated alike: the loop goes round and checks the
            // stop flag again.
            if (poll(&p, 1, 50) <= 0)
                continue;
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            // Fewer than 12 bytes cannot hold a DNS header, so such a packet is neither counted
            // nor answered.
            if (n < 12)
                continue;
            ++queries_;
            // Echo the question as it was asked: the resolver matches it against its query.
            size_t q = 12;
            // Jumps from one length byte to the next until the closing zero or the end of the
            // packet. For "x.org" q goes 12, 14, 18, so the name without its zero is 6 bytes.
            while (q < static_cast<size_t>(n) && query[q] != 0)
                q += query[q] + 1;
            const std::string_view name(reinterpret_cast<const char*>(query + 12), q - 12);
            std::string dotted;
            for (size_t i = 0; i < name.size();) {
                const size_t len = static_cast<unsigned char>(name[i]);
                if (!dotted.empty())
                    dotted += '.';
                // Copies one label after its length byte; substr cuts it at the end of the name if
                // the length says more.
                dotted += name.substr(i + 1, len);
                i += len + 1;
            }
            // The first two bytes of the query are its identifier and are sent back, because a
            // resolver ignores answers with a different one. The question type comes from the
            // constructor, so it has to match the type the test looks up.
            const Bytes answer = reply(dotted, qtype_, records_, rcode_, static_cast<uint16_t>(query[0] << 8 | query[1]));
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }

    uint16_t qtype_;
    std::vector<Record> records_;
    int rcode_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// The server sends the records in the order c, b, a. The result must be sorted by priority, so 10
// comes before 20, and within priority 10 the record with weight 0 comes before the one with
// weight 5.
TEST(RVDNSLookupTest, ServiceRecordsComeBackOrderedFromALoopbackServer) {
    LoopbackResponder server(33, {{kQuestionName, 33, 60, srvData(20, 5, 1, "c.x.org")},
                                  {kQuestionName, 33, 60, srvData(10, 5, 2, "b.x.org")},
                                  {kQuestionName, 33, 60, srvData(10, 0, 3, "a.x.org")}});
    const RVDNSLookupResult r = RVDNSLookup(RVDNSLookup::SRV, "_caldavs._tcp.x.org", server.nameServer()).lookup();
    EXPECT_EQ(r.status, 0) << r.message;
    ASSERT_EQ(r.serviceRecords.size(), 3u);
    EXPECT_EQ(r.serviceRecords[0].target(), "a.x.org");
    EXPECT_EQ(r.serviceRecords[1].target(), "b.x.org");
    EXPECT_EQ(r.serviceRecords[2].target(), "c.x.org");
    EXPECT_EQ(r.serviceRecords[0].name(), "_caldavs._tcp.x.org");
}

// Response code 3 travels through the real resolver here, and the status must be the same 7 that
// the parser gives for the prepared bytes.
TEST(RVDNSLookupTest, NonExistentDomainFromALoopbackServer) {
    LoopbackResponder server(1, {}, 3);
    const RVDNSLookupResult r = RVDNSLookup(RVDNSLookup::A, "nowhere.x.org", server.nameServer()).lookup();
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.message, "Non existent domain");
    EXPECT_TRUE(r.hostAddressRecords.empty());
}

// An empty name is refused before anything is sent; the server's count of 0 proves that, as a
// status alone could not.
TEST(RVDNSLookupTest, EmptyDomainSendsNoQuery) {
    LoopbackResponder server(1, {});
    const RVDNSLookupResult r = RVDNSLookup(RVDNSLookup::A, "", server.nameServer()).lookup();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.message, "Invalid domain name");
    EXPECT_EQ(server.queries(), 0);
}

TEST(RVDNSLookupTest, MalformedNameServerIsRefused) {
    // In turn: a host name instead of a numeric address, an empty port, port 0, a port above 65535
    // and an address with three parts. Each one must give status 1 rather than fall back to
    // another server.
    for (const char* server : {"localhost", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000", "1.2.3:53"}) {
        const RVDNSLookupResult r = RVDNSLookup(RVDNSLookup::A, "x.org", server).lookup();
        EXPECT_EQ(r.status, 1) << server;
    }
}

}  // namespace
}  // namespace rv::net
