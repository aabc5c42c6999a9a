// Text helpers on byte strings (UTF-8 by convention). All operations are static and keep no state, so
// any thread may call them. Misuse (an empty separator, malformed base64) throws
// rv::RVInvalidArgumentException; an empty predicate or callback throws std::bad_function_call.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/std.h>

namespace rv {

class RVString {
public:
    using BytePredicate = std::function<bool(unsigned char)>;
    using PieceCallback = std::function<void(const std::string&)>;

    // Positional formatting: "{0}", "{1:%Y-%m-%d}". Literal braces are doubled. A malformed format
    // text or a missing argument throws fmt::format_error (a std::runtime_error).
    template <class... Args>
    static std::string format(std::string_view formatText, Args&&... args) {
        return fmt::vformat(formatText, fmt::make_format_args(args...));
    }

    // Remove the bytes for which the predicate holds at the end, the start, or both; they change the
    // text and return it.
    static std::string& rtrim(std::string& text, const BytePredicate& predicate);
    static std::string& ltrim(std::string& text, const BytePredicate& predicate);
    static std::string& trim(std::string& text, const BytePredicate& predicate);
    // The white space of the "C" locale (space, tab, line feed, vertical tab, form feed, carriage
    // return), whatever locale the process runs in: server texts are trimmed by it.
    static bool isSpaceByte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // Hands every piece between separators to the callback, empty ones included, and returns how many
    // it handed. An empty separator throws RVInvalidArgumentException.
    static size_t split(std::string_view text, std::string_view separator, const PieceCallback& callback);
    // The non-empty pieces between separators.
    static std::vector<std::wstring> split(std::wstring_view text, wchar_t separator);
    static std::wstring join(const std::vector<std::wstring>& pieces, wchar_t separator);

    static bool startsWith(std::string_view text, std::string_view prefix);

    // Every byte but ASCII letters, digits and "-_.~" as "%XX" (upper-case hex).
    static std::string urlencode(std::string_view text);
    // For form texts: "+" is a space, "%XX" a byte; a "%" without two hex digits stays as it is.
    static std::string urldecode(std::string_view text);
    // For paths, hrefs and user names: like urldecode, but "+" stays "+" ("a+b@x.org" is a name).
    static std::string urldecodePath(std::string_view text);

    static std::string escape(std::string_view text, const std::map<char, std::string>& replacements);

    static std::string base64encode(std::string_view bytes);
    // Strict decoding; malformed text throws RVInvalidArgumentException (code 0).
    static std::string base64decode(std::string_view text);

    // Bytes of a text quoted in a message by default: enough to recognise it, never megabytes.
    static constexpr size_t kExcerptBytes = 256;
    // The text itself when it holds at most `maxBytes` bytes; else its first `maxBytes` bytes (fewer
    // where a UTF-8 sequence would be split) followed by "... (<size> bytes)". For texts from outside
    // (a server's answer, a file) quoted in exception messages and log lines.
    [[nodiscard]] static std::string excerpt(std::string_view text, size_t maxBytes = kExcerptBytes);

    // Full Unicode upper-casing (a sharp s gives "SS") in the root locale, so the result does not depend
    // on the user's language. Bytes that are not valid UTF-8 are copied unchanged, so different names
    // stay different.
    [[nodiscard]] static std::string toUpper(std::string_view text);
    // Full Unicode case folding (CaseFolding.txt, statuses C and F: what Python's str.casefold does),
    // in no locale: texts equal but for case fold alike. It equates more than toUpper ("K" with the
    // Kelvin sign, "\u0130" with "i\u0307") and never the dotless i with "i". Bytes that are not
    // valid UTF-8 are copied unchanged, so different names stay different.
    [[nodiscard]] static std::string foldCase(std::string_view text);
};

}  // namespace rv
