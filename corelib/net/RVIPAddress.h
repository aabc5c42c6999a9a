// An IPv4 or IPv6 address as a value: the address records of DNS answers carry it. IPv4 values are
// kept in host order with the first octet most significant, and mirrored as IPv4-mapped bytes.
#pragma once

#include <cstdint>
#include <string>

namespace rv::net {

class RVIPAddress {
public:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kIPv4 = 0;
    static constexpr int32_t kIPv6 = 1;

    RVIPAddress() { clear(); }
    explicit RVIPAddress(uint32_t ipv4) { setAddress(ipv4); }
    explicit RVIPAddress(const uint8_t* ipv6) { setAddress(ipv6); }

    void clear();
    void setAddress(uint32_t ipv4);
    // Copies 16 bytes in network order.
    void setAddress(const uint8_t* ipv6);

    int32_t protocol() const { return protocol_; }
    const uint8_t* ip6Addr() const { return bytes_; }
    uint32_t ip4Addr() const { return ipv4_; }

    // Dotted quad for IPv4; for IPv6 lower-case groups with the longest zero run as "::", and a
    // dotted quad for IPv4-mapped and IPv4-compatible addresses; "" for no address.
    std::string toString() const;

private:
    uint8_t bytes_[16];
    uint32_t ipv4_;
    int32_t protocol_;
};

}  // namespace rv::net
