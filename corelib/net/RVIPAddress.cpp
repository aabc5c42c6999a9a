/*
 * Stores an address as 16 bytes plus a host-order IPv4 value and writes it as text. Both
 * setAddress overloads and clear set all three fields together, so toString can choose by
 * protocol_ which of the two forms to read.
 */
#include "corelib/net/RVIPAddress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace rv::net {

namespace {

std::string formatIPv4(const uint8_t* octets) {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

bool allZero(const uint8_t* bytes, size_t count) {
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

}  // namespace

void RVIPAddress::clear() {
    std::memset(bytes_, 0, sizeof bytes_);
    ipv4_ = 0;
    protocol_ = kNone;
}

void RVIPAddress::setAddress(uint32_t ipv4) {
    std::memset(bytes_, 0, sizeof bytes_);
    ipv4_ = ipv4;
    protocol_ = kIPv4;
    if (ipv4 == 0)
        return;
    bytes_[10] = 0xFF;
    bytes_[11] = 0xFF;
    // Most significant octet first: 0xC0A8010A fills bytes 12 to 15 with 192, 168, 1 and 10.
    for (int i = 0; i < 4; ++i)
        bytes_[12 + i] = static_cast<uint8_t>(ipv4 >> (24 - 8 * i));
}

void RVIPAddress::setAddress(const uint8_t* ipv6) {
    std::memcpy(bytes_, ipv6, sizeof bytes_);
    ipv4_ = 0;
    protocol_ = kIPv6;
}

std::string RVIPAddress::toString() const {
    if (protocol_ == kNone)
        return std::string();
    if (protocol_ == kIPv4) {
        const uint8_t octets[4] = {static_cast<uint8_t>(ipv4_ >> 24), static_cast<uint8_t>(ipv4_ >> 16),
                                   static_cast<uint8_t>(ipv4_ >> 8), static_cast<uint8_t>(ipv4_)};
        return formatIPv4(octets);
    }
    if (allZero(bytes_, 16))
        return "::";

    const bool mapped = allZero(bytes_, 10) && bytes_[10] == 0xFF && bytes_[11] == 0xFF;
    const bool compatible = allZero(bytes_, 12) && !allZero(bytes_ + 12, 3);
    // With a dotted tail only the first six groups are written in hexadecimal; the last four bytes
    // follow as a quad.
    const int groupCount = (mapped || compatible) ? 6 : 8;

    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);

    // The longest run of at least two zero groups; the first wins a tie.
    int bestStart = -1;
    // The strict comparison below keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes
    // "2001:db8::1:0:0:1".
    int bestLength = 0;
    for (int i = 0; i < groupCount;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < groupCount && groups[end] == 0)
            ++end;
        if (end - i >= 2 && end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }

    std::string text;
    for (int i = 0; i < groupCount; ++i) {
        if (i == bestStart) {
            text += "::";
            // Moves to the last group of the run; the loop's own increment then steps past it.
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        text += fmt::format("{:x}", groups[i]);
    }
    if (groupCount == 6) {
        if (!text.empty() && text.back() != ':')
            text += ':';
        text += formatIPv4(bytes_ + 12);
    }
    return text;
}

}  // namespace rv::net
