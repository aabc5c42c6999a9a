// The WebDAV requests of the client: listings, searches, access lists, transfers and changes. The
// session they run on (address, credentials, trust, hooks) is set up in KXWebdavSession.cpp.
// Multistatus answers are read by our own readers (KXPropfindReader, KXWebDavACLReader, the SEARCH
// extraction), never by neon's: its reader of such answers cuts long hrefs and values, drops what it
// cannot parse and frees one string twice on a second status.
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
#include <iterator>
#include <random>
#include <set>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVNumber.h"
#include "corelib/RVString.h"
#include "corelib/RVURI.h"
#include "corelib/fs/RVPath.h"
#include "corelib/xml/RVXMLExtraction.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"
#include "webdav/KXPropfindReader.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/KXWebDavACLReader.h"
#include "webdav/internal/KXNeonHandles.h"

namespace {

constexpr int kDepthZero = NE_DEPTH_ZERO;
constexpr int kDepthOne = NE_DEPTH_ONE;
constexpr int kDepthInfinite = NE_DEPTH_INFINITE;
constexpr int kStatusOk = 200;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusForbidden = 403;
constexpr int kStatusNotFound = 404;
constexpr int kStatusPreconditionFailed = 412;
constexpr int kStatusMultiStatus = 207;
// The trailing slash is relied upon: getAllUsers and principalAsAnswered cut off exactly this many
// characters and expect the user's segment to begin right after them, and getDefaultRoots appends
// the login directly.
constexpr const char* kUsersCollection = "/webdav/users/";
constexpr const char* kSearchResponsePath = "/multistatus/response";
constexpr const char* kNoSelf = "the answer holds no response for the path asked for";
constexpr double kMillisecondsPerSecond = 1000.0;
// Bytes asked of the connection per read of a download.
constexpr size_t kDownloadBlockBytes = 256 * 1024;

// Serves both as the namespace the answers are matched against and as text placed in request
// bodies, so what is asked for and what is looked up cannot drift apart.
const char* const kNs = KXWebDavACL::kPrivateNamespace;

using PropertyName = KXPropfindReader::PropertyName;

// The resource property set, in the order the record's fields take them.
const PropertyName kResourceProps[] = {
    {"DAV:", "resourcetype"}, {"DAV:", "getlastmodified"}, {"DAV:", "getcontenttype"}, {"DAV:", "getetag"},
    {kNs, "filehash"},        {"DAV:", "getcontentlength"}, {kNs, "collectionowner"},  {kNs, "collectionid"},
    {kNs, "filepublicurl"},   {"DAV:", "displayname"}};
// Sizes the arrays in resourceOf, which addresses them by position in the table above: 3 is
// getetag, 5 is getcontentlength. Inserting or reordering a row means changing those indexes too,
// as the compiler will not notice.
constexpr size_t kResourcePropCount = sizeof(kResourceProps) / sizeof(kResourceProps[0]);

// Percent-escapes a decoded path for the request line, so "/a b" becomes "/a%20b" with its slashes
// kept. neon allocates the result, hence the copy into a std::string followed by ne_free. Pass a
// decoded path: escaping one twice would turn "%20" into "%2520".
std::string escapePath(const std::string& path) {
    char* escaped = ne_path_escape(path.c_str());
    if (escaped == nullptr)
        throw KXException(rv::RVString::format("Cannot escape the path {0}", path), 0);
    std::string out(escaped);
    ne_free(escaped);
    return out;
}

// The elapsed time is first cut to whole milliseconds and then divided, so 1234.9 ms reads as
// 1.234 and anything under one millisecond as 0.
double secondsSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(elapsed.count()) / kMillisecondsPerSecond;
}

// The message goes in as the argument of "{0}" rather than as the format itself, so braces in it
// are not taken for placeholders. Callers mark the start of an operation with '/', a step with '|'
// and the end with a backslash, and supply the line break themselves.
void logTimed(char mark, const std::string& message) {
    rv::RVLogBase::info(__FILE__, __LINE__, rv::logHeader(mark) + "{0}", message);
}

// A tag as listings give it (quotes stripped, a weak one keeping "W/") made a header value again.
std::string quoteTag(const std::string& tag) {
    // The weak mark has to come off before the quotes are trimmed, because it stands outside them.
    // A server's W/"abc" is held in a record as W/"abc, as resourceOf trims only the ends; here
    // that gives abc after both steps and W/"abc" again in the header.
    const bool weak = rv::RVString::startsWith(tag, "W/");
    std::string bare = weak ? tag.substr(2) : tag;
    // Trimming first keeps a tag that still has its quotes from getting a second pair: both abc
    // and "abc" come out as "abc".
    rv::RVString::trim(bare, [](unsigned char c) { return c == '"'; });
    return (weak ? "W/\"" : "\"") + bare + "\"";
}

// Escapes both quote characters as well as the markup characters, so the result fits an attribute
// value (the xmlns in propfindBody) as well as element text (hrefs, item ids, hashes). Example:
// a&b becomes a&amp;b.
std::string xmlText(const std::string& text) {
    static const std::map<char, std::string> kEntities = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
    return rv::RVString::escape(text, kEntities);
}

// What a request came back with: neon's result and the final HTTP status (0 when none came).
struct AnswerOutcome {
    // Starts as a failure, so an outcome that was not filled in cannot be taken for a success.
    int result = NE_ERROR;
    int status = 0;
};

// A final status outside 2xx is NE_ERROR (NE_AUTH for 401), with the status line as the session's
// error text: callers judge the status, never the text, which the server chose.
AnswerOutcome judgeStatus(ne_session* session, ne_request* request, int result) {
    // The status belongs to the request, so its values are copied into the outcome, which callers
    // still use once the request is gone. The code is 0 when the exchange broke off before a
    // status line was read.
    const ne_status* status = ne_get_status(request);
    AnswerOutcome outcome;
    outcome.result = result;
    outcome.status = status->code;
    // Only a completed exchange is judged by its status. A transport failure keeps neon's own
    // result and error text, which say more than a status could. A 404 that arrived properly
    // becomes NE_ERROR with the text "404 Not Found"; a 401 becomes NE_AUTH.
    if (outcome.result == NE_OK && status->klass != 2) {
        outcome.result = status->code == kStatusUnauthorized ? NE_AUTH : NE_ERROR;
        // The reason phrase is the server's text and is therefore passed as an argument, not as
        // the format; it may also be null, which is replaced by the empty text.
        ne_set_error(session, "%d %s", status->code, status->reason_phrase == nullptr ? "" : status->reason_phrase);
    }
    return outcome;
}

// Reads the body of a 2xx answer (with `multistatusOnly`, of a 207 only) with `parser` whatever its
// Content-Type says, so a multistatus sent as text/plain or without a type is read rather than
// taken as empty; any other answer is discarded.
AnswerOutcome readXmlAnswer(ne_session* session, ne_request* request, ne_xml_parser* parser,
                            bool multistatusOnly = false) {
    // Drives the request by hand instead of through ne_request_dispatch, so that the choice
    // between parsing and discarding is made per answer. With a login challenge the loop runs
    // twice: the 401 is discarded, ne_end_request returns NE_RETRY, and the 207 of the second
    // round is parsed.
    int result = NE_OK;
    do {
        result = ne_begin_request(request);
        if (result != NE_OK)
            break;
        // Looked up in each round, since a repeated request gets a new status. Either branch
        // consumes the body, which must be off the connection before ne_end_request and before
        // another request can use it.
        const ne_status* status = ne_get_status(request);
        if (multistatusOnly ? status->code == kStatusMultiStatus : status->klass == 2)
            result = ne_xml_parse_response(request, parser);
        else
            result = ne_discard_response(request);
        if (result == NE_OK)
            result = ne_end_request(request);
    } while (result == NE_RETRY);
    // A recorded parser error counts even if the exchange itself succeeded. judgeStatus then
    // passes NE_ERROR on, with the HTTP status, possibly 207, still in the outcome.
    if (result == NE_OK && ne_xml_failed(parser) != 0)
        result = NE_ERROR;
    return judgeStatus(session, request, result);
}

