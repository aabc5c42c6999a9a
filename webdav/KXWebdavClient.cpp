// The WebDAV requests of the client: listings, searches, access lists, transfers and changes. The
// session they run on (address, credentials, trust, hooks) is set up in KXWebdavSession.cpp.
#include "webdav/KXWebdavClient.h"

#include <ne_auth.h>
#include <ne_basic.h>
#include <ne_socket.h>
#include <ne_ssl.h>
#include <ne_uri.h>
#include <ne_xml.h>
#include <ne_xmlreq.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <regex>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVNumber.h"
#include "corelib/RVString.h"
#include "corelib/RVURI.h"
#include "corelib/fs/RVPath.h"
#include "corelib/xml/RVXMLExtraction.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/internal/KXNeonHandles.h"

namespace {

constexpr int kDepthZero = NE_DEPTH_ZERO;
constexpr int kDepthOne = NE_DEPTH_ONE;
constexpr int kDepthInfinite = NE_DEPTH_INFINITE;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusForbidden = 403;
constexpr int kStatusNotFound = 404;
constexpr int kStatusPreconditionFailed = 412;
constexpr const char* kNotFound = "404";
constexpr const char* kPreconditionFailed = "412";
constexpr const char* kUsersCollection = "/webdav/users/";
constexpr const char* kSearchResponsePath = "/multistatus/response";
constexpr double kMillisecondsPerSecond = 1000.0;
// Bytes asked of the connection per read of a download.
constexpr size_t kDownloadBlockBytes = 256 * 1024;

const char* const kNs = KXWebDavACL::kPrivateNamespace;

// The resource property set, in the order the record's fields take them.
const ne_propname kResourceProps[] = {
    {"DAV:", "resourcetype"},   {"DAV:", "getlastmodified"}, {"DAV:", "getcontenttype"}, {"DAV:", "getetag"},
    {kNs, "filehash"},          {"DAV:", "getcontentlength"}, {kNs, "collectionowner"},  {kNs, "collectionid"},
    {kNs, "filepublicurl"},     {"DAV:", "displayname"},     {nullptr, nullptr}};

std::string escapePath(const std::string& path) {
    char* escaped = ne_path_escape(path.c_str());
    if (escaped == nullptr)
        throw KXException(rv::RVString::format("Cannot escape the path {0}", path), 0);
    std::string out(escaped);
    ne_free(escaped);
    return out;
}

bool isSpaceByte(unsigned char c) { return std::isspace(c) != 0; }

std::string propertyValue(const ne_prop_result_set* results, const ne_propname& name) {
    const char* value = ne_propset_value(results, &name);
    return value == nullptr ? std::string() : std::string(value);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(elapsed.count()) / kMillisecondsPerSecond;
}

void logTimed(char mark, const std::string& message) {
    rv::RVLogBase::info(__FILE__, __LINE__, rv::logHeader(mark) + "{0}", message);
}

// A tag as listings give it (quotes stripped, a weak one keeping "W/") made a header value again.
std::string quoteTag(const std::string& tag) {
    const bool weak = rv::RVString::startsWith(tag, "W/");
    std::string bare = weak ? tag.substr(2) : tag;
    rv::RVString::trim(bare, [](unsigned char c) { return c == '"'; });
    return (weak ? "W/\"" : "\"") + bare + "\"";
}

std::string xmlText(const std::string& text) {
    static const std::map<char, std::string> kEntities = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
    return rv::RVString::escape(text, kEntities);
}

// The body of "\n<DAV:href ...>value</DAV:href>\n" as neon flattens an href property.
bool unwrapHref(const std::string& value, const std::regex& pattern, std::string& out) {
    std::smatch match;
    if (!std::regex_match(value, match, pattern))
        return false;
    out = match[1].matched ? match[1].str() : std::string();
    return true;
}

struct PropfindContext {
    std::vector<KXWebdavResource>* list = nullptr;
    std::exception_ptr error;
};

// Keeps the listing's reader from unwinding through neon; the first failure is rethrown after.
template <class Context, class Body>
void guardedCallback(void* userData, Body&& body) noexcept {
    auto* context = static_cast<Context*>(userData);
    if (context == nullptr || context->error)
        return;
    try {
        body(*context);
    } catch (...) {
        context->error = std::current_exception();
    }
}

int runPropfind(ne_session* session, const std::string& escapedPath, int depth, const ne_propname* names,
                ne_props_result callback, void* userData) {
    const kx::neon::PropfindPtr handler(ne_propfind_create(session, escapedPath.c_str(), depth));
    return names == nullptr ? ne_propfind_allprop(handler.get(), callback, userData)
                            : ne_propfind_named(handler.get(), names, callback, userData);
}

// Drops what must never become a local path: records whose href did not decode to safe names,
// and records outside the collection asked for.
void dropUnsafe(std::vector<KXWebdavResource>& list, const std::string& collection, const char* operation) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const KXWebdavResource& resource) {
                                  if (resource.isValid() && KXWebdavResource::isInside(resource.path, collection))
                                      return false;
                                  RV_LOG_ERROR("{0}({1}): dropping the unsafe or foreign href {2}\n", operation,
                                               collection, resource.host);
                                  return true;
                              }),
               list.end());
}

