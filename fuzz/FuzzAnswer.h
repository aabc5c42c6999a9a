// A PROPFIND answer read as the client reads it, for the fuzz targets that judge what is made of
// one: neon's XML parser drives the PROPFIND reader, hrefs resolve against the request's address,
// and the listing rules keep the collection's own response and its members.
#pragma once

#include <ne_xml.h>

#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"
#include "webdav/KXPropfindReader.h"
#include "webdav/KXWebdavResource.h"
#include "webdav/internal/KXNeonHandles.h"

namespace brindle::fuzz {

// Every response of the answer in order; false when the client refuses the answer whole.
inline bool readResponses(const std::string& input, std::vector<KXPropfindResponse>& responses) {
    const kx::neon::XmlParserPtr parser(ne_xml_create());
    auto* reader = new KXPropfindReader([&](KXPropfindResponse& response) { responses.push_back(response); }, {},
                                        parser.get());
    rv::xml::RVXmlSAX sax;
    sax.handler = rv::RVSharedPtr<rv::xml::RVXMLHandler>(reader);
    rv::xml::pushSAXHandler(parser.get(), sax);
    int result = ne_xml_parse(parser.get(), input.data(), input.size());
    if (result == 0)
        result = ne_xml_parse(parser.get(), nullptr, 0);
    try {
        sax.rethrowParseException();
        if (result != 0 || ne_xml_failed(parser.get()) != 0)
            return false;
        reader->finish();
    } catch (const rv::RVSyntaxException&) {
        return false;
    }
    return true;
}

inline std::string valueOf(const KXPropfindResponse& response, const char* nspace, const char* name) {
    const std::string* value = response.value(nspace, name);
    return value == nullptr ? std::string() : *value;
}

// The record a listing makes of a response's values.
inline KXWebdavResource resourceOf(const KXPropfindResponse& response, const std::string& host,
                                   const std::string& path) {
    constexpr char kDav[] = "DAV:";
    constexpr char kNs[] = "http://kestrix.com/ns/";
    return KXWebdavResource(host, path, valueOf(response, kDav, "resourcetype"),
                            valueOf(response, kDav, "getlastmodified"), valueOf(response, kDav, "getcontenttype"),
                            valueOf(response, kDav, "getetag"), valueOf(response, kNs, "filehash"),
                            valueOf(response, kNs, "collectionowner"), valueOf(response, kNs, "collectionid"),
                            valueOf(response, kNs, "filepublicurl"), valueOf(response, kDav, "displayname"),
                            valueOf(response, kDav, "getcontentlength"));
}

// The listing of `collection` (a path below `base`'s host) out of an answer: its own record first,
// then its members, as the client's one-level listing gives them; false when the client refuses it.
inline bool readListing(const std::string& input, const char* base, const std::string& collection,
                        std::vector<KXWebdavResource>& listing) {
    std::vector<KXPropfindResponse> responses;
    if (!readResponses(input, responses))
        return false;
    kx::neon::Uri address;
    if (ne_uri_parse(base, &address.uri) != 0)
        return false;
    std::vector<KXAnswerEntry> entries;
    std::vector<std::string> hosts;
    for (const KXPropfindResponse& response : responses) {
        KXAnswerEntry entry;
        entry.href = response.href;
        std::string host;
        try {
            entry.usable = resolveHref(address.uri, response.href, host, entry.path) == KXHrefPlace::Usable;
        } catch (const rv::RVSyntaxException&) {
            return false;
        }
        entries.push_back(entry);
        hosts.push_back(host);
    }
    const KXMultistatusMembers sorted = sortMultistatus("fuzz", collection, entries);
    if (sorted.self == KXMultistatusMembers::kNone)
        return false;
    listing.push_back(resourceOf(responses[sorted.self], hosts[sorted.self], entries[sorted.self].path));
    for (const size_t member : sorted.members)
        listing.push_back(resourceOf(responses[member], hosts[member], entries[member].path));
    return true;
}

}  // namespace brindle::fuzz