// A request whose answer body is not read: success is a 2xx status other than 207, which reports
// members that failed (neon's reader of such answers is not trusted with a server's text).
AnswerOutcome dispatchPlain(ne_session* session, ne_request* request) {
    // judgeStatus lets a 207 through because it is in the 2xx class, so it is turned into a
    // failure here. A DELETE of a folder with one locked file may be answered this way: result
    // NE_ERROR, status 207.
    AnswerOutcome outcome = judgeStatus(session, request, ne_request_dispatch(request));
    if (outcome.result == NE_OK && outcome.status == kStatusMultiStatus) {
        outcome.result = NE_ERROR;
        ne_set_error(session, "%s", "207 Multi-Status: the server reports members that failed");
    }
    return outcome;
}

// Builds the body of a PROPFIND. An empty list of names asks for all properties, so a caller
// wanting none has no way to say so here.
std::string propfindBody(const std::vector<PropertyName>& names) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<propfind xmlns=\"DAV:\">";
    if (names.empty()) {
        body += "<allprop/>";
    } else {
        body += "<prop>\r\n";
        // Each element declares its own default namespace, overriding the DAV: of the root, so
        // names from several namespaces can be mixed without prefixes. The local name is written
        // as it is and must be a valid element name.
        for (const PropertyName& name : names)
            body += "<" + name.second + " xmlns=\"" + xmlText(name.first) + "\"/>\r\n";
        body += "</prop>";
    }
    return body + "</propfind>\r\n";
}

// Sends `request` and reads its multistatus answer with a KXPropfindReader: `sink` receives it
// response by response, keeping the values of `kept` (all when empty). With `multistatusOnly`
// another 2xx answer is taken without a body to read. A refused answer throws KXException: a
// malformed answer is an error, never an empty listing. Result and status are the caller's to judge.
AnswerOutcome readMultistatus(ne_session* session, ne_request* request, const char* operation,
                              const std::string& escapedPath, std::set<PropertyName> kept, bool multistatusOnly,
                              const KXPropfindReader::Sink& sink) {
    // Created first because the reader is given the parser's pointer. Locals are destroyed in
    // reverse order, so the parser also outlives the handler that refers to it.
    const kx::neon::XmlParserPtr parser(ne_xml_create());
    // Ownership passes to sax.handler two lines below; the raw pointer is kept only to call
    // finish, and is valid as long as sax is.
    auto* reader = new KXPropfindReader(sink, std::move(kept), parser.get());
    rv::xml::RVXmlSAX sax;
    sax.handler = rv::RVSharedPtr<rv::xml::RVXMLHandler>(reader);
    rv::xml::pushSAXHandler(parser.get(), sax);
    const AnswerOutcome outcome = readXmlAnswer(session, request, parser.get(), multistatusOnly);
    try {
        // Asked before the outcome is looked at, so what the reader itself objected to is reported
        // rather than the general parse failure neon makes of it.
        sax.rethrowParseException();
        // finish makes sense only for a body that was parsed. With multistatusOnly a 200 was
        // discarded unread, and checking its end would judge a document the reader was never
        // given.
        if (outcome.result == NE_OK && (!multistatusOnly || outcome.status == kStatusMultiStatus))
            reader->finish();
    } catch (const KXException&) {
        // A KXException already carries its text and code and passes unchanged; this handler has
        // to stand before the one for RVException, which wraps the remaining errors with the
        // operation and path.
        throw;
    } catch (const rv::RVException& e) {
        throw KXException(rv::RVString::format("ErrMsg6: {0}({1}): [{2}] {3}", operation, escapedPath,
                                               static_cast<int>(KXREQUEST_ERROR), e.what()),
                          KXREQUEST_ERROR);
    }
    return outcome;
}

// One PROPFIND of `names` (all properties when empty), read by readMultistatus.
AnswerOutcome readPropfind(ne_session* session, const char* operation, const std::string& escapedPath, int depth,
                           const std::vector<PropertyName>& names, std::set<PropertyName> kept,
                           const KXPropfindReader::Sink& sink) {
    // The one null check that readResources and readNamed rely on: both skip building the base
    // address without a session and let this throw.
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "PROPFIND", escapedPath.c_str());
    ne_add_depth_header(request.get(), depth);
    ne_add_request_header(request.get(), "Content-Type", "application/xml");
    // neon keeps a pointer to the body and does not copy it, so the string must stay alive and
    // unchanged until readMultistatus has returned; a login challenge makes neon send it a second
    // time.
    const std::string body = propfindBody(names);
    ne_set_request_body_buffer(request.get(), body.data(), body.size());
    return readMultistatus(session, request.get(), operation, escapedPath, std::move(kept), false, sink);
}

// The request's own address, against which the answer's hrefs are resolved.
void requestAddress(ne_session* session, const std::string& escapedPath, kx::neon::Uri& base) {
    // Needs an open session. ne_fill_server_uri sets scheme, host and port from the session; the
    // path is duplicated with neon's allocator like the other strings of an ne_uri, so that all
    // can be freed together.
    ne_fill_server_uri(session, &base.uri);
    base.uri.path = ne_strdup(escapedPath.c_str());
}

// Keeps the href as the server wrote it next to its resolved path. Whatever resolveHref places
// elsewhere than Usable still gets an entry, marked unusable, instead of being skipped, so that
// positions stay in step with the answer.
KXAnswerEntry entryOf(const ne_uri& base, const std::string& href, std::string& host) {
    KXAnswerEntry entry;
    entry.href = href;
    const KXHrefPlace place = resolveHref(base, href, host, entry.path);
    entry.usable = place == KXHrefPlace::Usable;
    return entry;
}

// The record of one response: the values of the resource property set (one the server did not
// find reads as empty; of two found, the first), the tag without the white space and quotes around
// it. The response's values are moved out: it is read once.
KXWebdavResource resourceOf(KXPropfindResponse& response, std::string host, const KXAnswerEntry& entry) {
    std::string values[kResourcePropCount];
    // Kept apart from the values because a found value may itself be empty: if the server gives an
    // empty etag and later a second one, the first still stands.
    bool taken[kResourcePropCount] = {};
    for (KXPropfindProperty& property : response.properties) {
        if (!property.found)
            continue;
        for (size_t i = 0; i < kResourcePropCount; ++i) {
            // The namespace is compared along with the name, so a displayname from some other
            // namespace does not fill the DAV: one.
            if (!taken[i] && property.name == kResourceProps[i].second && property.nspace == kResourceProps[i].first) {
                values[i] = std::move(property.value);
                taken[i] = true;
                break;
            }
        }
    }
    // White space goes first, otherwise the quotes inside it would not be at the ends: a value of
    // space, "abc", space gives abc. The tag in this bare form is what preconditionFailedOnServer
    // compares and what quoteTag turns back into a header value.
    rv::RVString::trim(values[3], rv::RVString::isSpaceByte);
    rv::RVString::trim(values[3], [](unsigned char c) { return c == '"'; });
    // The indexes follow kResourceProps, except that the content length, number 5, is left out of
    // the sequence and passed last.
    KXWebdavResource resource(std::move(host), entry.path, std::move(values[0]), std::move(values[1]),
                              std::move(values[2]), std::move(values[3]), std::move(values[4]), std::move(values[6]),
                              std::move(values[7]), std::move(values[8]), std::move(values[9]), values[5]);
    // The record is marked rather than left out, so that records and entries keep the same length
    // and numbering.
    if (!entry.usable)
        resource.markInvalid();
    return resource;
}