struct TransferContext {
    KXTransferMeter* meter = nullptr;
    KXWebdavClient::OutputStream* out = nullptr;
    KXWebdavClient::InputStream* in = nullptr;
    bool readFailed = false;
    bool cancelled = false;
};

}  // namespace

std::string KXWebdavClient::errorText() const { return session == nullptr ? std::string() : ne_get_error(session); }

void KXWebdavClient::getProps(void* userData, const ne_uri* uri, const ne_prop_result_set* results) {
    guardedCallback<PropfindContext>(userData, [&](PropfindContext& context) {
        std::string values[10];
        for (size_t i = 0; i < 10; ++i)
            values[i] = propertyValue(results, kResourceProps[i]);
        rv::RVString::trim(values[3], [](unsigned char c) { return c == '"'; });
        const std::string rawPath = uri != nullptr && uri->path != nullptr ? uri->path : "";
        std::string path;
        const bool safe = KXWebdavResource::decodeHrefPath(rawPath, path);
        KXWebdavResource resource(uri != nullptr && uri->host != nullptr ? uri->host : "", path, values[0],
                                  values[1], values[2], values[3], values[4], values[6], values[7], values[8],
                                  values[9], values[5]);
        if (!safe)
            resource.markInvalid();
        context.list->push_back(std::move(resource));
    });
}

int KXWebdavClient::propfindResources(const std::string& escapedPath, int depth, std::vector<KXWebdavResource>& out) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    PropfindContext context;
    context.list = &out;
    const int result = runPropfind(session, escapedPath, depth, kResourceProps, &KXWebdavClient::getProps, &context);
    if (context.error)
        std::rethrow_exception(context.error);
    return result;
}

bool KXWebdavClient::exist(const std::string& path) {
    const std::string escaped = escapePath(path);
    std::vector<KXWebdavResource> list;
    if (propfindResources(escaped, kDepthZero, list) == NE_OK)
        return true;
    const std::string error = errorText();
    if (error.find(kNotFound) != std::string::npos)
        return false;
    throw KXException(rv::RVString::format("exist({0}): {1}", escaped, error), 0);
}

bool KXWebdavClient::metadata(const std::string& path, KXWebdavResource& out) {
    const std::string escaped = escapePath(path);
    std::vector<KXWebdavResource> list;
    if (propfindResources(escaped, kDepthZero, list) != NE_OK) {
        const std::string error = errorText();
        if (error.find(kNotFound) != std::string::npos)
            return false;
        throw KXException(rv::RVString::format("metadata({0}): {1}", escaped, error), 0);
    }
    if (list.size() != 1)
        return false;
    out = std::move(list.front());
    return true;
}

std::vector<KXWebdavResource> KXWebdavClient::listing(const char* operation, const std::string& path, int depth,
                                                      bool withoutSelf) {
    const std::string escaped = escapePath(path);
    std::vector<KXWebdavResource> list;
    const int result = propfindResources(escaped, depth, list);
    if (depth == kDepthOne) {
        if (!checkRequestError(operation, escaped, result, errorText(), kNotFound))
            return {};
    } else {
        throwRequestError(operation, escaped, result, errorText());
    }
    // A listing always holds the collection itself: an answer without it is no empty folder, and
    // taken as one it would mark every file below deleted.
    if (list.empty())
        throw KXException(rv::RVString::format("ErrMsg6: {0}({1}): [{2}] {3}", operation, escaped, result,
                                               "the answer listed nothing"),
                          KXREQUEST_ERROR);
    if (withoutSelf)
        list.erase(list.begin());
    dropUnsafe(list, path, operation);
    return list;
}

