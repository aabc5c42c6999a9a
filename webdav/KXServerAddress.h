// Where a server address text sends a connection: scheme, host and port. A text without scheme is
// https; a bare "host" or "host:port" (which a URI parser reads as a path) gives the host and port.
// Only http and https are accepted. Plain value; parse is stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <string>

struct KXServerAddress {
    std::string scheme;
    std::string host;
    uint16_t port = 0;

    // False (and a log line) for a text that is no URI, has no host or names another scheme.
    [[nodiscard]] static bool parse(const std::string& text, KXServerAddress& out);

    // True for a DNS host name: labels of ASCII letters, digits and "-" (1 to 63 bytes each, 253
    // in all) joined by ".", with at most one "." at the end. Any other byte ("/", "#", "@", ":")
    // would make an address built around the name connect to another host than the name says.
    [[nodiscard]] static bool isHostName(const std::string& name);
};
