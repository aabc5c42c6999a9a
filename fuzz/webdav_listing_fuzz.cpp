// A PROPFIND-style listing as a server sends it, read through neon's XML parser and the SAX
// extraction into resources and then into file records below the account root. Invariants: the
// parse ends with records or a syntax error, never another exception; no text a record keeps is
// longer than the reader's limit (a longer one ends the parse); white space between elements is
// layout, never a kept text: without it, or with more of it than the limit, an answer gives the same
// records and is refused or not alike; every record with a path is strictly inside the sync
// folder, a folder exactly when its path ends in "/", never its own parent (its parent is a proper
// prefix of its path), and reads back unchanged through the checked joins.
#include <ne_xml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/src/common/KXFile.h"
#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVPath.h"
#include "corelib/xml/RVXMLExtraction.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXWebdavResource.h"

namespace {

using brindle::fuzz::printable;
using kx::KXFile;
using rv::fs::RVPath;

constexpr char kResponsePath[] = "/multistatus/response";
constexpr char kAccountRoot[] = "/dav/files/user/";
constexpr char kSyncFolder[] = "/home/user/Sync/";

// False when the answer was refused; records read before a failure stay in `resources`.
bool parse(const std::string& xml, std::vector<KXWebdavResource>& resources) {
    rv::xml::RVXmlSAX sax;
    sax.handler->extractions.emplace(
        kResponsePath, rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
                           new rv::xml::RVXMLExtraction<std::vector<KXWebdavResource>>(&resources)));
    std::unique_ptr<ne_xml_parser, void (*)(ne_xml_parser*)> parser(ne_xml_create(), ne_xml_destroy);
    rv::xml::pushSAXHandler(parser.get(), sax);
    if (ne_xml_parse(parser.get(), xml.data(), xml.size()) == 0)
        static_cast<void>(ne_xml_parse(parser.get(), "", 0));
    try {
        sax.rethrowParseException();
    } catch (const rv::RVSyntaxException&) {
        // A malformed value ends the listing; what was read before it is still checked below.
        return false;
    }
    return true;
}

std::string describe(const KXWebdavResource& resource) {
    return printable(resource.host) + " " + printable(resource.path) + " " + printable(resource.resourceType) + " " +
           printable(resource.collectionId) + " " + printable(resource.collectionOwner) +
           (resource.isValid() ? "" : " (invalid)");
}

// The input without the white space after each of its end tags, where it can only stand between
// elements; `firstEnd` is where the first end tag ends in it. False when the input has no end tag;
// when it holds a CDATA section, a comment or a declaration, inside which "</" is no end tag; and
// when its bytes may not be ASCII text (a declared encoding, a NUL, a UTF-16 byte order mark), where
// "</" may be no markup.
bool withoutLayoutAfterEndTags(const std::string& xml, std::string& out, size_t& firstEnd) {
    constexpr unsigned char kUtf16MarkByte = 0xfe;  // FE FF and FF FE
    if (xml.find("<!") != std::string::npos || xml.find("encoding") != std::string::npos ||
        xml.find('\0') != std::string::npos || (!xml.empty() && static_cast<unsigned char>(xml[0]) >= kUtf16MarkByte))
        return false;
    out.clear();
    firstEnd = std::string::npos;
    size_t from = 0;
    for (size_t open = xml.find("</"); open != std::string::npos; open = xml.find("</", from)) {
        const size_t close = xml.find('>', open);
        if (close == std::string::npos)
            break;
        out.append(xml, from, close + 1 - from);
        if (firstEnd == std::string::npos)
            firstEnd = out.size();
        from = std::min(xml.find_first_not_of(" \t\r\n", close + 1), xml.size());
    }
    out.append(xml, from, std::string::npos);
    return firstEnd != std::string::npos;
}

// The answer without the white space after its end tags, and with more of it than the text limit
// after its first end tag, reads as the answer itself.
void checkLayoutIsNoText(const std::string& xml, bool read, const std::vector<KXWebdavResource>& resources) {
    std::string bare;
    size_t firstEnd = 0;
    if (!withoutLayoutAfterEndTags(xml, bare, firstEnd))
        return;
    std::string padded = bare;
    padded.insert(firstEnd, rv::xml::RVXmlSAX::kMaxTextBytes + 1, ' ');
    for (const std::string* variant : {&bare, &padded}) {
        std::vector<KXWebdavResource> again;
        const bool readAgain = parse(*variant, again);
        const std::string context = std::string(variant == &bare ? "without" : "with more") +
                                    " white space between elements: " + printable(xml);
        FUZZ_CHECK(readAgain == read, std::string(read ? "refused " : "read ") + context);
        FUZZ_CHECK(again.size() == resources.size(), std::to_string(again.size()) + " records instead of " +
                                                         std::to_string(resources.size()) + " " + context);
        for (size_t i = 0; i < resources.size(); ++i)
            FUZZ_CHECK(describe(again[i]) == describe(resources[i]),
                       describe(again[i]) + " instead of " + describe(resources[i]) + " " + context);
    }
}

void checkRecord(const KXWebdavResource& resource) {
    const KXFile record(resource, kAccountRoot);
    const std::string context = "href " + printable(resource.path) + ", type " + printable(resource.resourceType) +
                                " gives record " + printable(record.path);
    if (record.path.empty())
        return;
    const RVPath syncFolder(kSyncFolder);
    RVPath inside;
    FUZZ_CHECK(RVPath::tryJoinInside(syncFolder, record.path, inside), context + ": not strictly inside the folder");
    FUZZ_CHECK(record.isDirectory == (record.path.back() == '/'),
               context + (record.isDirectory ? ": a folder without" : ": a file with") + " a trailing slash");
    FUZZ_CHECK(record.pathReverse == std::string(record.path.rbegin(), record.path.rend()), context);

    const std::string parent = record.getParentDir();
    FUZZ_CHECK(parent != record.path, context + " is its own parent");
    FUZZ_CHECK(parent.size() < record.path.size() && record.path.compare(0, parent.size(), parent) == 0,
               context + " has the parent " + printable(parent));
    FUZZ_CHECK(parent.empty() || parent.back() == '/', context + " has the parent " + printable(parent));

    const KXFile relative{RVPath(record.path)};
    FUZZ_CHECK(relative.path == record.path, context + " reads back as " + printable(relative.path));
    const KXFile placed = record.getPath(syncFolder, syncFolder);
    FUZZ_CHECK(placed.path == record.path && placed.absolutePath == kSyncFolder + record.path,
               context + " placed in the sync folder gives " + printable(placed.path) + " at " +
                   printable(placed.absolutePath));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    std::vector<KXWebdavResource> resources;
    const bool read = parse(xml, resources);
    checkLayoutIsNoText(xml, read, resources);
    for (const KXWebdavResource& resource : resources) {
        constexpr size_t kLimit = rv::xml::RVXmlSAX::kMaxTextBytes;
        for (const std::string* text : {&resource.host, &resource.collectionOwner, &resource.collectionId})
            FUZZ_CHECK(text->size() <= kLimit, "a text of " + std::to_string(text->size()) + " bytes was kept");
        // The client drops records whose href does not decode to safe names; only kept ones count.
        if (resource.isValid())
            checkRecord(resource);
    }
    return 0;
}