std::vector<KXWebdavResource> KXWebdavClient::ls(const std::string& path, bool withoutSelf) {
    return listing("ls", path, kDepthOne, withoutSelf);
}

std::vector<KXWebdavResource> KXWebdavClient::tree(const std::string& path, bool withoutSelf) {
    return listing("tree", path, kDepthInfinite, withoutSelf);
}

namespace {

struct PropertyMapContext {
    KXWebdavClient::PropertyMap* map = nullptr;
    std::string href;
    std::exception_ptr error;
};

int storeProperty(void* userData, const ne_propname* name, const char* value, const ne_status* /*status*/) {
    auto* context = static_cast<PropertyMapContext*>(userData);
    if (context->error)
        return 1;
    try {
        static const std::regex kHrefValue("\n.*<DAV:href.*>(.+)</DAV:href>\n.*", std::regex::ECMAScript);
        std::string text = value == nullptr ? std::string() : std::string(value);
        std::string unwrapped;
        if (unwrapHref(text, kHrefValue, unwrapped))
            text = unwrapped;
        else
            rv::RVString::trim(text, isSpaceByte);
        const KXWebdavClient::PropertyName key(name->nspace == nullptr ? "" : name->nspace,
                                               name->name == nullptr ? "" : name->name);
        (*context->map)[key][context->href] = text;
    } catch (...) {
        context->error = std::current_exception();
        return 1;
    }
    return 0;
}

void collectProperties(void* userData, const ne_uri* uri, const ne_prop_result_set* results) {
    auto* context = static_cast<PropertyMapContext*>(userData);
    if (context == nullptr || context->error)
        return;
    try {
        const std::string rawPath = uri != nullptr && uri->path != nullptr ? uri->path : "";
        static_cast<void>(KXWebdavResource::decodeHrefPath(rawPath, context->href));
    } catch (...) {
        context->error = std::current_exception();
        return;
    }
    ne_propset_iterate(results, &storeProperty, context);
}

}  // namespace

void KXWebdavClient::propfind(const std::string& path, PropertyMap& properties) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    if (!properties.empty())
        properties[PropertyName("DAV:", "displayname")].clear();
    // neon keeps pointers into the names: the keys are copied so the map may grow meanwhile.
    std::vector<PropertyName> keys;
    for (const auto& entry : properties)
        keys.push_back(entry.first);
    std::vector<ne_propname> names;
    for (const PropertyName& key : keys)
        names.push_back(ne_propname{key.first.c_str(), key.second.c_str()});
    if (!names.empty())
        names.push_back(ne_propname{nullptr, nullptr});

    PropertyMapContext context;
    context.map = &properties;
    const int result = runPropfind(session, escaped, kDepthOne, names.empty() ? nullptr : names.data(),
                                   &collectProperties, &context);
    if (context.error)
        std::rethrow_exception(context.error);
    static_cast<void>(checkRequestError("ls-ext", escaped, result, errorText(), kNotFound));
}

std::string KXWebdavClient::getHash(const std::string& path) {
    const std::string escaped = escapePath(path);
    std::vector<KXWebdavResource> list;
    if (propfindResources(escaped, kDepthZero, list) != NE_OK)
        throw KXException(rv::RVString::format("getHash({0}): {1}", escaped, errorText()), 0);
    return list.empty() ? std::string() : list.front().fileHash;
}

std::string KXWebdavClient::searchBody(const std::string& escapedPath, bool byItemId, const std::string& itemId) const {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    body += "<D:searchrequest xmlns:D=\"DAV:\" xmlns:KX=\"" + std::string(kNs) + "\">";
    body += "<D:basicsearch><D:select><D:prop><D:resourcetype/><D:getcontenttype/><KX:collectionid/>"
            "<KX:collectionowner/></D:prop></D:select>";
    body += "<D:from><D:scope><D:href>" + xmlText(escapedPath) + "</D:href><D:depth>" +
            (byItemId ? "1" : "infinity") + "</D:depth></D:scope></D:from>";
    if (byItemId)
        body += "<D:where><D:equal><D:prop><KX:itemid/></D:prop><D:literal>" + xmlText(itemId) +
                "</D:literal></D:equal></D:where>";
    else
        body += "<D:where><D:is-collection/></D:where>";
    body += "</D:basicsearch></D:searchrequest>";
    return body;
}

