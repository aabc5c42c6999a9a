// The test server's request log (GET log of its control API) read into records: method, path, Host
// header, whether the request came over TLS, and the headers in the order sent. Enough JSON for the
// flat entries the server writes; a log that does not read fails the test.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestServer.h"

namespace brindle::test {

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string host;
    bool tls = false;
    std::vector<std::pair<std::string, std::string>> headers;

    bool hasHeader(const std::string& name) const { return !values(name).empty(); }

    // The values of every header of that name (without case), in the order sent.
    std::vector<std::string> values(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& [key, value] : headers)
            if (strcasecmp(key.c_str(), name.c_str()) == 0)
                found.push_back(value);
        return found;
    }
};

namespace internal {

// Reads the JSON string whose opening quote is at `at`; leaves `at` past its closing quote.
inline std::string jsonString(const std::string& text, size_t& at) {
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            ++at;
            out += text[at] == 'n' ? '\n' : text[at] == 't' ? '\t' : text[at];
        } else {
            out += text[at];
        }
    }
    ++at;
    return out;
}

// The value text of `"key": ` in one entry (a string's content, else the raw token up to , or }).
inline std::string jsonField(const std::string& entry, const std::string& key, bool& found) {
    const std::string marker = "\"" + key + "\": ";
    size_t at = entry.find(marker);
    found = at != std::string::npos;
    if (!found)
        return std::string();
    at += marker.size();
    if (entry[at] == '"')
        return jsonString(entry, at);
    const size_t end = entry.find_first_of(",}", at);
    return entry.substr(at, end - at);
}

// The [["name", "value"], ...] list after `"headers": `.
inline std::vector<std::pair<std::string, std::string>> jsonHeaders(const std::string& entry) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = entry.find("\"headers\": [");
    if (at == std::string::npos)
        return out;
    at += 12;
    while (at < entry.size() && entry[at] != ']') {
        const size_t open = entry.find('[', at);
        if (open == std::string::npos)
            break;
        size_t quote = entry.find('"', open);
        const std::string name = jsonString(entry, quote);
        quote = entry.find('"', quote);
        const std::string value = jsonString(entry, quote);
        out.emplace_back(name, value);
        at = entry.find(']', quote) + 1;
        while (at < entry.size() && (entry[at] == ',' || entry[at] == ' '))
            ++at;
    }
    return out;
}

}  // namespace internal

// Every HTTP request the server logged since its last reset or log clearing (WebSocket lines left out).
inline std::vector<LoggedRequest> requestLog(const TestServer& server) {
    const TestServer::Reply reply = server.control("GET", "log");
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<LoggedRequest> out;
    const std::string& body = reply.body;
    // Entries are objects at depth 1 of the top-level array; strings may hold braces.
    int depth = 0;
    size_t start = 0;
    for (size_t at = 0; at < body.size(); ++at) {
        const char c = body[at];
        if (c == '"') {
            internal::jsonString(body, at);
            --at;
            continue;
        }
        if (c == '{' && depth++ == 0)
            start = at;
        if (c == '}' && --depth == 0) {
            const std::string entry = body.substr(start, at - start + 1);
            bool found = false;
            LoggedRequest request;
            request.method = internal::jsonField(entry, "method", found);
            if (request.method == "WS")
                continue;
            request.path = internal::jsonField(entry, "path", found);
            request.host = internal::jsonField(entry, "host", found);
            request.tls = internal::jsonField(entry, "tls", found) == "true";
            request.headers = internal::jsonHeaders(entry);
            out.push_back(std::move(request));
        }
    }
    return out;
}

}  // namespace brindle::test
