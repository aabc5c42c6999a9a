/*
 * Runs one DNS query and turns the raw reply into typed record lists. RVDNSLookup::lookup builds
 * an RVDNSLookupRunable, whose run rejects an empty name, calls query and then sorts the service
 * records. query sets up a resolver state of its own, sends the question and hands the buffer to
 * parse, which checks response code, length and structure before it passes the answers one by one
 * to parseRecord. These steps share one RVDNSLookupResult: fail writes the failure there and
 * parsing stops, so records added before it stay in the lists beside a non-zero status.
 */
#include "corelib/net/RVDNSLookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace rv::net {

namespace {

constexpr size_t kAnswerBufferSize = 512;
constexpr size_t kHeaderSize = 12;

// Fills the result's failure and returns false, so parsing can stop with `return fail(...)`.
bool fail(RVDNSLookupResult* result, int32_t status, const char* message) {
    result->status = status;
    result->message = message;
    return false;
}

// DNS numbers are big-endian: the bytes 0x01 0xBB give 443.
uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Expands a name inside the message; the resolver stops at the message's end.
bool expandName(const ns_msg& msg, const unsigned char* at, std::string* name) {
    char expanded[NS_MAXDNAME];
    if (at < ns_msg_base(msg) || at >= ns_msg_end(msg))
        return false;
    // Names may be compressed, with pointers back to earlier parts of the reply, so expansion
    // needs the whole message and not just the record's data.
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), at, expanded, sizeof expanded) < 0)
        return false;
    *name = expanded;
    return true;
}

// A target of "." means the domain offers no such service; it is no host name.
bool isNoServiceTarget(const std::string& target) { return target.empty() || target == "."; }

// Appends one answer to the list that fits its own type, not the type asked for: a CNAME that
// precedes an A record lands in canonicalNameRecords. Returns false only after fail has filled the
// result, which makes parse stop.
bool parseRecord(const ns_msg& msg, const ns_rr& rr, RVDNSLookupResult* result) {
    const std::string owner = ns_rr_name(rr);
    const uint32_t ttl = ns_rr_ttl(rr);
    const unsigned char* data = ns_rr_rdata(rr);
    const uint16_t length = ns_rr_rdlen(rr);
    std::string name;

    switch (ns_rr_type(rr)) {
    case ns_t_a: {
        if (length != 4)
            return fail(result, 4, "Invalid IPv4 address record");
        const uint32_t value = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                               static_cast<uint32_t>(data[2]) << 8 | data[3];
        result->hostAddressRecords.emplace_back(owner, RVIPAddress(value), ttl);
        return true;
    }
    case ns_t_aaaa:
        if (length != 16)
            return fail(result, 4, "Invalid IPv6 address record");
        result->hostAddressRecords.emplace_back(owner, RVIPAddress(data), ttl);
        return true;
    case ns_t_cname:
        if (length == 0 || !expandName(msg, data, &name))
            return fail(result, 4, "Invalid canonical name record");
        result->canonicalNameRecords.emplace_back(owner, name, ttl);
        return true;
    case ns_t_ns:
        if (length == 0 || !expandName(msg, data, &name))
            return fail(result, 4, "Invalid name server record");
        result->nameServerRecords.emplace_back(owner, name, ttl);
        return true;
    case ns_t_ptr:
        if (length == 0 || !expandName(msg, data, &name))
            return fail(result, 4, "Invalid pointer record");
        result->pointerRecords.emplace_back(owner, name, ttl);
        return true;
    case ns_t_mx:
        // Two bytes of preference come before the exchange name, and the shortest name is one
        // byte, hence at least 3. The constructor takes the exchange first and the owner second,
        // the reverse of the other records.
        if (length < 3 || !expandName(msg, data + 2, &name))
            return fail(result, 4, "Invalid mail exchange record");
        result->mailExchangeRecords.emplace_back(name, owner, ttl, read16(data));
        return true;
    case ns_t_srv:
        // The data holds priority at 0, weight at 2, port at 4 and the target name from 6, so 7
        // bytes is the least that can be read.
        if (length < 7 || !expandName(msg, data + 6, &name))
            return fail(result, 4, "Invalid service record");
        if (!isNoServiceTarget(name))
            result->serviceRecords.emplace_back(owner, name, ttl, read16(data + 4), read16(data), read16(data + 2));
        return true;
    case ns_t_txt: {
        std::string values;
        // The data is a row of strings, each led by a length byte. For 3 "abc" 2 "de" the length
        // is 7, the offset goes 0, 4, 7 and the value becomes "abc de".
        for (uint16_t at = 0; at < length;) {
            const uint16_t size = data[at];
            // The sum is computed as int, so it cannot wrap; once it is known to be within length,
            // the cast back to 16 bits below loses nothing.
            if (at + 1 + size > length)
                return fail(result, 4, "Invalid text record");
            if (!values.empty())
                values += ' ';
            values.append(reinterpret_cast<const char*>(data + at + 1), size);
            at = static_cast<uint16_t>(at + 1 + size);
        }
        result->textRecords.emplace_back(owner, values, ttl);
        return true;
    }
    // Other record types are skipped without an error, so one unknown answer does not spoil the
    // rest.
    default:
        return true;
    }
}