namespace {

struct SearchOutcome {
    int result = NE_ERROR;
    int status = 0;
};

// One SEARCH whose answer is read by `sax`. What the reader raised is rethrown here, so a cut or
// refused answer never passes as a complete one.
SearchOutcome runSearch(ne_session* session, const std::string& escapedPath, const std::string& body,
                        rv::xml::RVXmlSAX& sax) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "SEARCH", escapedPath.c_str());
    ne_add_request_header(request.get(), "Content-Type", "application/xml");
    ne_set_request_body_buffer(request.get(), body.data(), body.size());
    const kx::neon::XmlParserPtr parser(ne_xml_create());
    rv::xml::pushSAXHandler(parser.get(), sax);
    SearchOutcome outcome;
    outcome.result = ne_xml_dispatch_request(request.get(), parser.get());
    outcome.status = ne_get_status(request.get())->code;
    if (outcome.result == NE_OK && ne_xml_failed(parser.get()) != 0)
        outcome.result = NE_ERROR;
    sax.rethrowParseException();
    return outcome;
}

}  // namespace

std::vector<KXWebdavResource> KXWebdavClient::dirTree(const std::string& path, bool withoutSelf) {
    const std::string escaped = escapePath(path);
    std::vector<KXWebdavResource> list;
    rv::xml::RVXmlSAX sax;
    sax.handler->extractions[kSearchResponsePath] = rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
        new rv::xml::RVXMLExtraction<std::vector<KXWebdavResource>>(&list));
    const SearchOutcome outcome = runSearch(session, escaped, searchBody(escaped, false, ""), sax);
    if (outcome.result != NE_OK || outcome.status / 100 != 2) {
        const std::string error = errorText();
        if (outcome.result == NE_AUTH || outcome.status == kStatusUnauthorized)
            throw KXAuthenticationException(
                rv::RVString::format("ErrMsg1: {0}({1}): [{2}] {3}", "dirTree", escaped, outcome.status, error),
                outcome.result);
        throw KXException(rv::RVString::format("ErrMsg2: {0}({1}): [{2}] {3}", "dirTree", escaped, outcome.status, error),
                          outcome.result);
    }
    if (withoutSelf && !list.empty())
        list.erase(list.begin());
    dropUnsafe(list, path, "dirTree");
    return list;
}

KXWebdavResource KXWebdavClient::getResourcePathFromServerId(const std::string& itemId, const std::string& scope) {
    const std::string escaped = escapePath(scope);
    KXWebdavResource found;
    rv::xml::RVXmlSAX sax;
    sax.handler->extractions[kSearchResponsePath] = rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
        new rv::xml::RVXMLExtraction<KXWebdavResource>(&found));
    const SearchOutcome outcome = runSearch(session, escaped, searchBody(escaped, true, itemId), sax);
    if (outcome.result != NE_OK || outcome.status / 100 != 2)
        throw KXException(rv::RVString::format("dirTree({0}): {1}", escaped, errorText()), 0);
    if (found.host.empty())
        return found;
    std::vector<KXWebdavResource> checked{found};
    dropUnsafe(checked, scope, "getResourcePathFromServerId");
    return checked.empty() ? KXWebdavResource() : checked.front();
}

KXWebdavResource KXWebdavClient::getResourcePathFromServerIdObsolete(const std::string& owner,
                                                                     const std::string& collectionId,
                                                                     const std::string& subPath) {
    const std::string ownerRoot = "/webdav/" + owner + "/";
    std::vector<KXWebdavResource> list;
    if (ownerRoot == rootPath || !subPath.empty()) {
        list = dirTree(rootPath + subPath, true);
    } else {
        std::string prefix;
        const rv::fs::RVPath id(collectionId);
        if (id.depth() >= 1 && id.getFileName() != id.at(0))
            prefix = id.at(0);
        list = dirTree(ownerRoot + prefix, true);
    }
    for (const KXWebdavResource& resource : list)
        if (!resource.resourceType.empty() && resource.collectionOwner == owner &&
            resource.collectionId == collectionId)
            return resource;
    return KXWebdavResource();
}