// The records of one answer and where each one points.
struct ResourceAnswer {
    // The two vectors run in parallel: records[i] and entries[i] come from the same response.
    // sortMultistatus works on the entries alone and returns indexes that are then applied to the
    // records, so whoever adds to one must add to the other.
    std::vector<KXWebdavResource> records;
    std::vector<KXAnswerEntry> entries;
};

// The listing of `collection` out of an answer: its own record first unless `withoutSelf`, then
// its members in answer order. An answer without the collection's own record throws: taken as an
// empty folder it would mark every file below deleted.
std::vector<KXWebdavResource> listingOf(const char* operation, const std::string& collection,
                                        const std::string& escapedPath, ResourceAnswer& answer, bool withoutSelf) {
    // The indexes in sorted refer to both vectors of the answer. The chosen records are moved out
    // below, so the answer is spent after this call.
    const KXMultistatusMembers sorted = sortMultistatus(operation, collection, answer.entries);
    if (sorted.self == KXMultistatusMembers::kNone)
        throw KXException(rv::RVString::format("ErrMsg6: {0}({1}): [{2}] {3}", operation, escapedPath,
                                               static_cast<int>(KXREQUEST_ERROR), kNoSelf),
                          KXREQUEST_ERROR);
    std::vector<KXWebdavResource> list;
    list.reserve(sorted.members.size() + 1);
    if (!withoutSelf)
        list.push_back(std::move(answer.records[sorted.self]));
    for (const size_t member : sorted.members)
        list.push_back(std::move(answer.records[member]));
    return list;
}

// PROPFIND of the resource property set: one record per response, in answer order.
AnswerOutcome readResources(ne_session* session, const char* operation, const std::string& escapedPath, int depth,
                            ResourceAnswer& answer) {
    kx::neon::Uri base;
    if (session != nullptr)
        requestAddress(session, escapedPath, base);
    const std::vector<PropertyName> names(std::begin(kResourceProps), std::end(kResourceProps));
    return readPropfind(session, operation, escapedPath, depth, names,
                        std::set<PropertyName>(names.begin(), names.end()), [&](KXPropfindResponse& response) {
                            std::string host;
                            KXAnswerEntry entry = entryOf(base.uri, response.href, host);
                            // The record is built while the entry is still whole; only after that
                            // is the entry moved into its vector. Both are appended in the same
                            // call, which keeps them in parallel.
                            answer.records.push_back(resourceOf(response, std::move(host), entry));
                            answer.entries.push_back(std::move(entry));
                        });
}

// What neon's user data pointer carries to the block functions. It lives on the stack of get or
// put and so is valid only while that request runs. neon reports a provider's -1 merely as a
// failed request; the two flags let put tell a broken local read and a cancellation from a failure
// on the server's side.
struct TransferContext {
    KXTransferMeter* meter = nullptr;
    KXWebdavClient::OutputStream* out = nullptr;
    KXWebdavClient::InputStream* in = nullptr;
    bool readFailed = false;
    bool cancelled = false;
};

}  // namespace

// Returns a copy, as the text belongs to the session and the next request replaces it. Callers
// that send another request before reporting must fetch it first, as put and rm do.
std::string KXWebdavClient::errorText() const { return session == nullptr ? std::string() : ne_get_error(session); }


bool KXWebdavClient::exist(const std::string& path) {
    const std::string escaped = escapePath(path);
    ResourceAnswer answer;
    const AnswerOutcome outcome = readResources(session, "exist", escaped, kDepthZero, answer);
    // A 404 is the one failure that means "not there". Everything else, such as a time-out or a
    // 403, throws, so a caller cannot mistake an unreachable server for a missing file.
    if (outcome.result != NE_OK) {
        if (outcome.status == kStatusNotFound)
            return false;
        throw KXException(rv::RVString::format("exist({0}): {1}", escaped, errorText()), 0);
    }
    if (sortMultistatus("exist", path, answer.entries).self == KXMultistatusMembers::kNone)
        throw KXException(rv::RVString::format("exist({0}): {1}", escaped, kNoSelf), 0);
    return true;
}

// Returns true only with the record in out; out is left as it was when the result is false. A 404
// gives false, other failures throw.
bool KXWebdavClient::metadata(const std::string& path, KXWebdavResource& out) {
    const std::string escaped = escapePath(path);
    ResourceAnswer answer;
    const AnswerOutcome outcome = readResources(session, "metadata", escaped, kDepthZero, answer);
    if (outcome.result != NE_OK) {
        if (outcome.status == kStatusNotFound)
            return false;
        throw KXException(rv::RVString::format("metadata({0}): {1}", escaped, errorText()), 0);
    }
    const KXMultistatusMembers sorted = sortMultistatus("metadata", path, answer.entries);
    // Another resource's record is never taken for this one's; an answer without it is no answer.
    if (sorted.self == KXMultistatusMembers::kNone)
        throw KXException(rv::RVString::format("metadata({0}): {1}", escaped, kNoSelf), 0);
    // The request had depth 0, so the answer should hold one response. If there are members or
    // dropped entries beside it, the result is false even though the path's own record is present.
    if (!sorted.members.empty() || sorted.dropped != 0)
        return false;
    out = std::move(answer.records[sorted.self]);
    return true;
}

// Shared by ls and tree. Both pass the caller's path on unescaped to listingOf, where it is
// matched against resolved paths, while messages show the escaped one.
std::vector<KXWebdavResource> KXWebdavClient::listing(const char* operation, const std::string& path, int depth,
                                                      bool withoutSelf) {
    const std::string escaped = escapePath(path);
    ResourceAnswer answer;
    const AnswerOutcome outcome = readResources(session, operation, escaped, depth, answer);
    // For depth 1 a false from checkRequestError, which is handed 404 as its extra status, ends in
    // an empty list. The deep listing uses throwRequestError, which returns no verdict, so there
    // is no empty-list path for it.
    if (depth == kDepthOne) {
        if (!checkRequestError(operation, escaped, outcome.result, outcome.status, errorText(), kStatusNotFound))
            return {};
    } else {
        throwRequestError(operation, escaped, outcome.result, errorText());
    }
    return listingOf(operation, path, escaped, answer, withoutSelf);
}

std::vector<KXWebdavResource> KXWebdavClient::ls(const std::string& path, bool withoutSelf) {
    return listing("ls", path, kDepthOne, withoutSelf);
}

// Fetches files and folders of the whole subtree with one PROPFIND of infinite depth. dirTree also
// covers the subtree but uses SEARCH and asks for collections only.
std::vector<KXWebdavResource> KXWebdavClient::tree(const std::string& path, bool withoutSelf) {
    return listing("tree", path, kDepthInfinite, withoutSelf);
}

