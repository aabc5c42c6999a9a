// An autodiscover answer body, read the way a request reads it. Invariants: no crash, no exception
// out of the reader (an unreadable body is reported as such); no text kept is longer than the reader's
// limit (a longer one makes the body unreadable), nor are more protocol entries kept than the limit on
// them; version numbers have one or two digits;
// the DAV address is empty or exactly "scheme://host" of the first entry whose type is "DAV", with no
// user, port, path, query or fragment, so a body can never steer credentials to a path or a user
// part of its choosing.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "corelib/xml/RVXmlSAX.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXWebDavMetadata.h"

namespace {

using brindle::fuzz::printable;
using kx::KXWebDavMetadata;

constexpr int32_t kLargestVersionNumber = 99;  // one or two digits

bool inVersionRange(int32_t number) { return number >= 0 && number <= kLargestVersionNumber; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    rv::RVVersion version;
    kx::KXAutodiscoverAnswer answer;
    bool readable = false;
    try {
        readable = KXWebDavMetadata::parseAnswer(body, version, answer);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("the reader threw ") + e.what() + " for " + printable(body));
    }
    if (!readable)
        return 0;
    FUZZ_CHECK(answer.protocols.size() <= KXWebDavMetadata::kMaxProtocols,
               std::to_string(answer.protocols.size()) + " protocol entries were kept");
    constexpr size_t kLimit = rv::xml::RVXmlSAX::kMaxTextBytes;
    FUZZ_CHECK(answer.error.message().size() <= kLimit,
               "an error message of " + std::to_string(answer.error.message().size()) + " bytes was kept");
    for (const kx::KXAccountProtocol& protocol : answer.protocols)
        FUZZ_CHECK(protocol.type.size() <= kLimit && protocol.server.toString().size() <= kLimit,
                   "a protocol entry of " + std::to_string(protocol.type.size() + protocol.server.toString().size()) +
                       " bytes was kept");
    FUZZ_CHECK(inVersionRange(version.major) && inVersionRange(version.minor) && inVersionRange(version.patch),
               "version " + version.toString("{0}.{1}.{2}") + " from " + printable(body));

    std::string address;
    try {
        address = KXWebDavMetadata::davAddress(answer);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("the DAV address threw ") + e.what() + " for " + printable(body));
    }
    if (address.empty())
        return 0;
    const kx::KXAccountProtocol* first = nullptr;
    for (const kx::KXAccountProtocol& protocol : answer.protocols)
        if (protocol.type == "DAV") {
            first = &protocol;
            break;
        }
    FUZZ_CHECK(first != nullptr, "an address " + printable(address) + " without a DAV entry");
    const std::string& host = first->server.getHost();
    const std::string expected = first->server.getScheme() + "://" +
                                 (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    FUZZ_CHECK(address == expected, printable(address) + " is not the first DAV entry's " + printable(expected));
    const std::string rest = address.substr(address.find("://") + 3);
    FUZZ_CHECK(rest.find_first_of("/?#@") == std::string::npos, "the address " + printable(address) +
                                                                    " carries more than a host");
    return 0;
}