namespace {

struct NamedValuesContext {
    const ne_propname* wanted = nullptr;
    std::vector<std::pair<std::string, std::string>> rows;  // raw href path, value ("" when absent)
    std::vector<bool> present;
};

void collectNamedValue(void* userData, const ne_uri* uri, const ne_prop_result_set* results) {
    auto* context = static_cast<NamedValuesContext*>(userData);
    if (context == nullptr)
        return;
    try {
        const char* value = ne_propset_value(results, context->wanted);
        context->rows.emplace_back(uri != nullptr && uri->path != nullptr ? uri->path : "",
                                   value == nullptr ? "" : value);
        context->present.push_back(value != nullptr);
    } catch (...) {
        RV_LOG_ERROR("Cannot keep a property value: out of memory\n");
    }
}

}  // namespace

std::unordered_set<std::string> KXWebdavClient::getDefaultRoots() {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(std::string(kUsersCollection) + credentials.login + "/");
    static const ne_propname kNames[] = {{"DAV:", "displayname"}, {kNs, "default-files-URL"}, {nullptr, nullptr}};
    NamedValuesContext context;
    context.wanted = &kNames[1];
    const int result = runPropfind(session, escaped, kDepthInfinite, kNames, &collectNamedValue, &context);
    throwRequestError("getDefaultRoots", escaped, result, errorText());
    static const std::regex kHref("\n.*<DAV:href xmlns='DAV:'>(.+)</DAV:href>\n.*", std::regex::ECMAScript);
    std::unordered_set<std::string> roots;
    for (size_t i = 0; i < context.rows.size(); ++i) {
        std::string root;
        if (context.present[i] && unwrapHref(context.rows[i].second, kHref, root))
            roots.insert(root);
    }
    return roots;
}

std::vector<std::pair<std::string, std::string>> KXWebdavClient::getAllUsers() {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(kUsersCollection);
    static const ne_propname kNames[] = {{"DAV:", "displayname"}, {nullptr, nullptr}};
    NamedValuesContext context;
    context.wanted = &kNames[0];
    const int result = runPropfind(session, escaped, kDepthOne, kNames, &collectNamedValue, &context);
    throwRequestError("getAllUsers", escaped, result, errorText());
    struct Row {
        std::string name;
        std::string displayName;
        bool safe;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < context.rows.size(); ++i) {
        std::string name = context.rows[i].first;
        if (rv::RVString::startsWith(name, kUsersCollection))
            name.erase(0, std::strlen(kUsersCollection));
        // "+" is part of a login ("a+b@x.org"), never a space.
        name = rv::RVString::urldecodePath(name);
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        if (context.present[i])
            rows.push_back(Row{name, context.rows[i].second, rv::fs::RVPath::isSafeName(name)});
    }
    if (!rows.empty())
        rows.erase(rows.begin());
    std::vector<std::pair<std::string, std::string>> users;
    for (Row& row : rows) {
        if (!row.safe) {
            RV_LOG_ERROR("getAllUsers: dropping the unsafe user name {0}\n", row.name);
            continue;
        }
        users.emplace_back(std::move(row.name), std::move(row.displayName));
    }
    return users;
}

std::string KXWebdavClient::getShareLink(const std::string& path) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    static const ne_propname kNames[] = {{"DAV:", "displayname"}, {kNs, "filepublicurl"}, {nullptr, nullptr}};
    NamedValuesContext context;
    context.wanted = &kNames[1];
    const int result = runPropfind(session, escaped, kDepthOne, kNames, &collectNamedValue, &context);
    throwRequestError("getShareLink", escaped, result, errorText());
    std::string link;
    for (size_t i = 0; i < context.rows.size(); ++i)
        if (context.present[i])
            link = context.rows[i].second;
    return link;
}

namespace {

std::string fetchAcl(ne_session* session, const std::string& escaped, int& result) {
    static const ne_propname kNames[] = {{"DAV:", "acl"}, {nullptr, nullptr}};
    NamedValuesContext context;
    context.wanted = &kNames[0];
    result = runPropfind(session, escaped, kDepthZero, kNames, &collectNamedValue, &context);
    return context.rows.empty() ? std::string() : context.rows.front().second;
}

}  // namespace

KXWebDavACL KXWebdavClient::getACL(const std::string& path) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    int result = NE_ERROR;
    const std::string xml = fetchAcl(session, escaped, result);
    throwRequestError("getAcl", escaped, result, errorText());
    return KXWebDavACL(xml, path);
}