// The map is both question and result: its keys name the properties to ask for, and an empty map
// asks for all of them. Results are entered by property and then by resolved path.
void KXWebdavClient::propfind(const std::string& path, PropertyMap& properties) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    // Indexing the map creates the key, so displayname is always among the names asked for when
    // there are any, and its old values are dropped. An empty map must stay empty here: with this
    // key added it would ask for displayname alone instead of for everything.
    if (!properties.empty())
        properties[PropertyName("DAV:", "displayname")].clear();
    std::vector<PropertyName> names;
    for (const auto& entry : properties)
        names.push_back(entry.first);

    kx::neon::Uri base;
    requestAddress(session, escaped, base);
    // Parallel to entries, like the vectors of ResourceAnswer: both get one element per response.
    std::vector<std::vector<KXPropfindProperty>> found;
    std::vector<KXAnswerEntry> entries;
    // Every property the server reports is kept, asked for or not.
    const AnswerOutcome outcome =
        readPropfind(session, "ls-ext", escaped, kDepthOne, names, {}, [&](KXPropfindResponse& response) {
            std::string host;
            entries.push_back(entryOf(base.uri, response.href, host));
            found.push_back(std::move(response.properties));
        });
    if (!checkRequestError("ls-ext", escaped, outcome.result, outcome.status, errorText(), kStatusNotFound))
        return;
    const KXMultistatusMembers sorted = sortMultistatus("ls-ext", path, entries);
    if (sorted.self == KXMultistatusMembers::kNone)
        throw KXException(rv::RVString::format("ErrMsg6: {0}({1}): [{2}] {3}", "ls-ext", escaped,
                                               static_cast<int>(KXREQUEST_ERROR), kNoSelf),
                          KXREQUEST_ERROR);
    // The path's own response comes first, then the members. Responses that sortMultistatus put in
    // neither place are left out of the map.
    std::vector<size_t> kept{sorted.self};
    kept.insert(kept.end(), sorted.members.begin(), sorted.members.end());
    for (const size_t index : kept) {
        for (const KXPropfindProperty& property : found[index]) {
            // Where unwrapHrefValue accepts the value, its output is stored in place of the raw
            // text; otherwise the raw text is stored without the white space around it.
            std::string text = property.value;
            std::string unwrapped;
            if (unwrapHrefValue(text, false, unwrapped))
                text = std::move(unwrapped);
            else
                rv::RVString::trim(text, rv::RVString::isSpaceByte);
            // Filed under the resolved path, not the server's href, so the key is the same however
            // the href was written. A value already held for that property and path is
            // overwritten.
            properties[PropertyName(property.nspace, property.name)][entries[index].path] = std::move(text);
        }
    }
}

// Unlike metadata, a missing resource is an error here: a 404 throws. A resource that exists
// without a stored hash gives the empty text.
std::string KXWebdavClient::getHash(const std::string& path) {
    const std::string escaped = escapePath(path);
    ResourceAnswer answer;
    if (readResources(session, "getHash", escaped, kDepthZero, answer).result != NE_OK)
        throw KXException(rv::RVString::format("getHash({0}): {1}", escaped, errorText()), 0);
    const KXMultistatusMembers sorted = sortMultistatus("getHash", path, answer.entries);
    if (sorted.self == KXMultistatusMembers::kNone)
        throw KXException(rv::RVString::format("getHash({0}): {1}", escaped, kNoSelf), 0);
    return answer.records[sorted.self].fileHash;
}

// Builds one of two queries over the same selected properties. By item id it looks at depth 1 for
// an equal KX:itemid; otherwise it asks at infinite depth for everything that is a collection, and
// itemId is ignored.
std::string KXWebdavClient::searchBody(const std::string& escapedPath, bool byItemId, const std::string& itemId) const {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    body += "<D:searchrequest xmlns:D=\"DAV:\" xmlns:KX=\"" + std::string(kNs) + "\">";
    body += "<D:basicsearch><D:select><D:prop><D:resourcetype/><D:getcontenttype/><KX:collectionid/>"
            "<KX:collectionowner/></D:prop></D:select>";
    // Two layers of escaping meet here: the path is already percent-escaped as a URL, and xmlText
    // then makes that URL fit the XML around it.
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
    // The caller owns sax and must have registered its extractions before this call, with targets
    // that live until it returns, because they are filled while the answer streams in.
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "SEARCH", escapedPath.c_str());
    ne_add_request_header(request.get(), "Content-Type", "application/xml");
    ne_set_request_body_buffer(request.get(), body.data(), body.size());
    const kx::neon::XmlParserPtr parser(ne_xml_create());
    rv::xml::pushSAXHandler(parser.get(), sax);
    const AnswerOutcome read = readXmlAnswer(session, request.get(), parser.get());
    SearchOutcome outcome;
    outcome.result = read.result;
    outcome.status = read.status;
    // Comes after the status was noted but before it is returned, so an error raised in reading
    // takes precedence over whatever status the answer had.
    sax.rethrowParseException();
    return outcome;
}

