// DNS replies as a name server sends them. Invariants: nothing outside the reply's bytes is read
// (the reply sits in a buffer of exactly its size); a failure carries a status and a message and a
// success neither; a reply longer than its buffer is refused; every record holds what its data
// allows (names within the protocol's limit, no service record without a target, text no longer
// than its record); a service target that passes as a host name is exactly the host an address
// built around it connects to, so discovery's domain check looks at the host it will use.
#include <arpa/nameser.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "corelib/RVURI.h"
#include "corelib/net/RVDNSLookup.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXServerAddress.h"

namespace {

using brindle::fuzz::printable;
using rv::net::RVDNSLookupResult;
using rv::net::RVDNSLookupRunable;

constexpr int kTruncated = -1;  // the resolver's return value when it failed but left a reply

void checkName(const std::string& name, const std::string& what) {
    FUZZ_CHECK(name.size() < NS_MAXDNAME, what + " name of " + std::to_string(name.size()) + " bytes");
    FUZZ_CHECK(name.find('\0') == std::string::npos, what + " name " + printable(name) + " holds a NUL");
}

// Lower case and without a final dot: how host names compare.
std::string canonicalHost(std::string host) {
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// Both forms discovery builds: a CalDAV server's address and an autodiscover candidate's.
void checkServiceAddress(const rv::net::RVDNSServiceRecord& record) {
    if (!KXServerAddress::isHostName(record.target()))
        return;
    rv::RVURI uri;
    uri.setScheme("https");
    uri.setHost(record.target());
    uri.setPort(record.port());
    for (const std::string& address :
         {uri.toString(), "https://" + record.target() + ":" + std::to_string(record.port())}) {
        KXServerAddress parsed;
        if (!KXServerAddress::parse(address, parsed))
            continue;  // connects nowhere
        FUZZ_CHECK(canonicalHost(parsed.host) == canonicalHost(record.target()),
                   "the address " + printable(address) + " connects to " + printable(parsed.host));
    }
}

void checkResult(const RVDNSLookupResult& result, size_t size) {
    FUZZ_CHECK((result.status == 0) == result.message.empty(),
               "status " + std::to_string(result.status) + " with message " + printable(result.message));
    for (const auto& record : result.hostAddressRecords)
        checkName(record.name(), "address");
    for (const auto& record : result.canonicalNameRecords) {
        checkName(record.name(), "alias");
        checkName(record.value(), "canonical");
    }
    for (const auto& record : result.nameServerRecords)
        checkName(record.value(), "name server");
    for (const auto& record : result.pointerRecords)
        checkName(record.value(), "pointer");
    for (const auto& record : result.mailExchangeRecords)
        checkName(record.exchange(), "mail exchange");
    for (const auto& record : result.serviceRecords) {
        checkName(record.target(), "service");
        FUZZ_CHECK(!record.target().empty() && record.target() != ".", "a service record without a target");
        checkServiceAddress(record);
    }
    for (const auto& record : result.textRecords)
        FUZZ_CHECK(record.values().size() < size, "text of " + std::to_string(record.values().size()) +
                                                      " bytes from a reply of " + std::to_string(size));
}

RVDNSLookupResult parse(const uint8_t* data, size_t size, size_t capacity, int length) {
    // Exactly `capacity` bytes on the heap, so a read past them is an ASan report.
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[std::max<size_t>(capacity, 1)]);
    std::memcpy(buffer.get(), data, std::min(size, capacity));
    RVDNSLookupResult result;
    RVDNSLookupRunable::parse(buffer.get(), capacity, length, &result);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX) - 1)
        return 0;
    const int length = static_cast<int>(size);
    checkResult(parse(data, size, size, length), size);
    // The resolver said the reply is longer than the buffer that holds it: cut short.
    const RVDNSLookupResult cut = parse(data, size, size, length + 1);
    FUZZ_CHECK(cut.status != 0, "a reply longer than its buffer was taken as complete");
    checkResult(cut, size);
    checkResult(parse(data, size, size, kTruncated), size);
    return 0;
}
