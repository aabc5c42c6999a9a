// Base64 over an alphabet trait: padded output without line breaks, strict decoding that refuses
// white space, other alphabets, misplaced "=", anything after the padding and set bits that no byte
// uses (only what rv_base64_encode writes is read). Pure functions, safe from any thread; nothing
// throws (failure is the false result of rv_base64_decode).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rv {

// The standard alphabet with "=" padding.
struct RVBase64Trait {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char padding = '=';
};

namespace internal {

constexpr int kBase64NotInAlphabet = -1;

template <class Trait>
constexpr std::array<int, 256> base64ReverseTable() {
    std::array<int, 256> table{};
    for (int& value : table)
        value = kBase64NotInAlphabet;
    for (size_t i = 0; i < Trait::alphabet.size(); ++i)
        table[static_cast<uint8_t>(Trait::alphabet[i])] = static_cast<int>(i);
    return table;
}

}  // namespace internal

template <class Trait = RVBase64Trait>
std::string rv_base64_encode(std::string_view bytes) {
    constexpr size_t kGroupBytes = 3;
    std::string out;
    out.reserve((bytes.size() + kGroupBytes - 1) / kGroupBytes * 4);
    size_t i = 0;
    for (; i + kGroupBytes <= bytes.size(); i += kGroupBytes) {
        const uint32_t group = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                               (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                               uint32_t{static_cast<uint8_t>(bytes[i + 2])};
        out.push_back(Trait::alphabet[(group >> 18) & 0x3F]);
        out.push_back(Trait::alphabet[(group >> 12) & 0x3F]);
        out.push_back(Trait::alphabet[(group >> 6) & 0x3F]);
        out.push_back(Trait::alphabet[group & 0x3F]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t group = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
        if (rest == 2)
            group |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
        out.push_back(Trait::alphabet[(group >> 18) & 0x3F]);
        out.push_back(Trait::alphabet[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? Trait::alphabet[(group >> 6) & 0x3F] : Trait::padding);
        out.push_back(Trait::padding);
    }
    return out;
}

// Appends the decoded bytes to out and returns true, or returns false (out may then hold a part of
// the result; callers discard it).
template <class Trait = RVBase64Trait>
[[nodiscard]] bool rv_base64_decode(std::string_view text, std::string& out) {
    static constexpr std::array<int, 256> kReverse = internal::base64ReverseTable<Trait>();
    constexpr size_t kGroupChars = 4;
    // Low bits of the last data character that carry no byte: two of three characters carry 16
    // bits, two of two carry 8.
    constexpr int kUnusedBitsBeforeOnePad = 0x03;
    constexpr int kUnusedBitsBeforeTwoPads = 0x0F;
    if (text.size() % kGroupChars != 0)
        return false;
    const auto valueAt = [&](size_t i) { return kReverse[static_cast<uint8_t>(text[i])]; };
    for (size_t i = 0; i < text.size(); i += kGroupChars) {
        int v[kGroupChars] = {};
        size_t valid = 0;
        while (valid < kGroupChars && (v[valid] = valueAt(i + valid)) != internal::kBase64NotInAlphabet)
            ++valid;
        if (valid == kGroupChars) {
            const uint32_t group = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) |
                                   uint32_t(v[3]);
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            continue;
        }
        // The first character outside the alphabet ends the text: only padding to the end of the
        // last group, with at least two data characters before it. The last data character's bits
        // that no byte uses must be clear, so that each byte string has one spelling only.
        const size_t stop = i + valid;
        if (text[stop] != Trait::padding)
            return false;
        if (stop == text.size() - 1) {
            if ((v[2] & kUnusedBitsBeforeOnePad) != 0)
                return false;
            const uint32_t group = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6);
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            return true;
        }
        if (stop == text.size() - 2 && text[stop + 1] == Trait::padding) {
            if ((v[1] & kUnusedBitsBeforeTwoPads) != 0)
                return false;
            const uint32_t group = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12);
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            return true;
        }
        return false;
    }
    return true;
}

}  // namespace rv
