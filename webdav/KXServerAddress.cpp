/*
 * Splits a server address text into scheme, host and port, and builds a WebSocket URL from them
 * again. parse lets the URI class do the splitting, fills in a missing scheme and falls back to
 * the path when no host was found; its checks all come before the first write to the result.
 * probeTarget builds on parse, while isHostName stands apart and judges a name alone.
 */
#include "webdav/KXServerAddress.h"

#include <algorithm>
#include <string>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVNumber.h"
#include "corelib/RVURI.h"

namespace {

constexpr int64_t kHighestPort = 65535;
// Limits of a DNS name in its text form, without the final dot.
constexpr size_t kMaxLabelBytes = 63;
constexpr size_t kMaxNameBytes = 253;

bool isLabelByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A bare "host:8443" parses as a path and becomes the host; its port is split off here.
void splitBarePort(std::string& host, uint16_t& port) {
    const std::string::size_type colon = host.rfind(':');
    // For "host:8443" the colon is at 4, the digits are "8443" and "host" remains. A colon at
    // either end, as in ":8443" or "host:", leaves the text whole.
    if (colon == std::string::npos || colon == 0 || colon + 1 == host.size() ||
        host.find(':') != colon)  // several colons: an IPv6 address, not "host:port"
        return;
    const std::string digits = host.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    int64_t value = 0;
    // The range check makes the cast to uint16_t below lossless.
    if (!rv::RVNumber::tryParseLongLong(digits, value) || value <= 0 || value > kHighestPort)
        return;
    port = static_cast<uint16_t>(value);
    host.erase(colon);
}

}  // namespace

bool KXServerAddress::parse(const std::string& text, KXServerAddress& out) {
    rv::RVURI uri;
    try {
        uri = rv::RVURI(text);
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Server address is malformed: {0}\n", e.message());
        return false;
    }
    if (uri.getScheme().empty())
        uri.setScheme("https");
    if (uri.getScheme() != "https" && uri.getScheme() != "http") {
        RV_LOG_ERROR("Server address has an unsupported scheme: {0}\n", uri.getScheme());
        return false;
    }
    std::string host = uri.getHost();
    uint16_t port = uri.getPort();
    if (host.empty() && !uri.getPath().empty()) {
        host = uri.getPath();
        splitBarePort(host, port);
    }
    if (host.empty()) {
        RV_LOG_ERROR("Server address has no host: {0}\n", text);
        return false;
    }
    if (host.front() == '+') {
        RV_LOG_ERROR("Server address names no network host: {0}\n", host);
        return false;
    }
    out.scheme = uri.getScheme();
    out.host = host;
    out.port = port;
    return true;
}

void KXServerAddress::probeTarget(const std::string& text, std::string& host, std::string& port) {
    // Cleared first, so each early return leaves both empty, whatever the caller passed in.
    host.clear();
    port.clear();
    if (text.empty())
        return;
    KXServerAddress address;
    if (!parse(text, address))
        return;  // parse logged why
    host = address.host;
    port = std::to_string(address.port);
}

std::string KXServerAddress::websocketUrl() const {
    // An IPv6 literal needs its brackets back, or its colons would read as the port.
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // The host ::1 with port 8443 is written as [::1]:8443.
    return scheme + "://" + shownHost + ":" + std::to_string(port) + "/";
}

bool KXServerAddress::isHostName(const std::string& name) {
    std::string text = name;
    // The final dot goes before the length check, so a name of 253 bytes plus the dot still
    // passes.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text.empty() || text.size() > kMaxNameBytes)
        return false;
    // Counts the bytes since the last dot. The 64th byte of a label fails, and so does a dot at
    // count 0, as in "a..b"; a name ending in two dots loses one and then fails at the end with
    // count 0.
    size_t labelBytes = 0;
    for (const char c : text) {
        if (c == '.') {
            if (labelBytes == 0)
                return false;
            labelBytes = 0;
        } else if (!isLabelByte(c) || ++labelBytes > kMaxLabelBytes) {
            return false;
        }
    }
    return labelBytes > 0;
}