KXACLUserPermission KXWebdavClient::getUserPermission(const std::string& path) {
    rv::fs::RVPath parent(path);
    parent.setFileName("");
    return getACL(parent.toString(rv::fs::RVPath::STYLE_UNIX)).getUserPermissions(credentials.login);
}

void KXWebdavClient::loadACL(KXWebDavACL& acl, bool clear) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const auto begin = std::chrono::steady_clock::now();
    logTimed('/', "FetchACLServer\n");
    const std::string escaped = escapePath(acl.getPath());
    int result = NE_ERROR;
    const std::string xml = fetchAcl(session, escaped, result);
    logTimed('|', rv::RVString::format("{0}: Fecth acl from server {1}s\n", "FetchACLServer", secondsSince(begin)));
    throwRequestError("loadAcl", escaped, result, errorText());
    const auto parseStart = std::chrono::steady_clock::now();
    acl.updateACLFromXML(xml, clear);
    logTimed('|', rv::RVString::format("{0}: Fecth acl parse {1}s\n", "FetchACLServer", secondsSince(parseStart)));
    logTimed('\\', rv::RVString::format("{0}: Total time {1}\n", "FetchACLServer", secondsSince(begin)));
}

int KXWebdavClient::getRequestBlockReader(void* userData, const char* block, size_t length) {
    auto* context = static_cast<TransferContext*>(userData);
    if (context == nullptr || context->out == nullptr)
        return -1;
    if (length == 0)
        return 0;
    bool written = false;
    try {
        written = context->out->write(reinterpret_cast<const unsigned char*>(block), length);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("get: writing the download failed: {0}\n", e.what());
    }
    context->meter->addBlock(length);
    return written ? 0 : -1;
}

void KXWebdavClient::get(const std::string& path, OutputStream& out) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const auto begin = std::chrono::steady_clock::now();
    logTimed('/', "get\n");
    const std::string escaped = escapePath(path);
    downloadMeter.begin(&out);
    const auto transferStart = std::chrono::steady_clock::now();
    TransferContext context;
    context.meter = &downloadMeter;
    context.out = &out;
    const kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "GET", escaped.c_str());
    ne_request* request = owner.get();
    // The body is read in large blocks rather than through a response-body reader, which neon
    // feeds 8 KiB at a time: a read and a write per 8 KiB cost a fifth of a large download's rate.
    std::vector<char> block(kDownloadBlockBytes);
    int result = NE_OK;
    do {
        result = ne_begin_request(request);
        if (result != NE_OK)
            break;
        if (ne_get_status(request)->klass == 2) {
            ssize_t length = 0;
            while ((length = ne_read_response_block(request, block.data(), block.size())) > 0) {
                if (getRequestBlockReader(&context, block.data(), static_cast<size_t>(length)) != 0) {
                    // The rest of the body is still on the connection, which can carry no other
                    // request: the next one would read these bytes as its answer.
                    ne_close_connection(session);
                    ne_set_error(session, "%s", "Cannot write the download");
                    length = -1;
                    break;
                }
            }
            if (length < 0)
                result = NE_ERROR;
        } else if (ne_discard_response(request) != 0) {
            result = NE_ERROR;
        }
        if (result == NE_OK)
            result = ne_end_request(request);
    } while (result == NE_RETRY);
    const int statusClass = ne_get_status(request)->klass;
    if (result != NE_OK || statusClass != 2) {
        const std::string error = errorText();
        downloadMeter.end();
        throw KXException(rv::RVString::format("get({0}): {1}", escaped, error), 0);
    }
    downloadMeter.end();
    logTimed('\\', rv::RVString::format("{0}: Total {1} = {2}\n", "get", secondsSince(begin),
                                        secondsSince(transferStart)));
}

ssize_t KXWebdavClient::putRequestBodyProvider(void* userData, char* buffer, size_t length) {
    auto* context = static_cast<TransferContext*>(userData);
    if (context == nullptr || context->in == nullptr)
        return -1;
    try {
        if (length == 0) {
            context->in->reset();
            return 0;
        }
        const rv::RVSharedPtr<rv::RVCancellationToken> token = context->in->cancellationToken();
        if (!token || token->isCancellationRequested()) {
            context->cancelled = true;
            return -1;
        }
        const size_t count = context->in->read(reinterpret_cast<unsigned char*>(buffer), length);
        // A read that failed also returns 0: sending that as the end would store a short file.
        if (count == 0 && context->in->failed()) {
            context->readFailed = true;
            return -1;
        }
        context->meter->addBlock(count);
        return static_cast<ssize_t>(count);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("put: reading the upload failed: {0}\n", e.what());
    } catch (...) {
        RV_LOG_ERROR("put: reading the upload failed\n");
    }
    context->readFailed = true;
    return -1;
}

