/*
 * Splits a URI into scheme, user info, host, port, path, query and fragment, and joins them again.
 * The path and fragment are held decoded and are encoded on output; the query is held encoded, so
 * that an escaped "&" or "=" is not mistaken for a delimiter. Parsing runs left to right: the
 * scheme is stored first because it supplies the default port, then parseAuthority reports where
 * the path begins and parsePathEtc takes the rest. Relative references go through resolve, which
 * picks the parts to replace and rebuilds the path with buildPath. Several setters work on a copy
 * and swap it in, so a syntax error changes nothing.
 */
#include "corelib/RVURI.h"
#include "corelib/internal/RVHexDigit.h"

#include "corelib/RVException.h"
#include "corelib/RVNumber.h"
#include "corelib/RVString.h"

#include <algorithm>

namespace rv {

namespace {

constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// Two digits for each escaped byte: 0x0A must become "%0a", as decode insists on two.
constexpr int kHexWidth = 2;
// An IPv6 address, with an IPv4 address in its last part allowed.
constexpr std::string_view kIPv6AddressCharacters = "0123456789abcdefABCDEF:.";

struct WellKnownPort {
    std::string_view scheme;
    uint16_t port;
};

constexpr WellKnownPort kWellKnownPorts[] = {
    {"ftp", 21},    {"ssh", 22},   {"telnet", 23}, {"http", 80},   {"nntp", 119}, {"ldap", 389},
    {"https", 443}, {"rtsp", 554}, {"sip", 5060},  {"sips", 5061}, {"xmpp", 5222}, {"ws", 80},
    {"wss", 443},
};

// The comparison is exact, so the scheme must already be in lower case. 0 means that no default
// port is known.
uint16_t wellKnownPortOf(std::string_view scheme) {
    for (const WellKnownPort& entry : kWellKnownPorts)
        if (entry.scheme == scheme)
            return entry.port;
    return 0;
}

// ASCII only: the user's locale must not change how a scheme or host is stored.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

using internal::hexValue;

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isPrintableAscii(char c) { return c >= '!' && c <= '~'; }

// decode appends to its output, so a fresh string is needed to replace the field. If decode
// throws, the field keeps its old value.
void decodeInPlace(std::string_view text, std::string& field) {
    std::string decoded;
    RVURI::decode(text, decoded);
    field = std::move(decoded);
}

}  // namespace

// --- construction ------------------------------------------------------------------------------

RVURI::RVURI(const std::string& text) { parse(text); }

// A null pointer is read as an empty text, since a string_view must not be built from null.
RVURI::RVURI(const char* text) { parse(text == nullptr ? std::string_view() : std::string_view(text)); }

RVURI::RVURI(const std::string& scheme, const std::string& pathEtc) {
    setScheme(scheme);
    parsePathEtc(pathEtc);
}

// The scheme is set before the body runs because parseAuthority asks it for the port when the
// authority names none.
RVURI::RVURI(const std::string& scheme, const std::string& authority, const std::string& pathEtc)
    : scheme(lowerAscii(scheme)) {
    parseAuthority(authority);
    parsePathEtc(pathEtc);
}

// The path and query are stored as given, without decoding: the path is expected in plain form,
// the query in encoded form.
RVURI::RVURI(const std::string& scheme, const std::string& authority, const std::string& path,
             const std::string& query)
    : scheme(lowerAscii(scheme)), path(path), query(query) {
    parseAuthority(authority);
}

RVURI::RVURI(const std::string& scheme, const std::string& authority, const std::string& path,
             const std::string& query, const std::string& fragment)
    : scheme(lowerAscii(scheme)), path(path), query(query), fragment(fragment) {
    parseAuthority(authority);
}

RVURI::RVURI(const RVURI& base, const std::string& relative) : RVURI(base) { resolve(relative); }

// The text is parsed into a separate object first, so a syntax error leaves this one as it was.
RVURI& RVURI::operator=(const std::string& text) {
    RVURI parsed(text);
    swap(parsed);
    return *this;
}

RVURI& RVURI::operator=(const char* text) {
    RVURI parsed(text);
    swap(parsed);
    return *this;
}

void RVURI::swap(RVURI& other) noexcept {
    using std::swap;
    swap(scheme, other.scheme);
    swap(userInfo, other.userInfo);
    swap(host, other.host);
    swap(port, other.port);
    swap(path, other.path);
    swap(query, other.query);
    swap(fragment, other.fragment);
}

void RVURI::clear() {
    RVURI empty;
    swap(empty);
}

// --- parts -------------------------------------------------------------------------------------

void RVURI::setScheme(const std::string& newScheme) {
    scheme = lowerAscii(newScheme);
    // A port that is already set is kept. For "http" and port 0 the stored port becomes 80.
    if (port == 0)
        port = getWellKnownPort();
}

void RVURI::setUserInfo(const std::string& newUserInfo) { decodeInPlace(newUserInfo, userInfo); }

void RVURI::setHost(const std::string& newHost) { host = newHost; }

void RVURI::setPort(uint16_t newPort) { port = newPort; }

// A stored port of 0 means unset, and the scheme's default answers instead; the result is still 0
// when the scheme has none.
uint16_t RVURI::getPort() const { return port != 0 ? port : getWellKnownPort(); }

void RVURI::setAuthority(const std::string& authority) {
    RVURI next(*this);
    // These parts are cleared first because parseAuthority leaves the user info alone when there
    // is no "@", and leaves the host and port alone when the host part is empty.
    next.userInfo.clear();
    next.host.clear();
    next.port = 0;
    next.parseAuthority(authority);
    swap(next);
}

std::string RVURI::getAuthority() const {
    std::string out;
    if (!userInfo.empty())
        out += userInfo + "@";
    // Parsing strips the brackets of an IPv6 address, so they are put back here; otherwise its
    // colons would read as the start of a port. Host "::1" with "http" gives "[::1]" on port 80
    // and "[::1]:8080" on port 8080.
    if (host.find(':') != std::string::npos)
        out += "[" + host + "]";
    else
        out += host;
    if (port != 0 && port != getWellKnownPort())
        out += ":" + std::to_string(port);
    return out;
}

void RVURI::setPath(const std::string& newPath) { path = newPath; }

void RVURI::setRawQuery(const std::string& newQuery) { query = newQuery; }

// Encodes for storage, unlike setRawQuery, which expects a query that is encoded already.
void RVURI::setQuery(const std::string& newQuery) {
    std::string encoded;
    encode(newQuery, RESERVED_QUERY, encoded);
    query = std::move(encoded);
}

std::string RVURI::getQuery() const {
    std::string decoded;
    decode(query, decoded);
    return decoded;
}

void RVURI::setFragment(const std::string& newFragment) { decodeInPlace(newFragment, fragment); }

void RVURI::setPathEtc(const std::string& pathEtc) {
    RVURI next(*this);
    // decode appends to the path and fragment, and parsePathEtc skips the parts its text does not
    // have. Without clearing, old text would remain or run into the new.
    next.path.clear();
    next.query.clear();
    next.fragment.clear();
    next.parsePathEtc(pathEtc);
    swap(next);
}

std::string RVURI::getPathEtc() const {
    std::string out = getPathAndQuery();
    if (!fragment.empty()) {
        out += '#';
        encode(fragment, RESERVED_FRAGMENT, out);
    }
    return out;
}

std::string RVURI::getPathAndQuery() const {
    std::string out;
    encode(path, RESERVED_PATH, out);
    // The query is already encoded; encoding it here would risk escaping it twice.
    if (!query.empty())
        out += "?" + query;
    return out;
}

uint16_t RVURI::getWellKnownPort() const { return wellKnownPortOf(scheme); }

bool RVURI::isWellKnownPort() const { return port == getWellKnownPort(); }

bool RVURI::empty() const {
    return scheme.empty() && host.empty() && path.empty() && query.empty() && fragment.empty();
}

void RVURI::getPathSegments(std::vector<std::string>& segments) const { getPathSegments(path, segments); }

// Appends to segments without clearing it, which mergePath relies on to join two paths. Empty
// segments are dropped: "/a//b/" gives "a" and "b", so callers must look at the slashes at both
// ends themselves.
void RVURI::getPathSegments(const std::string& path, std::vector<std::string>& segments) {
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > from)
            segments.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
}

