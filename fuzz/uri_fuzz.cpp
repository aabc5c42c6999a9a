// URI texts as a server, a setting or a listing hands them over. Invariants: a text that parses
// prints a text that parses to an equal URI and prints the same again; encode and decode are
// inverse; resolving a reference without scheme and host against a server address keeps the host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corelib/RVException.h"
#include "corelib/RVURI.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;
using rv::RVURI;

constexpr char kServer[] = "https://cloud.example.org:8443/dav/files/user/";

// A syntax exception is the one accepted way to refuse a text; another exception type passes
// through and ends the run. On refusal `out` keeps its old value, since the constructor throws
// before the assignment.
bool tryParse(const std::string& text, RVURI& out) {
    try {
        out = RVURI(text);
        return true;
    } catch (const rv::RVSyntaxException&) {
        return false;
    }
}

// A text that does not parse passes at once. Otherwise two parses and two prints are compared:
// text to `uri` to `printed` to `again`, and `again` printed once more.
void checkRoundTrip(const std::string& text) {
    RVURI uri;
    if (!tryParse(text, uri))
        return;
    const std::string printed = uri.toString();
    RVURI again;
    FUZZ_CHECK(tryParse(printed, again), printable(text) + " prints " + printable(printed) + ", which does not parse");
    FUZZ_CHECK(again == uri, printable(text) + " prints " + printable(printed) + ", which reads back as " +
                                 printable(again.toString()) + " (scheme " + printable(again.getScheme()) +
                                 ", host " + printable(again.getHost()) + ", path " + printable(again.getPath()) + ")");
    FUZZ_CHECK(again.toString() == printed, printable(printed) + " prints " + printable(again.toString()));
}

void checkEncoding(const std::string& text) {
    // `decode` is not told which reserved set was used, so it must undo the encoding for each of
    // the three.
    for (const std::string_view reserved : {RVURI::RESERVED_PATH, RVURI::RESERVED_QUERY, RVURI::RESERVED_FRAGMENT}) {
        std::string encoded;
        RVURI::encode(text, reserved, encoded);
        // '%' is exempt because it starts each escape. One left bare by mistake shows up below
        // instead: "%41" kept as it is would decode to "A".
        for (const char c : RVURI::ILLEGAL)
            FUZZ_CHECK(c == '%' || encoded.find(c) == std::string::npos, printable(encoded) + " keeps an illegal byte");
        std::string decoded;
        RVURI::decode(encoded, decoded);
        FUZZ_CHECK(decoded == text, printable(text) + " encodes to " + printable(encoded) + " and decodes to " +
                                        printable(decoded));
    }
}

void checkResolve(const std::string& text) {
    RVURI reference;
    if (!tryParse(text, reference))
        return;
    const RVURI server(kServer);
    // `resolve` works in place, so a copy is resolved and `server` stays as the value to compare
    // with.
    RVURI resolved(server);
    try {
        resolved.resolve(reference);
    } catch (const rv::RVSyntaxException&) {
        return;
    }
    // A reference like "//other.example/x" has no scheme but names a host, so it may rightly lead
    // elsewhere. Port and path are not compared.
    if (reference.isRelative() && reference.getHost().empty()) {
        FUZZ_CHECK(resolved.getHost() == server.getHost() && resolved.getScheme() == server.getScheme(),
                   printable(text) + " resolved against the server gives " + printable(resolved.toString()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The explicit size keeps NUL bytes in the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkRoundTrip(text);
    checkEncoding(text);
    checkResolve(text);
    return 0;
}