// Where the records of a search point: their href text (kept in `host`) resolved against the
// request's address, as a PROPFIND answer's are. A record of this server gets the resolved path
// (an href given as a full address or relative to the request reads as its path).
std::vector<KXAnswerEntry> searchEntries(ne_session* session, const char* operation, const std::string& escapedPath,
                                         std::vector<KXWebdavResource>& records) {
    kx::neon::Uri base;
    requestAddress(session, escapedPath, base);
    std::vector<KXAnswerEntry> entries;
    entries.reserve(records.size());
    // Works on the records in place and appends exactly one entry for each, so both lists stay in
    // parallel for listingOf.
    for (KXWebdavResource& record : records) {
        std::string host;
        KXAnswerEntry entry;
        try {
            // On entry record.host still holds the raw href text; the resolved host goes to a
            // local variable and is not stored, so the record keeps the text.
            entry = entryOf(base.uri, record.host, host);
        } catch (const rv::RVSyntaxException& e) {
            throw KXException(rv::RVString::format("ErrMsg2: {0}({1}): [{2}] {3}", operation, escapedPath,
                                                   static_cast<int>(KXREQUEST_ERROR), e.what()),
                              KXREQUEST_ERROR);
        }
        // Three cases: an unusable href marks the record invalid but leaves it in its position; a
        // record that is invalid or whose path differs from the resolved one is built anew with
        // that path; the rest stays as it is. The empty last argument stands where resourceOf
        // passes the content length, which searchBody does not ask for.
        if (!entry.usable)
            record.markInvalid();
        else if (!record.isValid() || record.path != entry.path)
            record = KXWebdavResource(record.host, entry.path, record.resourceType, record.lastModified,
                                      record.contentType, record.etag, record.fileHash, record.collectionOwner,
                                      record.collectionId, record.publicUrl, record.displayName, "");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

std::vector<KXWebdavResource> KXWebdavClient::dirTree(const std::string& path, bool withoutSelf) {
    const std::string escaped = escapePath(path);
    ResourceAnswer answer;
    rv::xml::RVXmlSAX sax;
    // Registered before the request is sent, with a target inside answer, which has to outlive the
    // parse. Each response element found at that path adds a record to the vector.
    sax.handler->extractions[kSearchResponsePath] = rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
        new rv::xml::RVXMLExtraction<std::vector<KXWebdavResource>>(&answer.records));
    const SearchOutcome outcome = runSearch(session, escaped, searchBody(escaped, false, ""), sax);
    if (outcome.result != NE_OK || outcome.status / 100 != 2) {
        const std::string error = errorText();
        // A refused login gets its own exception type so that callers can tell it from other
        // failures. The status goes into the message and neon's result into the code.
        if (outcome.result == NE_AUTH || outcome.status == kStatusUnauthorized)
            throw KXAuthenticationException(
                rv::RVString::format("ErrMsg1: {0}({1}): [{2}] {3}", "dirTree", escaped, outcome.status, error),
                outcome.result);
        throw KXException(rv::RVString::format("ErrMsg2: {0}({1}): [{2}] {3}", "dirTree", escaped, outcome.status, error),
                          outcome.result);
    }
    // The extraction fills only the records; the entries must be derived from them before
    // listingOf can sort the answer.
    answer.entries = searchEntries(session, "dirTree", escaped, answer.records);
    return listingOf("dirTree", path, escaped, answer, withoutSelf);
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
    // The record starts out empty and is filled only if the answer has a response, so an empty
    // host means no match. The caller gets the empty record, not an exception.
    if (found.host.empty())
        return found;
    std::vector<KXWebdavResource> records{found};
    const std::vector<KXAnswerEntry> entries = searchEntries(session, "dirTree", escaped, records);
    // The find is held against the scope that was searched: if sortMultistatus drops it, an empty
    // record is returned instead of one pointing elsewhere. A record that passes is the one
    // searchEntries adjusted, with its resolved path.
    const KXMultistatusMembers sorted = sortMultistatus("getResourcePathFromServerId", scope, entries);
    return sorted.dropped == 0 ? records.front() : KXWebdavResource();
}

KXWebdavResource KXWebdavClient::getResourcePathFromServerIdObsolete(const std::string& owner,
                                                                     const std::string& collectionId,
                                                                     const std::string& subPath) {
    const std::string ownerRoot = "/webdav/" + owner + "/";
    std::vector<KXWebdavResource> list;
    // With a sub path, or when the owner's root is the client's own, the search starts below
    // rootPath. Only for another owner without a sub path does it start in that owner's root,
    // narrowed by the prefix below.
    if (ownerRoot == rootPath || !subPath.empty()) {
        list = dirTree(rootPath + subPath, true);
    } else {
        std::string prefix;
        // Takes the first directory of the collection id as the folder to search: "12/34" gives
        // "12", while a plain "12" gives no prefix and the whole root is searched. The depth test
        // comes first so that at(0) is asked only when there is a directory.
        const rv::fs::RVPath id(collectionId);
        if (id.depth() >= 1 && id.getFileName() != id.at(0))
            prefix = id.at(0);
        list = dirTree(ownerRoot + prefix, true);
    }
    // Id and owner must both match, and the resource type must not be empty. The first match in
    // answer order wins; without one the caller gets an empty record.
    for (const KXWebdavResource& resource : list)
        if (!resource.resourceType.empty() && resource.collectionOwner == owner &&
            resource.collectionId == collectionId)
            return resource;
    return KXWebdavResource();
}

namespace {

// The responses of one PROPFIND of a few named values, and where each one points.
struct NamedAnswer {
    // Parallel vectors as in ResourceAnswer, but with the responses kept whole, so that callers
    // look up values by name.
    std::vector<KXPropfindResponse> responses;
    std::vector<KXAnswerEntry> entries;
};

AnswerOutcome readNamed(ne_session* session, const char* operation, const std::string& escapedPath, int depth,
                        const std::vector<PropertyName>& names, NamedAnswer& answer) {
    kx::neon::Uri base;
    if (session != nullptr)
        requestAddress(session, escapedPath, base);
    return readPropfind(session, operation, escapedPath, depth, names,
                        std::set<PropertyName>(names.begin(), names.end()), [&](KXPropfindResponse& response) {
                            std::string host;
                            // The entry has to be made first: the next line moves the response,
                            // and its href with it, out of reach.
                            answer.entries.push_back(entryOf(base.uri, response.href, host));
                            answer.responses.push_back(std::move(response));
                        });
}

// The answer's members for `collection`; its own response is required.
KXMultistatusMembers namedMembers(const char* operation, const std::string& collection,
                                  const std::string& escapedPath, const NamedAnswer& answer) {
    // A return from here guarantees that self is a valid index, so callers use
    // answer.responses[sorted.self] without a test of their own.
    KXMultistatusMembers sorted = sortMultistatus(operation, collection, answer.entries);
    if (sorted.self == KXMultistatusMembers::kNone)
        throw KXException(rv::RVString::format("ErrMsg4: {0}({1}): [{2}] {3}", operation, escapedPath,
                                               static_cast<int>(KXREQUEST_ERROR), kNoSelf),
                          KXREQUEST_ERROR);
    return sorted;
}

// The account's principal collection as the answer spells it. Servers take a login in any letter
// case and name the principal with their own spelling of it; only that one segment may differ, so
// everything below it is held to the server's spelling. The typed spelling wins when answered; an
// answer naming the account in two other spellings is trusted with neither (the typed one stays,
// and the answer has no response for it).
std::string principalAsAnswered(const std::string& login, const std::vector<KXAnswerEntry>& entries) {
    const std::string typed = std::string(kUsersCollection) + login + "/";
    const std::string typedUpper = rv::RVString::toUpper(login);
    std::string answered;
    for (const KXAnswerEntry& entry : entries) {
        // Considers only usable entries below the users collection; the prefix itself is compared
        // with regard to letter case.
        if (!entry.usable || entry.path.compare(0, std::strlen(kUsersCollection), kUsersCollection) != 0)
            continue;
        // Reduces the path to the part below the collection, without a final slash, so that "ann"
        // and "ann/" count as the same principal.
        std::string segment = entry.path.substr(std::strlen(kUsersCollection));
        if (!segment.empty() && segment.back() == '/')
            segment.pop_back();
        // An exact match ends the search at once, even if another spelling was met earlier in the
        // answer.
        if (segment == login)
            return typed;
        // Skips the collection itself (empty segment), anything deeper such as "ann/calendar", and
        // other accounts. With the login "Ann" an answered "ann" passes, since both are "ANN" in
        // upper case, and the result becomes "/webdav/users/ann/".
        if (segment.empty() || segment.find('/') != std::string::npos || rv::RVString::toUpper(segment) != typedUpper)
            continue;
        // The same spelling may turn up repeatedly; only a second, different one makes the answer
        // ambiguous.
        if (!answered.empty() && answered != segment) {
            RV_LOG_ERROR("getDefaultRoots({0}): the answer names the account as {1} and as {2}\n", typed, answered,
                         segment);
            return typed;
        }
        answered = segment;
    }
    return answered.empty() ? typed : std::string(kUsersCollection) + answered + "/";
}

}  // namespace

std::unordered_set<std::string> KXWebdavClient::getDefaultRoots() {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string principal = std::string(kUsersCollection) + credentials.login + "/";
    const std::string escaped = escapePath(principal);
    NamedAnswer answer;
    const AnswerOutcome outcome = readNamed(session, "getDefaultRoots", escaped, kDepthInfinite,
                                            {{"DAV:", "displayname"}, {kNs, "default-files-URL"}}, answer);
    throwRequestError("getDefaultRoots", escaped, outcome.result, errorText());
    // The spelling can be settled only after the answer was read. The request went out with the
    // typed login, but the responses are sorted against the principal as the server names it;
    // otherwise a login typed in another case would find no response of its own.
    const KXMultistatusMembers sorted =
        namedMembers("getDefaultRoots", principalAsAnswered(credentials.login, answer.entries), escaped, answer);
    // The principal's own response is included with its members, since any of them may carry a
    // default-files-URL.
    std::vector<size_t> kept{sorted.self};
    kept.insert(kept.end(), sorted.members.begin(), sorted.members.end());
    std::unordered_set<std::string> roots;
    for (const size_t index : kept) {
        // Null when the response does not carry the property. Such responses, and values
        // unwrapHrefValue does not accept, add nothing; the set merges roots named more than once.
        const std::string* value = answer.responses[index].value(kNs, "default-files-URL");
        std::string root;
        if (value != nullptr && unwrapHrefValue(*value, true, root))
            roots.insert(root);
    }
    return roots;
}

std::vector<std::pair<std::string, std::string>> KXWebdavClient::getAllUsers() {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(kUsersCollection);
    NamedAnswer answer;
    const AnswerOutcome outcome =
        readNamed(session, "getAllUsers", escaped, kDepthOne, {{"DAV:", "displayname"}}, answer);
    throwRequestError("getAllUsers", escaped, outcome.result, errorText());
    const KXMultistatusMembers sorted = namedMembers("getAllUsers", kUsersCollection, escaped, answer);
    std::vector<std::pair<std::string, std::string>> users;
    // Runs over the members alone, so the users collection itself does not appear as a user.
    for (const size_t index : sorted.members) {
        // Without a displayname value the member is skipped entirely, not listed under its path.
        const std::string* displayName = answer.responses[index].value("DAV:", "displayname");
        if (displayName == nullptr)
            continue;
        // The decoded path below the collection: "+" is part of a login ("a+b@x.org"), never a space.
        std::string name = answer.entries[index].path.substr(std::strlen(kUsersCollection));
        // The final slash must go before the name is checked and returned: "/webdav/users/ann/"
        // leaves "ann/", which becomes "ann".
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        // The name comes from the server, so one that isSafeName rejects is logged and left out
        // while the rest of the list is still returned.
        if (!rv::fs::RVPath::isSafeName(name)) {
            RV_LOG_ERROR("getAllUsers: dropping the unsafe user name {0}\n", name);
            continue;
        }
        users.emplace_back(std::move(name), *displayName);
    }
    return users;
}

std::string KXWebdavClient::getShareLink(const std::string& path) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    NamedAnswer answer;
    const AnswerOutcome outcome = readNamed(session, "getShareLink", escaped, kDepthOne,
                                            {{"DAV:", "displayname"}, {kNs, "filepublicurl"}}, answer);
    throwRequestError("getShareLink", escaped, outcome.result, errorText());
    // The link of the path itself, never one of its members'.
    const KXMultistatusMembers sorted = namedMembers("getShareLink", path, escaped, answer);
    // namedMembers has made sure that self is valid. A resource without a public link gives the
    // empty text, not an error.
    const std::string* link = answer.responses[sorted.self].value(kNs, "filepublicurl");
    return link == nullptr ? std::string() : *link;
}