// --- query parameters --------------------------------------------------------------------------

void RVURI::addQueryParameter(const std::string& name, const std::string& value) {
    // "+" is encoded too: getQueryParameters reads a bare "+" as a space.
    std::string reserved(RESERVED_QUERY);
    // A "=" or "&" inside a name or value would split the parameter when read back. Name "a b"
    // with value "1+1" is stored as "a%20b=1%2b1".
    reserved += "=&+";
    // The result is built in a copy, so the query stays whole if something throws on the way.
    std::string next = query;
    if (!next.empty())
        next += '&';
    encode(name, reserved, next);
    next += '=';
    encode(value, reserved, next);
    query = std::move(next);
}

void RVURI::setQueryParameters(const QueryParameters& parameters) {
    query.clear();
    for (const auto& [name, value] : parameters)
        addQueryParameter(name, value);
}

RVURI::QueryParameters RVURI::getQueryParameters() const {
    QueryParameters parameters;
    // "+" is turned into a space before decoding, so an escaped "%2B" still comes out as a plus:
    // "a+b=1%2B1" gives the pair "a b" and "1+1".
    const auto formDecoded = [](std::string text) {
        for (char& c : text)
            if (c == '+')
                c = ' ';
        std::string out;
        decode(text, out);
        return out;
    };
    size_t from = 0;
    // A parameter without "=" gets an empty value, and "a&&b" yields a pair of empty strings in
    // the middle. A "&" at the very end adds nothing, because from then equals the size.
    while (from < query.size()) {
        size_t end = query.find('&', from);
        if (end == std::string::npos)
            end = query.size();
        const std::string parameter = query.substr(from, end - from);
        const size_t equals = parameter.find('=');
        std::string name = parameter.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : parameter.substr(equals + 1);
        parameters.emplace_back(formDecoded(std::move(name)), formDecoded(std::move(value)));
        from = end + 1;
    }
    return parameters;
}

