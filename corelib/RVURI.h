// A URI value: scheme, user information, host, port, path, query and fragment, parsed from text (RFC
// 3986 generic syntax), set part by part, resolved against a base and composed again. The path and the
// fragment are kept decoded, the query raw. Malformed input throws rv::RVSyntaxException (code 0) and
// leaves the value as it was. Plain value type: one thread at a time per object.
//
// Only "scheme://" gives a scheme: "host:8443" or "mailto:x" parse as a relative path, every byte
// kept. A caller that takes such a path for a host must split a trailing ":port" off itself.
// An empty scheme ("://host") and a bracketed host that is no IPv6 address are refused. toString()
// reads back as an equal URI: "scheme://" is always written, and a colon that would make a relative
// path read as a scheme is written "%3a".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rv {

class RVURI {
public:
    using QueryParameters = std::vector<std::pair<std::string, std::string>>;

    // Bytes that encode() writes as "%xx" in a part besides ILLEGAL.
    static constexpr std::string_view RESERVED_PATH = "?#";
    static constexpr std::string_view RESERVED_QUERY = "?#/";
    static constexpr std::string_view RESERVED_FRAGMENT = "";
    static constexpr std::string_view ILLEGAL = "%<>{}|\\\"^`";

    RVURI() = default;
    explicit RVURI(const std::string& text);
    explicit RVURI(const char* text);
    RVURI(const std::string& scheme, const std::string& pathEtc);
    RVURI(const std::string& scheme, const std::string& authority, const std::string& pathEtc);
    // The path, query and fragment are stored as given, without decoding.
    RVURI(const std::string& scheme, const std::string& authority, const std::string& path, const std::string& query);
    RVURI(const std::string& scheme, const std::string& authority, const std::string& path, const std::string& query,
          const std::string& fragment);
    // The base resolved with the relative text.
    RVURI(const RVURI& base, const std::string& relative);

    RVURI(const RVURI&) = default;
    RVURI& operator=(const RVURI&) = default;
    RVURI(RVURI&&) noexcept = default;
    RVURI& operator=(RVURI&&) noexcept = default;
    RVURI& operator=(const std::string& text);
    RVURI& operator=(const char* text);

    void swap(RVURI& other) noexcept;
    void clear();

    // Stored lower-case; an unset port becomes the scheme's well-known port.
    void setScheme(const std::string& scheme);
    const std::string& getScheme() const { return scheme; }
    // Decoded before it is stored.
    void setUserInfo(const std::string& userInfo);
    const std::string& getUserInfo() const { return userInfo; }
    void setHost(const std::string& host);
    const std::string& getHost() const { return host; }
    void setPort(uint16_t port);
    // The port, or the scheme's well-known port when none is set.
    uint16_t getPort() const;
    void setAuthority(const std::string& authority);
    // User information "@", host (in brackets when it holds ":"), ":port" unless well-known.
    std::string getAuthority() const;
    // The path is stored as given: it is the raw name ("50%.txt" stays "50%.txt").
    void setPath(const std::string& path);
    const std::string& getPath() const { return path; }
    void setRawQuery(const std::string& query);
    const std::string& getRawQuery() const { return query; }
    // Encoded before it is stored; getQuery decodes the raw query.
    void setQuery(const std::string& query);
    std::string getQuery() const;
    // Decoded before it is stored.
    void setFragment(const std::string& fragment);
    const std::string& getFragment() const { return fragment; }
    // Path, "?query" and "#fragment" as one text.
    void setPathEtc(const std::string& pathEtc);
    std::string getPathEtc() const;
    std::string getPathAndQuery() const;

    uint16_t getWellKnownPort() const;
    bool isWellKnownPort() const;
    bool isRelative() const { return scheme.empty(); }
    // User information and port are not looked at.
    bool empty() const;

    // Appends the non-empty segments between "/".
    void getPathSegments(std::vector<std::string>& segments) const;
    static void getPathSegments(const std::string& path, std::vector<std::string>& segments);

    void addQueryParameter(const std::string& name, const std::string& value);
    void setQueryParameters(const QueryParameters& parameters);
    // "+" is a space in names and values here (form encoding).
    QueryParameters getQueryParameters() const;

    // Same parts byte for byte, and the same effective port.
    bool equals(const RVURI& other) const;
    bool operator==(const RVURI& other) const { return equals(other); }
    bool operator!=(const RVURI& other) const { return !equals(other); }
    bool operator==(const std::string& text) const { return equals(RVURI(text)); }
    bool operator!=(const std::string& text) const { return !equals(RVURI(text)); }
    bool operator==(const char* text) const { return equals(RVURI(text)); }
    bool operator!=(const char* text) const { return !equals(RVURI(text)); }

    std::string toString() const;

    // Append the encoded or decoded text to out. Decoding throws RVSyntaxException on a bad "%" escape;
    // out is then left as it was.
    static void encode(std::string_view text, std::string_view reserved, std::string& out);
    static void decode(std::string_view text, std::string& out, bool plusAsSpace = false);

    void resolve(const RVURI& reference);
    void resolve(const std::string& reference);
    void normalize();
    void mergePath(const std::string& referencePath);
    void removeDotSegments(bool removeLeading);
    void buildPath(const std::vector<std::string>& segments, bool leadingSlash, bool trailingSlash);

private:
    // The parsers write into *this; the public entry points run them on a copy and keep it only when
    // they succeed.
    void parse(std::string_view text);
    std::string_view::size_type parseAuthority(std::string_view text);
    void parseHostAndPort(std::string_view text);
    void parsePathEtc(std::string_view text);
    // Escapes the colon of a relative text's first segment where reading it back would take the
    // segment for a scheme (before "//") or refuse it (at the end).
    static void protectLeadingColon(std::string& relative);

    std::string scheme;
    std::string userInfo;
    std::string host;
    uint16_t port = 0;
    std::string path;
    std::string query;
    std::string fragment;
};

inline void swap(RVURI& a, RVURI& b) noexcept { a.swap(b); }

}  // namespace rv