namespace {

// The DAV:acl property of one resource, read by element as the answer streams in (KXWebDavACLReader).
// A list read short would be written back short, taking access from the users cut off: a list that
// cannot be read whole throws, so it never reaches setACL.
std::vector<KXACLEntry> fetchAcl(ne_session* session, const char* operation, const std::string& escaped) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "PROPFIND", escaped.c_str());
    ne_add_depth_header(request.get(), kDepthZero);
    ne_add_request_header(request.get(), "Content-Type", "application/xml");
    const std::string body = propfindBody({{"DAV:", "acl"}});
    ne_set_request_body_buffer(request.get(), body.data(), body.size());
    const kx::neon::XmlParserPtr parser(ne_xml_create());
    auto* reader = new KXWebDavACLReader;
    rv::xml::RVXmlSAX sax;
    sax.handler = rv::RVSharedPtr<rv::xml::RVXMLHandler>(reader);
    rv::xml::pushSAXHandler(parser.get(), sax);
    // The last argument limits parsing to a 207. Another 2xx answer is discarded, which leaves the
    // reader empty; the status test further down turns that into an error.
    const AnswerOutcome outcome = readXmlAnswer(session, request.get(), parser.get(), true);
    try {
        sax.rethrowParseException();
        if (outcome.result == NE_OK && outcome.status == kStatusMultiStatus)
            reader->finish();
    } catch (const rv::RVException& e) {
        throw KXException(rv::RVString::format("ErrMsg6: {0}({1}): [{2}] {3}", operation, escaped,
                                               static_cast<int>(KXREQUEST_ERROR), e.what()),
                          KXREQUEST_ERROR);
    }
    // Stands after the reader's own errors and before the multistatus test, so a refused request
    // is reported as such and not as an answer without a multistatus.
    throwRequestError(operation, escaped, outcome.result, ne_get_error(session));
    // Another 2xx answer went unread: it must not pass for an empty list.
    if (outcome.status != kStatusMultiStatus || !reader->readMultistatus())
        throw KXException(rv::RVString::format("ErrMsg6: {0}({1}): [{2}] {3}", operation, escaped, outcome.status,
                                               "the answer holds no multistatus"),
                          KXREQUEST_ERROR);
    // The entries are copied into the return value before sax, which owns the reader, is
    // destroyed.
    return reader->entries();
}

}  // namespace

KXWebDavACL KXWebdavClient::getACL(const std::string& path) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    return KXWebDavACL(fetchAcl(session, "getAcl", escaped), path);
}

KXACLUserPermission KXWebdavClient::getUserPermission(const std::string& path) {
    // The level is taken from the folder holding the path, not from the path itself: for
    // "/webdav/ann/a.txt" the list of "/webdav/ann/" is read. This costs a request, which
    // overwrites the session's error text.
    rv::fs::RVPath parent(path);
    parent.setFileName("");
    return getACL(parent.toString(rv::fs::RVPath::STYLE_UNIX)).getUserPermissions(getAccountName());
}

void KXWebdavClient::loadACL(KXWebDavACL& acl, bool clear) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const auto begin = std::chrono::steady_clock::now();
    logTimed('/', "FetchACLServer\n");
    const std::string escaped = escapePath(acl.getPath());
    // The list is fetched in full before acl is touched. If the request or the reading throws, the
    // caller's object still has its former entries.
    const std::vector<KXACLEntry> entries = fetchAcl(session, "loadAcl", escaped);
    logTimed('|', rv::RVString::format("{0}: Fecth acl from server {1}s\n", "FetchACLServer", secondsSince(begin)));
    const auto parseStart = std::chrono::steady_clock::now();
    acl.updateACL(entries, clear);
    logTimed('|', rv::RVString::format("{0}: Fecth acl parse {1}s\n", "FetchACLServer", secondsSince(parseStart)));
    logTimed('\\', rv::RVString::format("{0}: Total time {1}\n", "FetchACLServer", secondsSince(begin)));
}

// Passes one block of a download to the output stream; get calls it directly for each block it
// read. 0 means go on, anything else stops the transfer.
int KXWebdavClient::getRequestBlockReader(void* userData, const char* block, size_t length) {
    auto* context = static_cast<TransferContext*>(userData);
    if (context == nullptr || context->out == nullptr)
        return -1;
    if (length == 0)
        return 0;
    bool written = false;
    try {
        // A write that returns false and one that throws are treated alike; the exception is
        // logged and ends here, and get raises its own error after it has put the connection in
        // order.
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
    // Every begin needs its end: below, both the failing and the successful way out call it before
    // leaving.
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
        // No Range is sent, so only a 200 carries the whole file: a 206 or another 2xx would be
        // placed as a shortened or foreign file.
        if (ne_get_status(request)->code == kStatusOk) {
            ssize_t length = 0;
            // A positive length is data, 0 is the end of the body, and a negative one is a read
            // error, which becomes NE_ERROR after the loop.
            while ((length = ne_read_response_block(request, block.data(), block.size())) > 0) {
                if (getRequestBlockReader(&context, block.data(), static_cast<size_t>(length)) != 0) {
                    // The rest of the body is still on the connection, which can carry no other
                    // request: the next one would read these bytes as its answer.
                    ne_close_connection(session);
                    ne_set_error(session, "%s", "Cannot write the download");
                    // Makes a failed write look like a failed read to the test after the loop, so
                    // that ne_end_request is not called on the connection just closed.
                    length = -1;
                    break;
                }
            }
            if (length < 0)
                result = NE_ERROR;
        } else if (ne_discard_response(request) != 0) {
            // Covers answers other than 200, including the 401 of a login challenge: the body has
            // to be read off so that ne_end_request can ask for the repeat.
            result = NE_ERROR;
        }
        if (result == NE_OK)
            result = ne_end_request(request);
    } while (result == NE_RETRY);
    const ne_status* status = ne_get_status(request);
    // neon regards a finished exchange as a success whatever the status. A 404, but also a 206 or
    // 204, is therefore made a failure here, with the status line as its text.
    if (result == NE_OK && status->code != kStatusOk) {
        ne_set_error(session, "%d %s", status->code, status->reason_phrase == nullptr ? "" : status->reason_phrase);
        result = NE_ERROR;
    }
    if (result != NE_OK) {
        // The text is copied before anything else runs, since it lives in the session.
        const std::string error = errorText();
        downloadMeter.end();
        throw KXException(rv::RVString::format("get({0}): {1}", escaped, error), 0);
    }
    downloadMeter.end();
    logTimed('\\', rv::RVString::format("{0}: Total {1} = {2}\n", "get", secondsSince(begin),
                                        secondsSince(transferStart)));
}

