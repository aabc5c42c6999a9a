// A PROPFIND answer as a server sends it, read as the client reads it: neon's XML parser drives
// rv::xml::RVXmlSAX with the PROPFIND reader, hrefs are resolved against the request, the listing
// rules sort the responses, and href values are unwrapped. Invariants: the answer is read or refused
// (RVSyntaxException, a parse error), never another exception; no href longer than the limit and,
// where the input's text is its own (ASCII, no entity, CDATA, carriage return or declared encoding),
// every href is text the server sent, never cut; every kept record is of the request's host, made of
// safe names and inside the collection; the collection's own record is apart and no member has its
// path; no two members share a path; an unwrapped href is a non-empty part of its value; the record
// made of a response's values holds no white space around a token, number, date or address, and a
// length of digits, however laid out, is its size.
#include <ne_xml.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/fs/RVPath.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"
#include "fuzz/FuzzAnswer.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXPropfindReader.h"
#include "webdav/KXWebdavResource.h"
#include "webdav/internal/KXNeonHandles.h"

namespace {

using brindle::fuzz::printable;

constexpr char kBase[] = "https://files.example/dav/files/user/dir/";
constexpr char kHost[] = "files.example";
constexpr char kCollection[] = "/dav/files/user/dir/";

std::string withoutTrailingSlash(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// True when the parser hands over the input's text unchanged: no entity or character reference,
// no CDATA section, no carriage return (folded into line feeds), no declared encoding, ASCII only.
bool textIsVerbatim(const std::string& input) {
    for (const char c : input)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '&' || c == '\r')
            return false;
    return input.find("CDATA") == std::string::npos && input.find("encoding") == std::string::npos;
}

void checkValues(const KXPropfindResponse& response) {
    for (const KXPropfindProperty& property : response.properties) {
        FUZZ_CHECK(property.value.size() <= KXPropfindReader::kMaxValueBytes, printable(property.name));
        FUZZ_CHECK(property.found || property.value.empty(), printable(property.value));
        for (const bool xmlnsOnly : {false, true}) {
            std::string href;
            if (unwrapHrefValue(property.value, xmlnsOnly, href)) {
                FUZZ_CHECK(!href.empty(), printable(property.value));
                FUZZ_CHECK(property.value.find(href) != std::string::npos,
                           printable(href) + " is no part of " + printable(property.value));
                FUZZ_CHECK(href.find('\n') == std::string::npos, printable(href));
            }
        }
    }
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool laidOut(const std::string& text) {
    return !text.empty() && (isSpaceByte(text.front()) || isSpaceByte(text.back()));
}

// The record as a listing makes it of the response's values.
void checkRecord(const KXPropfindResponse& response, const std::string& host, const std::string& path) {
    const std::string length = brindle::fuzz::valueOf(response, "DAV:", "getcontentlength");
    const KXWebdavResource record = brindle::fuzz::resourceOf(response, host, path);
    for (const std::string* token : {&record.resourceType, &record.lastModified, &record.contentType, &record.fileHash,
                                     &record.collectionOwner, &record.collectionId, &record.publicUrl})
        FUZZ_CHECK(!laidOut(*token), printable(*token) + " kept the white space around it");
    size_t first = 0;
    size_t last = length.size();
    while (first < last && isSpaceByte(length[first]))
        ++first;
    while (last > first && isSpaceByte(length[last - 1]))
        --last;
    const std::string digits = length.substr(first, last - first);
    constexpr size_t kFewDigits = 18;  // any number of so many digits fits in 64 bits
    if (!digits.empty() && digits.size() <= kFewDigits && digits.front() != '0' &&
        digits.find_first_not_of("0123456789") == std::string::npos)
        FUZZ_CHECK(std::to_string(record.size) == digits, printable(length) + " read as " + std::to_string(record.size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<KXPropfindResponse> responses;
    if (!brindle::fuzz::readResponses(input, responses))
        return 0;  // refused whole: the client fails the request

    kx::neon::Uri base;
    FUZZ_CHECK(ne_uri_parse(kBase, &base.uri) == 0, kBase);
    std::vector<KXAnswerEntry> entries;
    std::vector<std::string> hosts;
    const bool verbatim = textIsVerbatim(input);
    size_t searchFrom = 0;  // hrefs come in input order
    for (const KXPropfindResponse& response : responses) {
        checkValues(response);
        FUZZ_CHECK(response.href.size() <= KXPropfindReader::kMaxHrefBytes, "an href of " +
                                                                                 std::to_string(response.href.size()));
        if (verbatim) {
            const size_t at = input.find(response.href, searchFrom);
            FUZZ_CHECK(at != std::string::npos, printable(response.href) + " was never sent");
            searchFrom = at;
        }
        KXAnswerEntry entry;
        entry.href = response.href;
        std::string host;
        try {
            const KXHrefPlace place = resolveHref(base.uri, response.href, host, entry.path);
            entry.usable = place == KXHrefPlace::Usable;
        } catch (const rv::RVSyntaxException&) {
            return 0;  // an href that is no reference refuses the whole answer
        }
        entries.push_back(entry);
        hosts.push_back(host);
    }

    const KXMultistatusMembers sorted = sortMultistatus("fuzz", kCollection, entries);
    std::vector<size_t> kept = sorted.members;
    if (sorted.self != KXMultistatusMembers::kNone) {
        kept.push_back(sorted.self);
        FUZZ_CHECK(withoutTrailingSlash(entries[sorted.self].path) == withoutTrailingSlash(kCollection),
                   printable(entries[sorted.self].path) + " taken for the collection itself");
    }
    FUZZ_CHECK(kept.size() + sorted.dropped <= entries.size(), "more records than responses");
    std::set<std::string> paths;
    for (const size_t index : kept) {
        const KXAnswerEntry& entry = entries[index];
        const std::string context = "href " + printable(entry.href) + " read as " + printable(entry.path);
        FUZZ_CHECK(entry.usable, context + ": not usable");
        FUZZ_CHECK(strcasecmp(hosts[index].c_str(), kHost) == 0, context + " of host " + printable(hosts[index]));
        FUZZ_CHECK(KXWebdavResource::isInside(entry.path, kCollection), context + ": outside the collection");
        FUZZ_CHECK(entry.path.rfind('\0') == std::string::npos, context);
        const std::string inner = entry.path.substr(1, entry.path.size() - 1 - (entry.path.back() == '/' ? 1 : 0));
        size_t start = 0;
        while (start <= inner.size()) {
            const size_t slash = inner.find('/', start);
            const std::string name = inner.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            FUZZ_CHECK(rv::fs::RVPath::isSafeName(name), context + ": unsafe name " + printable(name));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        checkRecord(responses[index], hosts[index], entry.path);
        if (index != sorted.self) {
            FUZZ_CHECK(withoutTrailingSlash(entry.path) != withoutTrailingSlash(kCollection),
                       context + ": the collection listed as its own member");
            FUZZ_CHECK(paths.insert(withoutTrailingSlash(entry.path)).second, context + ": listed twice");
        }
    }
    return 0;
}