void KXWebdavClient::put(InputStream& stream, const std::string& path, const Precondition& precondition) {
    if (!stream.isValid())
        return;
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const auto begin = std::chrono::steady_clock::now();
    logTimed('/', "put\n");
    const std::string escaped = escapePath(path);
    uploadMeter.begin(&stream);
    const auto transferStart = std::chrono::steady_clock::now();
    rv::RVAutoPtr<InputStream> held(&stream);
    stream.addRef();
    TransferContext context;
    context.meter = &uploadMeter;
    context.in = &stream;
    const kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "PUT", escaped.c_str());
    ne_request* request = owner.get();
    if (precondition.kind == Precondition::IfMatch)
        ne_add_request_header(request, "If-Match", quoteTag(precondition.etag).c_str());
    else if (precondition.kind == Precondition::IfNoneMatchAny)
        ne_add_request_header(request, "If-None-Match", "*");
    ne_set_request_body_provider(request, static_cast<ne_off_t>(stream.getFixedSize()),
                                 &KXWebdavClient::putRequestBodyProvider, &context);
    const int result = ne_request_dispatch(request);
    const int status = ne_get_status(request)->code;
    const int statusClass = ne_get_status(request)->klass;
    if (result == NE_OK && statusClass == 2) {
        uploadMeter.end();
        logTimed('\\', rv::RVString::format("{0}: Total {1} = {2}\n", "put", secondsSince(begin),
                                            secondsSince(transferStart)));
        return;
    }
    uploadMeter.end();
    const std::string error = errorText();
    held = nullptr;
    if (context.readFailed)
        throw KXException(rv::RVString::format("put({0}): [{1}] {2}", escaped, status, "reading the upload failed"),
                          result);
    if (status == kStatusPreconditionFailed)
        throw KXPreconditionException(rv::RVString::format("put_precondition({0}): [{1}] {2}", escaped, status, error),
                                      0);
    if (status == kStatusUnauthorized || result == NE_AUTH)
        throw KXAuthenticationException(rv::RVString::format("put({0}): [{1}] {2}", escaped, status, error), result);
    if (status == kStatusForbidden || status == kStatusNotFound) {
        rv::fs::RVPath parent(path);
        parent.setFileName("");
        KXWebDavACL acl;
        bool aclRead = false;
        try {
            acl = getACL(parent.toString(rv::fs::RVPath::STYLE_UNIX));
            aclRead = true;
        } catch (const KXException& e) {
            // A folder gone or unreadable: the refusal of the upload itself is what the caller gets.
            RV_LOG_ERROR("put({0}): cannot read the folder's access list: {1}\n", escaped, e.message());
        }
        const KXACLPermission level = acl.getUserPermissions(credentials.login).permission;
        if (aclRead && (level == KXACL_NONE || level == KXACL_READ)) {
            KXACLException refused(rv::RVString::format("put_acl({0}): {1}", escaped, error), 0);
            refused.setAcl(acl, credentials.login);
            throw refused;
        }
    }
    throw KXException(rv::RVString::format("put({0}): [{1}] {2}", escaped, status, error), result);
}

bool KXWebdavClient::mkdir(const std::string& path) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    std::string escaped = escapePath(path);
    if (escaped.empty() || escaped.back() != '/')
        escaped += '/';
    throwRequestError("mkdir", escaped, ne_mkcol(session, escaped.c_str()), errorText());
    return true;
}

bool KXWebdavClient::mkdir(const std::string& path, const std::string& resourceType) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    std::string uri = escaped;
    if (uri.empty() || uri.back() != '/')
        uri += '/';
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:mkcol xmlns:D=\"DAV:\" "
        "xmlns:C=\"urn:ietf:params:xml:ns:caldav\" xmlns:A=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
        "<D:resourcetype><D:collection/>" +
        resourceType + "</D:resourcetype></D:prop></D:set></D:mkcol>";
    kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "MKCOL", uri.c_str());
    ne_request* request = owner.get();
    ne_set_request_body_buffer(request, body.data(), body.size());
    const int result = ne_simple_request(session, owner.release());  // neon destroys the request
    throwRequestError("mkdir_type", escaped, result, errorText());
    return true;
}