// --- comparison and composition ----------------------------------------------------------------

bool RVURI::equals(const RVURI& other) const {
    // getPort makes a stored 0 equal to the scheme's explicit default port. Queries are compared
    // in their encoded form, so "%2F" and "%2f" differ.
    return scheme == other.scheme && userInfo == other.userInfo && host == other.host && path == other.path &&
           query == other.query && fragment == other.fragment && getPort() == other.getPort();
}

std::string RVURI::toString() const {
    std::string out;
    if (scheme.empty()) {
        encode(path, RESERVED_PATH, out);
        protectLeadingColon(out);
    } else {
        // Only "scheme://" reads back as a scheme, so the slashes are written even without an
        // authority. An empty path stays empty: a "/" before a query would read back as a path.
        out = scheme + "://" + getAuthority();
        if (!path.empty() && path.front() != '/')
            out += '/';
        encode(path, RESERVED_PATH, out);
    }
    if (!query.empty())
        out += "?" + query;
    if (!fragment.empty()) {
        out += '#';
        encode(fragment, RESERVED_FRAGMENT, out);
    }
    return out;
}

void RVURI::protectLeadingColon(std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.front() == '.')
        return;
    const size_t stop = relative.find_first_of(":/?#");
    if (stop == std::string::npos || relative[stop] != ':')
        return;
    if (stop + 1 == relative.size() || relative.compare(stop + 1, 2, "//") == 0)
        relative.replace(stop, 1, "%3a");
}

// Appends to out. Letters, digits and "-._~" are kept even when listed in reserved; other
// printable ASCII is kept unless ILLEGAL or reserved names it, and everything else, spaces and
// non-ASCII bytes included, is escaped.
void RVURI::encode(std::string_view text, std::string_view reserved, std::string& out) {
    for (const char c : text) {
        const bool keep = isUnreserved(c) || (isPrintableAscii(c) && ILLEGAL.find(c) == std::string_view::npos &&
                                              reserved.find(c) == std::string_view::npos);
        if (keep) {
            out += c;
        } else {
            out += '%';
            // The cast to unsigned char comes first because formatHex writes negative values with
            // a minus sign: byte 0xE9 must give "e9".
            out += RVNumber::formatHex(static_cast<unsigned char>(c), kHexWidth, false);
        }
    }
}

// Strict, unlike RVString::urldecode: a "%" without two hex digits throws. The result is collected
// aside and appended at the end, so out is unchanged after a failure.
void RVURI::decode(std::string_view text, std::string& out, bool plusAsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    bool inQuery = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 1 >= text.size())
                throw RVSyntaxException(
                    RVString::format("RVURI encoding: no hex digit following percent sign {0}", text), 0);
            if (i + 2 >= text.size())
                throw RVSyntaxException(
                    RVString::format("RVURI encoding: two hex digits must follow percent sign {0}", text), 0);
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                throw RVSyntaxException("RVURI encoding: not a hex digit", 0);
            decoded += static_cast<char>(high * 16 + low);
            // The "+" rule starts after a literal "?" in the same text: with plusAsSpace,
            // "a+b?c+d" gives "a+b?c d". An escaped "%3F" is handled above and does not switch it
            // on.
            i += 2;
        } else if (c == '+' && inQuery && plusAsSpace) {
            decoded += ' ';
        } else {
            if (c == '?')
                inQuery = true;
            decoded += c;
        }
    }
    out += decoded;
}

