// The one failure path of every fuzz target: a broken invariant prints what broke and aborts, so
// libFuzzer saves the input as a reproducer and the replay test fails on it. Active in every build
// type (unlike assert), because the fuzz build is optimised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace brindle::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Bytes as a C-escaped text, so a failure message shows the input that broke the invariant.
inline std::string printable(std::string_view bytes) {
    constexpr size_t kMaxShown = 400;  // bytes; longer texts are cut
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size() && i < kMaxShown; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    out += bytes.size() > kMaxShown ? "\"..." : "\"";
    return out;
}

// Splits the input at its first NUL: fuzz targets that need two texts (a base and a reference, a
// root and a name) read them this way, so the dictionary and the seeds stay readable.
inline std::pair<std::string, std::string> splitAtNul(std::string_view input) {
    const size_t nul = input.find('\0');
    if (nul == std::string_view::npos)
        return {std::string(input), std::string()};
    return {std::string(input.substr(0, nul)), std::string(input.substr(nul + 1))};
}

}  // namespace brindle::fuzz

#define FUZZ_CHECK(condition, detail)                                            \
    do {                                                                         \
        if (!(condition))                                                        \
            ::brindle::fuzz::fail(#condition, __FILE__, __LINE__, (detail));     \
    } while (false)
