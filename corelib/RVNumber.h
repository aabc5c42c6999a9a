// Numbers to text and text to numbers without exceptions: the try... parsers return false and leave
// their out value alone when no number starts the text or the value does not fit. Parsing does not
// depend on the process locale ("1.5" is one and a half under any language). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace rv {

class RVNumber {
public:
    static std::string to_string(int value);

    // Base 10; leading white space is skipped and bytes after the number are ignored.
    [[nodiscard]] static bool tryParseInt(const std::string& text, int& value);
    [[nodiscard]] static bool tryParseLongLong(const std::string& text, int64_t& value);
    // Also false on overflow and on underflow.
    [[nodiscard]] static bool tryParseDouble(const std::string& text, double& value);

    // Lower-case hex, "0x" first when prefix is set, left-padded with "0" to at least width digits.
    // A negative value is written with a leading "-" and the digits of its magnitude.
    static std::string formatHex(int64_t value, int width, bool prefix);
};

}  // namespace rv
