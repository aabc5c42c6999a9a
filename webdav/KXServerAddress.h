// Where a server address text sends a connection: scheme, host and port. A text without scheme is
// https; a bare "host" or "host:port" (which a URI parser reads as a path) gives the host and port.
// Only http and https are accepted. Every connection to the account's server (the WebDAV sessions,
// the two WebSocket connections, the reachability probe) reads the stored text through parse, so
// they all reach the same host. Plain value; its functions are stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <string>

struct KXServerAddress {
    std::string scheme;
    std::string host;
    uint16_t port = 0;

    // False (and a log line) for a text that is no URI, has no host or names another scheme, and
    // for a host starting with "+", which the WebSocket library would take for a Unix socket.
    [[nodiscard]] static bool parse(const std::string& text, KXServerAddress& out);

    // The probe's host and port (as a decimal text) for a stored server text; both empty when the
    // text is empty or does not parse, so there is nothing to probe.
    static void probeTarget(const std::string& text, std::string& host, std::string& port);

    // Only an address the user wrote with "http://" is plain: a text without scheme is https.
    bool isPlainHttp() const { return scheme == "http"; }
    // The URL of the notification and account API connections: the same scheme, host and port,
    // path "/" (https and http, which the WebSocket client reads as wss and ws).
    std::string websocketUrl() const;

    // True for a DNS host name: labels of ASCII letters, digits and "-" (1 to 63 bytes each, 253
    // in all) joined by ".", with at most one "." at the end. Any other byte ("/", "#", "@", ":")
    // would make an address built around the name connect to another host than the name says.
    [[nodiscard]] static bool isHostName(const std::string& name);
};