// "a.b.c.d" or "a.b.c.d:port"; false for anything else.
bool parseNameServer(const std::string& text, sockaddr_in* address) {
    std::string host = text;
    unsigned long port = NS_DEFAULTPORT;
    // An IPv6 address is turned down through this path too: what follows its first colon holds
    // another colon and fails the digit test.
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string portText = text.substr(colon + 1);
        // At most five digits keep std::stoul from overflowing and throwing, and the digit test
        // refuses the signs and blanks it would accept. "70000" passes here and fails the range
        // test below.
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoul(portText);
        if (port == 0 || port > 65535)
            return false;
    }
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1;
}

}  // namespace

bool compareServiceRecords(const RVDNSServiceRecord& a, const RVDNSServiceRecord& b) {
    if (a.priority() != b.priority())
        return a.priority() < b.priority();
    // Other weights compare as equal, which keeps this a strict weak ordering as the sort
    // requires.
    return a.weight() == 0 && b.weight() != 0;
}

RVDNSLookupRunable::RVDNSLookupRunable(int type, std::string domain, std::string nameServer)
    : type_(type), domain_(std::move(domain)), nameServer_(std::move(nameServer)) {}

RVDNSLookupResult RVDNSLookupRunable::run() const {
    RVDNSLookupResult result;
    if (domain_.empty()) {
        fail(&result, 3, "Invalid domain name");
        return result;
    }
    query(type_, domain_, nameServer_, &result);
    // The stable sort leaves records that compare equal in the order the server sent them.
    std::stable_sort(result.serviceRecords.begin(), result.serviceRecords.end(), compareServiceRecords);
    return result;
}

void RVDNSLookupRunable::query(int type, const std::string& domain, const std::string& nameServer,
                               RVDNSLookupResult* result) {
    // The resolver state is large; keep it off the caller's stack.
    auto state = std::make_unique<struct __res_state>();
    std::memset(state.get(), 0, sizeof(struct __res_state));
    if (res_ninit(state.get()) < 0) {
        fail(result, 1, "Resolver initialization failed");
        return;
    }
    // Closes the resolver's sockets on every return below. It is declared after state, so it is
    // destroyed first, while the memory it points to still exists.
    struct Closer {
        res_state state;
        ~Closer() { res_nclose(state); }
    } closer{state.get()};

    if (!nameServer.empty()) {
        sockaddr_in address;
        if (!parseNameServer(nameServer, &address)) {
            fail(result, 1, "Resolver initialization failed");
            return;
        }
        // Initialization has already filled the list from the system's configuration; a count of 1
        // makes the given server the only one asked.
        state->nsaddr_list[0] = address;
        state->nscount = 1;
    }

    // Zeroed so that a query without any reply shows response code 0 instead of leftover stack
    // bytes; the length of -1 then ends it as an invalid result.
    unsigned char buffer[kAnswerBufferSize] = {};
    const int length = res_nquery(state.get(), domain.c_str(), ns_c_in, type, buffer, sizeof buffer);
    parse(buffer, sizeof buffer, length, result);
}

void RVDNSLookupRunable::parse(const unsigned char* buffer, size_t capacity, int length, RVDNSLookupResult* result) {
    if (capacity < kHeaderSize) {
        fail(result, 4, "Invalid result received");
        return;
    }
    // The low four bits of the fourth header byte are the response code. It is examined before the
    // length because a reply such as "no such domain" comes with a length of -1, and the length
    // test would hide the real reason.
    switch (buffer[3] & 0x0F) {
    case ns_r_noerror:
        break;
    case ns_r_formerr:
        fail(result, 3, "Server could not process query");
        return;
    case ns_r_servfail:
        fail(result, 5, "Server failure");
        return;
    case ns_r_nxdomain:
        fail(result, 7, "Non existent domain");
        return;
    case ns_r_refused:
        fail(result, 6, "Server refused to answer");
        return;
    default:
        fail(result, 4, "Invalid result received");
        return;
    }
    // A reply longer than the buffer was cut short: its records cannot be trusted to be complete.
    if (length < static_cast<int>(kHeaderSize) || static_cast<size_t>(length) > capacity) {
        fail(result, 4, "Invalid result received");
        return;
    }

    const unsigned char* end = buffer + length;
    // The expanded question name is not used further; the step serves as a check that a readable
    // name follows the header.
    char question[NS_MAXDNAME];
    if (dn_expand(buffer, end, buffer + kHeaderSize, question, sizeof question) < 0) {
        fail(result, 4, "Could not expand domain name");
        return;
    }
    ns_msg msg;
    if (ns_initparse(buffer, length, &msg) < 0) {
        fail(result, 4, "Invalid result received");
        return;
    }
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) {
            fail(result, 4, "Could not expand domain name");
            return;
        }
        if (!parseRecord(msg, rr, result))
            return;
    }
}

RVDNSLookupResult RVDNSLookup::lookup() const {
    RVDNSLookupRunable runable(type_, domain_, nameServer_);
    return runable.run();
}

}  // namespace rv::net