// Supplies the upload piece by piece as neon asks for it: a positive return is the number of bytes
// placed in buffer, 0 the end of the body, -1 aborts the request. No exception may leave it,
// because the caller is neon's C code.
ssize_t KXWebdavClient::putRequestBodyProvider(void* userData, char* buffer, size_t length) {
    auto* context = static_cast<TransferContext*>(userData);
    if (context == nullptr || context->in == nullptr)
        return -1;
    try {
        // neon asks for length 0 before it sends the body, to have it start from the beginning.
        // When a login challenge forces a second sending, this rewinds the stream; without it the
        // repeat would continue where the first one stopped.
        if (length == 0) {
            context->in->reset();
            return 0;
        }
        // Checked before each block, so a cancellation takes effect within one block. A stream
        // without a token is treated like a cancelled one.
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
    // Reached from both handlers above. The flag lets put report a local read error instead of
    // blaming the server.
    context->readFailed = true;
    return -1;
}

void KXWebdavClient::put(InputStream& stream, const std::string& path, const Precondition& precondition) {
    // An invalid stream ends the call without a request and without an exception; the caller gets
    // no sign that nothing was uploaded.
    if (!stream.isValid())
        return;
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const auto begin = std::chrono::steady_clock::now();
    logTimed('/', "put\n");
    const std::string escaped = escapePath(path);
    uploadMeter.begin(&stream);
    const auto transferStart = std::chrono::steady_clock::now();
    // Holds the stream for the duration of the transfer. The pointer gives up one reference when
    // it is reset or destroyed, and addRef supplies that reference, so the caller's own is not
    // used up.
    rv::RVAutoPtr<InputStream> held(&stream);
    stream.addRef();
    TransferContext context;
    context.meter = &uploadMeter;
    context.in = &stream;
    const kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "PUT", escaped.c_str());
    ne_request* request = owner.get();
    // IfMatch replaces only the version the caller knows; IfNoneMatchAny creates only where
    // nothing exists yet. Without a precondition neither header is sent and an existing file is
    // overwritten.
    if (precondition.kind == Precondition::IfMatch)
        ne_add_request_header(request, "If-Match", quoteTag(precondition.etag).c_str());
    else if (precondition.kind == Precondition::IfNoneMatchAny)
        ne_add_request_header(request, "If-None-Match", "*");
    // The size is announced before the first byte is read, so the stream must deliver as many
    // bytes as getFixedSize says. The context's address is kept by the request and has to stay
    // valid through the dispatch.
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
    // Saved before the checks below, which send requests of their own (metadata, getACL) and would
    // replace the session's error text.
    const std::string error = errorText();
    held = nullptr;
    // Tested first: when the local file could not be read, the missing or odd status says nothing
    // about the server, and asking it about the precondition would be pointless.
    if (context.readFailed)
        throw KXException(rv::RVString::format("put({0}): [{1}] {2}", escaped, status, "reading the upload failed"),
                          result);
    // A server that refuses the condition at once and hangs up with the body unread makes neon fail in
    // sending the body, before it has read any status: the server's copy tells whether it was a 412.
    const bool refusedEarly = status == 0 && precondition.kind != Precondition::None && !context.cancelled &&
                              preconditionFailedOnServer(path, precondition);
    // Raised before the login and access checks, so that callers can treat a changed server copy
    // as a conflict. It covers a 412 that was read and one inferred from the server's copy, in
    // which case the message shows status 0.
    if (status == kStatusPreconditionFailed || refusedEarly)
        throw KXPreconditionException(rv::RVString::format("put_precondition({0}): [{1}] {2}", escaped, status, error),
                                      0);
    if (status == kStatusUnauthorized || result == NE_AUTH)
        throw KXAuthenticationException(rv::RVString::format("put({0}): [{1}] {2}", escaped, status, error), result);
    // Either status may stem from missing rights on the folder, so the folder's access list is
    // read to decide between a permission error and a plain failure.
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
        const std::string account = getAccountName();
        const KXACLPermission level = acl.getUserPermissions(account).permission;
        // Without aclRead the level would come from a default-made acl that says nothing about the
        // server. Only a list actually read, granting the account nothing or read access, turns
        // the failure into a KXACLException, which carries the list and the account along.
        if (aclRead && (level == KXACL_NONE || level == KXACL_READ)) {
            KXACLException refused(rv::RVString::format("put_acl({0}): {1}", escaped, error), 0);
            refused.setAcl(acl, account);
            throw refused;
        }
    }
    throw KXException(rv::RVString::format("put({0}): [{1}] {2}", escaped, status, error), result);
}

// Decides from the server's present copy whether the condition of a cut-off upload would have
// failed. If that copy cannot be read the answer is false, and put goes on to report the failure
// it had.
bool KXWebdavClient::preconditionFailedOnServer(const std::string& path, const Precondition& precondition) {
    KXWebdavResource current;
    bool present = false;
    try {
        present = metadata(path, current);
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("put({0}): cannot read the server's copy after the upload was cut: {1}\n", path, e.message());
        return false;
    }
    if (precondition.kind == Precondition::IfNoneMatchAny)
        return present;
    // If the file is gone, no tag can match. Otherwise the tags are compared as text, and
    // current.etag is stripped as in resourceOf: a precondition holding abc matches, one still in
    // quotes does not.
    return !present || current.etag != precondition.etag;
}

bool KXWebdavClient::mkdir(const std::string& path) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    // A collection is addressed with a final slash, so "/a/b" is sent as "/a/b/"; the empty path
    // becomes "/".
    std::string escaped = escapePath(path);
    if (escaped.empty() || escaped.back() != '/')
        escaped += '/';
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "MKCOL", escaped.c_str());
    const AnswerOutcome outcome = dispatchPlain(session, request.get());
    // A refusal by access list is told apart: the caller moves what it meant to put there.
    if (outcome.result != NE_OK && outcome.status == kStatusForbidden)
        throw KXACLException(rv::RVString::format("mkdir({0}): {1}", escaped, errorText()), 0);
    throwRequestError("mkdir", escaped, outcome.result, errorText());
    return true;
}