bool KXWebdavClient::rm(const std::string& path, const std::string& ifMatch) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    int result = NE_ERROR;
    if (ifMatch.empty()) {
        result = ne_delete(session, escaped.c_str());
    } else {
        kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "DELETE", escaped.c_str());
        ne_request* request = owner.get();
        ne_add_request_header(request, "If-Match", quoteTag(ifMatch).c_str());
        result = ne_simple_request(session, owner.release());  // neon destroys the request
    }
    const std::string error = errorText();
    if (result != NE_OK && rv::RVString::startsWith(error, kPreconditionFailed))
        throw KXPreconditionException(rv::RVString::format("rm_precondition({0}): {1}", escaped, error), 0);
    if (checkRequestError("rm", escaped, result, error, kNotFound))
        return true;
    const KXACLPermission level = getUserPermission(path).permission;
    if (level == KXACL_WRITE || level == KXACL_ALL || level == KXACL_FULL)
        return true;
    throw KXACLException(rv::RVString::format("rm({0}): {1}", path, error), 0);
}

bool KXWebdavClient::copy(const std::string& from, const std::string& to, bool overwrite) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string source = escapePath(from);
    const std::string target = escapePath(to);
    // Only a 2xx answer is a copy made: a redirect did nothing on the server.
    if (ne_copy(session, overwrite ? 1 : 0, NE_DEPTH_INFINITE, source.c_str(), target.c_str()) == NE_OK)
        return true;
    throw KXException(rv::RVString::format("copy({0}, {1}): {2}", source, target, errorText()), 0);
}

bool KXWebdavClient::mv(const std::string& from, const std::string& to, bool overwrite) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string source = escapePath(from);
    const std::string target = escapePath(to);
    if (ne_move(session, overwrite ? 1 : 0, source.c_str(), target.c_str()) == NE_OK)
        return true;
    throw KXException(rv::RVString::format("mv({0}, {1}): {2}", source, target, errorText()), 0);
}

bool KXWebdavClient::touch(const std::string& path) noexcept {
    try {
        if (session == nullptr)
            return false;
        logTimed('/', "touch\n");
        const std::string escaped = escapePath(path);
        static const char kByte[] = "x";
        const kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "PUT", escaped.c_str());
        ne_request* request = owner.get();
        ne_set_request_body_buffer(request, kByte, 1);
        const int result = ne_request_dispatch(request);
        const bool done = result == NE_OK && ne_get_status(request)->klass == 2;
        if (!done)
            RV_LOG_ERROR("touch({0}): {1}\n", escaped, errorText());
        return done;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("touch({0}): {1}\n", path, e.what());
        return false;
    }
}

void KXWebdavClient::setHash(const std::string& path, const std::string& hash) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    static const ne_propname kFileHash = {kNs, "filehash"};
    const ne_proppatch_operation operations[] = {{&kFileHash, ne_propset, hash.c_str()},
                                                 {nullptr, ne_propset, nullptr}};
    if (ne_proppatch(session, escaped.c_str(), operations) != NE_OK)
        throw KXException(rv::RVString::format("setHash({0}, {1}): {2}", escaped, hash, errorText()), 0);
}

bool KXWebdavClient::setACL(const KXWebDavACL& acl) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(acl.getPath());
    const std::string body = acl.getXML();
    const kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "ACL", escaped.c_str());
    ne_request* request = owner.get();
    ne_add_request_header(request, "Content-Type", "application/xml");
    ne_set_request_body_buffer(request, body.data(), body.size());
    const int result = ne_request_dispatch(request);
    const bool done = result == NE_OK && ne_get_status(request)->klass == 2;
    const std::string error = result == NE_OK ? std::string(ne_get_status(request)->reason_phrase == nullptr
                                                                ? ""
                                                                : ne_get_status(request)->reason_phrase)
                                              : errorText();
    const int status = ne_get_status(request)->code;
    if (done)
        return true;
    throw KXException(rv::RVString::format("setACL({0}): {1} {2}", escaped, status, error), 0);
}