void RVURI::resolve(const RVURI& reference) {
    // A reference with a scheme or host replaces everything from the user info to the query; the
    // scheme stays when the reference has none.
    if (!reference.scheme.empty() || !reference.host.empty()) {
        if (!reference.scheme.empty())
            scheme = reference.scheme;
        userInfo = reference.userInfo;
        host = reference.host;
        port = reference.port;
        path = reference.path;
        query = reference.query;
        removeDotSegments(true);
    } else if (!reference.path.empty()) {
        if (reference.path.front() == '/') {
            path = reference.path;
            removeDotSegments(true);
        } else {
            mergePath(reference.path);
        }
        // A reference with a path brings its own query, so an empty one removes the old query.
        // Only a reference without a path can leave the query standing.
        query = reference.query;
    } else if (!reference.query.empty()) {
        query = reference.query;
    }
    // The old fragment never survives, even when the reference is empty.
    fragment = reference.fragment;
}

// The reference is parsed in full before anything here changes.
void RVURI::resolve(const std::string& reference) { resolve(RVURI(reference)); }

// A relative path keeps its leading ".." segments, since what they climb out of is not known yet.
void RVURI::normalize() { removeDotSegments(!isRelative()); }

void RVURI::mergePath(const std::string& referencePath) {
    std::vector<std::string> walked;
    getPathSegments(path, walked);
    // The last segment of the base is a file name unless a "/" follows it, and the reference takes
    // its place. From "/a/b/c" and "../d" the walk is "a", "b", "..", "d", which gives "/a/d".
    if (!path.empty() && path.back() != '/' && !walked.empty())
        walked.pop_back();
    getPathSegments(referencePath, walked);

    std::vector<std::string> kept;
    bool endsWithDot = false;
    for (const std::string& segment : walked) {
        // The value left after the loop tells whether the last segment was a dot segment. Such a
        // reference names a folder, so "." against "/a/b/c" gives "/a/b/" with a closing slash.
        endsWithDot = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." with nothing left to remove is dropped.
            if (!kept.empty())
                kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
    }
    const bool leadingSlash =
        !path.empty() && path.front() == '/' ? true : !referencePath.empty() && referencePath.front() == '/';
    const bool trailingSlash = (!referencePath.empty() && referencePath.back() == '/') || endsWithDot;
    buildPath(kept, leadingSlash, trailingSlash);
}

void RVURI::removeDotSegments(bool removeLeading) {
    // front() and back() below need at least one character.
    if (path.empty())
        return;
    std::vector<std::string> segments;
    getPathSegments(path, segments);
    std::vector<std::string> kept;
    for (const std::string& segment : segments) {
        if (segment == ".")
            continue;
        if (segment == "..") {
            // A kept ".." must not be cancelled by the next one: with removeLeading false,
            // "../../a" stays as it is, while with true "/../a" becomes "/a".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!removeLeading)
                kept.push_back(segment);
            continue;
        }
        kept.push_back(segment);
    }
    buildPath(kept, path.front() == '/', path.back() == '/');
}

void RVURI::buildPath(const std::vector<std::string>& segments, bool leadingSlash, bool trailingSlash) {
    // The path is emptied here, so callers work out the segments and both slash flags beforehand.
    path.clear();
    // With no segments the leading slash is not written: the path "/" has both flags set and would
    // otherwise come out as "//".
    if (!segments.empty()) {
        if (leadingSlash)
            path = "/";
        else if (scheme.empty() && segments.front().find(':') != std::string::npos)
            path = "./";  // keeps the first segment from reading as a scheme
        for (size_t i = 0; i < segments.size(); ++i) {
            if (i > 0)
                path += '/';
            path += segments[i];
        }
    }
    if (trailingSlash)
        path += '/';
}

// --- parsing -----------------------------------------------------------------------------------

