// Test content whose byte order shows: a reader that loses, repeats or swaps a block reads other
// bytes than these.
#pragma once

#include <cstddef>
#include <string>

namespace brindle::test {

inline std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4093) % 251);
    return bytes;
}

}  // namespace brindle::test
