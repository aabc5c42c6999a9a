// The test server's request log (GET log of its control API) read into records: method, path, Host
// header, whether the request came over TLS, the answer's status, and the headers in the order sent. A log that does not
// read fails the test.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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
    int status = 0;  // of the answer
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

// Every HTTP request the server logged since its last reset or log clearing (WebSocket lines left out).
inline std::vector<LoggedRequest> requestLog(const TestServer& server) {
    const TestServer::Reply reply = server.control("GET", "log");
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<LoggedRequest> out;
    const nlohmann::json log = nlohmann::json::parse(reply.body, nullptr, false);
    if (!log.is_array()) {
        ADD_FAILURE() << "the request log does not read: " << reply.body;
        return out;
    }
    for (const nlohmann::json& entry : log) {
        LoggedRequest request;
        request.method = entry.value("method", "");
        if (request.method == "WS")
            continue;
        request.path = entry.value("path", "");
        request.host = entry.value("host", "");
        request.tls = entry.value("tls", false);
        const auto status = entry.find("status");  // null while the answer was not yet sent
        if (status != entry.end() && status->is_number_integer())
            request.status = status->get<int>();
        for (const nlohmann::json& header : entry.value("headers", nlohmann::json::array()))
            request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
        out.push_back(std::move(request));
    }
    return out;
}

}  // namespace brindle::test
