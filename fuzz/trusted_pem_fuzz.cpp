// The trusted-certificate file "trusted.pem" as the store reads it at start. Invariants: no crash;
// every host read is a non-empty line; the writer never writes what the reader would read otherwise:
// the entries read, joined by an entry for any line of the file as its host, are either refused by
// the writer or read back exactly (same hosts, same certificates).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "webdav/KXSSLCertificate.h"

namespace {

using brindle::fuzz::printable;
using Map = std::map<std::string, KXSSLCertificate>;

// Lines of the file tried as hosts, half from its start and half from its end; more only repeat
// the same check.
constexpr size_t kHostLinesTried = 8;

void checkRoundTrip(const Map& entries) {
    std::string text;
    bool storable = true;
    for (const auto& entry : entries)
        storable = storable && KXSSLCertificate::isStorableHost(entry.first);
    const bool formatted = KXSSLCertificate::formatX509DomainCerts(entries, text);
    FUZZ_CHECK(formatted == storable, std::string(formatted ? "wrote" : "refused") + " the hosts of a map whose hosts " +
                                          (storable ? "are" : "are not") + " all storable");
    if (!formatted)
        return;
    Map back;
    FUZZ_CHECK(KXSSLCertificate::readX509DomainCertText(text, back), "what was written does not read: " + printable(text));
    FUZZ_CHECK(back.size() == entries.size(), std::to_string(entries.size()) + " entries written, " +
                                                  std::to_string(back.size()) + " read back from " + printable(text));
    for (const auto& [host, certificate] : entries) {
        const auto found = back.find(host);
        FUZZ_CHECK(found != back.end(), "the host " + printable(host) + " is missing from " + printable(text));
        FUZZ_CHECK(found->second == certificate, "the host " + printable(host) + " reads back another certificate");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Map read;
    static_cast<void>(KXSSLCertificate::readX509DomainCertText(text, read));
    for (const auto& [host, certificate] : read) {
        FUZZ_CHECK(!host.empty() && host.find('\n') == std::string::npos, "read the host " + printable(host));
        FUZZ_CHECK(!certificate.empty(), "read an empty certificate for " + printable(host));
    }
    checkRoundTrip(read);
    if (read.empty())
        return 0;

    // The first and the last lines of the file, each as the host of one more entry.
    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    const KXSSLCertificate& some = read.begin()->second;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i >= kHostLinesTried / 2 && i + kHostLinesTried / 2 < lines.size())
            continue;
        Map joined = read;
        joined[lines[i]] = some;
        checkRoundTrip(joined);
    }
    return 0;
}
