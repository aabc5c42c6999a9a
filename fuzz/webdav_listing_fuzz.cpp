// A PROPFIND-style listing as a server sends it, read through neon's XML parser and the SAX
// extraction into resources and then into file records below the account root. Invariants: the
// parse ends with records or a syntax error, never another exception; no text a record keeps is
// longer than the reader's limit (a longer one ends the parse); every record with a path is
// strictly inside the sync folder, a folder exactly when its path ends in "/", never its own parent
// (its parent is a proper prefix of its path), and reads back unchanged through the checked joins.
#include <ne_xml.h>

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

// Neon's result; records read before a failure stay in `resources`.
void parse(const std::string& xml, std::vector<KXWebdavResource>& resources) {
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
    parse(xml, resources);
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