bool KXWebdavClient::mkdir(const std::string& path, const std::string& resourceType) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    std::string uri = escaped;
    if (uri.empty() || uri.back() != '/')
        uri += '/';
    // The request names the type of the new collection in its body. resourceType is inserted as
    // XML, not as text, so it must be well-formed, and it may use the prefixes declared here, D, C
    // and A, for example a calendar element in C. An empty text makes a plain collection.
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:mkcol xmlns:D=\"DAV:\" "
        "xmlns:C=\"urn:ietf:params:xml:ns:caldav\" xmlns:A=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
        "<D:resourcetype><D:collection/>" +
        resourceType + "</D:resourcetype></D:prop></D:set></D:mkcol>";
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "MKCOL", uri.c_str());
    ne_set_request_body_buffer(request.get(), body.data(), body.size());
    // Unlike the other mkdir, a 403 is not singled out here and takes the same way as any other
    // failure.
    throwRequestError("mkdir_type", escaped, dispatchPlain(session, request.get()).result, errorText());
    return true;
}

bool KXWebdavClient::rm(const std::string& path, const std::string& ifMatch) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(path);
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "DELETE", escaped.c_str());
    // With a tag given, the server deletes only that version and answers 412 if the file has
    // changed since. quoteTag restores the quotes that listings strip.
    if (!ifMatch.empty())
        ne_add_request_header(request.get(), "If-Match", quoteTag(ifMatch).c_str());
    const AnswerOutcome outcome = dispatchPlain(session, request.get());
    // Copied now because getUserPermission below sends another request and would replace it.
    const std::string error = errorText();
    if (outcome.result != NE_OK && outcome.status == kStatusPreconditionFailed)
        throw KXPreconditionException(rv::RVString::format("rm_precondition({0}): {1}", escaped, error), 0);
    if (checkRequestError("rm", escaped, outcome.result, outcome.status, error, kStatusNotFound))
        return true;
    // Reached when checkRequestError returns false. The rights on the containing folder then
    // decide: with write access or more the call counts as done, otherwise it ends in a
    // KXACLException with the text saved above. Reading the list may itself throw.
    const KXACLPermission level = getUserPermission(path).permission;
    if (level == KXACL_WRITE || level == KXACL_ALL || level == KXACL_FULL)
        return true;
    throw KXACLException(rv::RVString::format("rm({0}): {1}", path, error), 0);
}

namespace {

// COPY or MOVE; only a 2xx answer is a change made (a redirect did nothing on the server).
AnswerOutcome copyOrMove(ne_session* session, bool move, bool overwrite, const std::string& source,
                         const std::string& target) {
    // Both paths must already be percent-escaped. They go straight into the request line and the
    // Destination header.
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, move ? "MOVE" : "COPY", source.c_str());
    if (!move)
        ne_add_depth_header(request.get(), NE_DEPTH_INFINITE);
    // Destination has to be a full address, so the session's scheme and its host with port are put
    // before the path, which must therefore begin with a slash.
    ne_print_request_header(request.get(), "Destination", "%s://%s%s", ne_get_scheme(session),
                            ne_get_server_hostport(session), target.c_str());
    // "F" asks the server to refuse the request if the target already exists, instead of replacing
    // it.
    ne_add_request_header(request.get(), "Overwrite", overwrite ? "T" : "F");
    return dispatchPlain(session, request.get());
}

}  // namespace

bool KXWebdavClient::copy(const std::string& from, const std::string& to, bool overwrite) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string source = escapePath(from);
    const std::string target = escapePath(to);
    // A 207 counts as failure here too, as dispatchPlain turns it into NE_ERROR: some members may
    // have been copied although the call throws.
    if (copyOrMove(session, false, overwrite, source, target).result == NE_OK)
        return true;
    throw KXException(rv::RVString::format("copy({0}, {1}): {2}", source, target, errorText()), 0);
}

bool KXWebdavClient::mv(const std::string& from, const std::string& to, bool overwrite) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string source = escapePath(from);
    const std::string target = escapePath(to);
    // As with copy, a throw after a 207 does not mean that nothing was moved.
    if (copyOrMove(session, true, overwrite, source, target).result == NE_OK)
        return true;
    throw KXException(rv::RVString::format("mv({0}, {1}): {2}", source, target, errorText()), 0);
}

// Stores a one-byte file at the path, replacing any content already there. It reports failure by
// its result and the log, not by an exception.
bool KXWebdavClient::touch(const std::string& path) noexcept {
    try {
        if (session == nullptr)
            return false;
        logTimed('/', "touch\n");
        const std::string escaped = escapePath(path);
        static const char kByte[] = "x";
        const kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "PUT", escaped.c_str());
        ne_request* request = owner.get();
        // Length 1 leaves out the terminating zero of the array. The array is static, so the
        // pointer neon keeps stays valid.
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
    // Both the namespace and the hash are escaped, the first for its place in an attribute, the
    // second as element text.
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<D:propertyupdate xmlns:D=\"DAV:\">"
                             "<D:set><D:prop><filehash xmlns=\"" +
                             xmlText(kNs) + "\">" + xmlText(hash) +
                             "</filehash></D:prop></D:set></D:propertyupdate>\r\n";
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, "PROPPATCH", escaped.c_str());
    ne_add_request_header(request.get(), "Content-Type", "application/xml");
    ne_set_request_body_buffer(request.get(), body.data(), body.size());
    // The answer lists each property with its own status: all of them must be 2xx.
    bool refused = false;
    // With multistatusOnly false, any 2xx body is read as a multistatus. The empty set keeps every
    // property, so the sink sees each one; a single one not found is enough to set refused, and
    // later good ones do not clear it.
    const AnswerOutcome outcome = readMultistatus(session, request.get(), "setHash", escaped, {}, false,
                                                  [&](KXPropfindResponse& response) {
                                                      for (const KXPropfindProperty& property : response.properties)
                                                          refused = refused || !property.found;
                                                  });
    // Two separate checks are needed because the 207 itself is a success: an answer of 207 that
    // gives 403 for filehash passes here with NE_OK and is caught only by refused.
    if (outcome.result != NE_OK)
        throw KXException(rv::RVString::format("setHash({0}, {1}): {2}", escaped, hash, errorText()), 0);
    if (refused)
        throw KXException(rv::RVString::format("setHash({0}, {1}): {2}", escaped, hash, "the server refused the property"),
                          0);
}

bool KXWebdavClient::setACL(const KXWebDavACL& acl) {
    if (session == nullptr)
        throw KXException("The WebDAV session is not open", 0);
    const std::string escaped = escapePath(acl.getPath());
    // Sends the whole list held by acl, and the ACL method replaces what the server has. The
    // object must therefore hold the complete list, as getACL or loadACL deliver it, and not just
    // the changed entries.
    const std::string body = acl.getXML();
    const kx::neon::RequestPtr owner = kx::neon::makeRequest(session, "ACL", escaped.c_str());
    ne_request* request = owner.get();
    ne_add_request_header(request, "Content-Type", "application/xml");
    ne_set_request_body_buffer(request, body.data(), body.size());
    const int result = ne_request_dispatch(request);
    // Any 2xx status counts as done; a redirect or refusal that arrived properly has result NE_OK
    // but fails the class test.
    const bool done = result == NE_OK && ne_get_status(request)->klass == 2;
    // Which text explains a failure depends on how far the exchange got: after a complete answer
    // it is the server's reason phrase, or the empty text if there is none; otherwise it is neon's
    // description of the transport failure.
    const std::string error = result == NE_OK ? std::string(ne_get_status(request)->reason_phrase == nullptr
                                                                ? ""
                                                                : ne_get_status(request)->reason_phrase)
                                              : errorText();
    const int status = ne_get_status(request)->code;
    if (done)
        return true;
    throw KXException(rv::RVString::format("setACL({0}): {1} {2}", escaped, status, error), 0);
}
