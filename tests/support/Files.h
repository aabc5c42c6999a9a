// Whole-file reads and writes for setting up and checking test folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brindle::test {

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace brindle::test