void RVURI::parse(std::string_view text) {
    if (text.empty())
        return;
    const char first = text.front();
    if (first == '/' || first == '.' || first == '?' || first == '#') {
        parsePathEtc(text);
        return;
    }
    // A colon counts only when it comes before any "/", "?" or "#"; in "a/b:c" it belongs to the
    // path.
    const size_t stop = text.find_first_of(":/?#");
    if (stop == std::string_view::npos || text[stop] != ':') {
        parsePathEtc(text);
        return;
    }
    if (stop + 1 == text.size())
        throw RVSyntaxException(RVString::format("RVURI scheme must be followed by authority or path {0}", text), 0);
    if (text.substr(stop + 1, 2) != "//") {
        // Not a scheme: a host with a port, a mail address or a drive letter keeps every byte.
        parsePathEtc(text);
        return;
    }
    // "://host" would take the host of whatever it is resolved against.
    if (stop == 0)
        throw RVSyntaxException(RVString::format("RVURI scheme must not be empty {0}", text), 0);
    // The scheme comes before the authority because parseHostAndPort takes the default port from
    // it.
    setScheme(std::string(text.substr(0, stop)));
    const std::string_view rest = text.substr(stop + 3);
    parsePathEtc(rest.substr(parseAuthority(rest)));
}

std::string_view::size_type RVURI::parseAuthority(std::string_view text) {
    size_t end = text.find_first_of("/?#");
    if (end == std::string_view::npos)
        end = text.size();
    const std::string_view authority = text.substr(0, end);
    // The host starts after the last "@", so no "@" can end up in it.
    const size_t lastAt = authority.rfind('@');
    std::string_view hostPart = authority;
    if (lastAt != std::string_view::npos) {
        // With "@h" lastAt is 0 and lastAt - 1 would wrap round to npos. rfind would then find the
        // same "@" again and "h" would be taken as user info.
        const size_t previousAt = lastAt == 0 ? std::string_view::npos : authority.rfind('@', lastAt - 1);
        const size_t userStart = previousAt == std::string_view::npos ? 0 : previousAt + 1;
        userInfo = std::string(authority.substr(userStart, lastAt - userStart));
        hostPart = authority.substr(lastAt + 1);
    }
    parseHostAndPort(hostPart);
    return end;
}

void RVURI::parseHostAndPort(std::string_view text) {
    if (text.empty())
        return;
    std::string_view hostText;
    std::string_view portText;
    bool hasPort = false;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            throw RVSyntaxException("unterminated IPv6 address", 0);
        // In "[::1]:8080" close is 4: the address is the 3 characters from index 1, and the port
        // text starts at close + 2 = 6.
        hostText = text.substr(1, close - 1);
        // Written back in brackets only when it holds ":", so nothing else may stand there.
        const bool addressCharacters = hostText.find_first_not_of(kIPv6AddressCharacters) == std::string_view::npos;
        if (!addressCharacters || hostText.find(':') == std::string_view::npos ||
            (close + 1 < text.size() && text[close + 1] != ':'))
            throw RVSyntaxException(RVString::format("invalid IPv6 address {0}", text), 0);
        if (close + 1 < text.size()) {
            hasPort = true;
            portText = text.substr(close + 2);
        }
    } else {
        const size_t colon = text.find(':');
        hostText = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = text.substr(colon + 1);
        }
    }
    // "h" and "h:" both get the scheme's default port, or 0 when there is none.
    uint16_t parsedPort = getWellKnownPort();
    if (hasPort && !portText.empty()) {
        int number = 0;
        // The range is checked on the int, before narrowing: 65616 would otherwise wrap to port
        // 80.
        if (!RVNumber::tryParseInt(std::string(portText), number) || number < kMinPort || number > kMaxPort)
            throw RVSyntaxException(RVString::format("bad or invalid port number {0}", portText), 0);
        parsedPort = static_cast<uint16_t>(number);
    }
    // Stored last, so a bad address or port number throws before the host or port changes.
    host = lowerAscii(hostText);
    port = parsedPort;
}

void RVURI::parsePathEtc(std::string_view text) {
    size_t at = 0;
    if (!text.empty() && text.front() != '?' && text.front() != '#') {
        // The text is cut at its delimiters before it is decoded, so an escaped "%3F" or "%23"
        // stays inside the path. min turns npos into the size when there is no delimiter.
        at = std::min(text.find_first_of("?#"), text.size());
        decode(text.substr(0, at), path);
    }
    if (at < text.size() && text[at] == '?') {
        // Only "#" ends the query; a further "?" is part of it. "/a%20b?x=%41#f%21" gives path "/a
        // b", query "x=%41", kept encoded, and fragment "f!".
        const size_t end = std::min(text.find('#', at + 1), text.size());
        query = std::string(text.substr(at + 1, end - at - 1));
        at = end;
    }
    if (at < text.size() && text[at] == '#')
        decode(text.substr(at + 1), fragment);
}

}  // namespace rv
