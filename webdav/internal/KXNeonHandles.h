// Owners of neon's C handles: a request or an XML parser made in a function is destroyed on every
// way out of it, a thrown exception included. Where neon itself destroys the request
// (ne_simple_request), the owner hands it over with release().
#pragma once

#include <ne_request.h>
#include <ne_uri.h>
#include <ne_xml.h>

#include <memory>

namespace kx::neon {

struct RequestDeleter {
    void operator()(ne_request* request) const noexcept { ne_request_destroy(request); }
};
struct XmlParserDeleter {
    void operator()(ne_xml_parser* parser) const noexcept { ne_xml_destroy(parser); }
};

using RequestPtr = std::unique_ptr<ne_request, RequestDeleter>;
using XmlParserPtr = std::unique_ptr<ne_xml_parser, XmlParserDeleter>;

// A parsed or filled URI whose fields neon allocated.
struct Uri {
    ne_uri uri{};
    Uri() = default;
    Uri(const Uri&) = delete;
    Uri& operator=(const Uri&) = delete;
    ~Uri() { ne_uri_free(&uri); }
};

inline RequestPtr makeRequest(ne_session* session, const char* method, const char* path) {
    return RequestPtr(ne_request_create(session, method, path));
}

}  // namespace kx::neon
