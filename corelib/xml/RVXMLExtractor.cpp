#include "corelib/xml/RVXMLExtractor.h"

#include <cctype>
#include <climits>
#include <locale>
#include <sstream>

#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVPath.h"

namespace rv::xml {

namespace {

// Reads a number the way the standard extraction operator does, but in the classic locale, so a
// user's language with digit grouping cannot turn "1.000" into a thousand. A text that is no
// number leaves `out` at 0.
template <class Number>
Number readNumber(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    Number value{};
    in >> value;
    return value;
}

bool startsWithMinus(const std::string& text) {
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            return c == '-';
    }
    return false;
}

}  // namespace

const std::string* RVXMLExtractor::find(const std::string& path) const {
    const auto found = values.find(path);
    return found == values.end() ? nullptr : &found->second;
}

bool RVXMLExtractor::extract(const std::string& path, std::string& out) {
    const std::string* text = find(path);
    if (text == nullptr)
        return false;
    out = *text;
    return true;
}

bool RVXMLExtractor::extract(const std::string& path, bool& out) {
    const std::string* text = find(path);
    if (text == nullptr)
        return false;
    out = readNumber<bool>(*text);
    return true;
}

bool RVXMLExtractor::extract(const std::string& path, int& out) {
    const std::string* text = find(path);
    if (text == nullptr)
        return false;
    out = readNumber<int>(*text);
    return true;
}

bool RVXMLExtractor::extract(const std::string& path, unsigned long& out) {
    const std::string* text = find(path);
    if (text == nullptr)
        return false;
    // The stream operator wraps "-1" to the largest value and clamps an overflow to it: a size the
    // server never sent, which would pass every free-space and length check as "huge".
    const unsigned long value = readNumber<unsigned long>(*text);
    if (startsWithMinus(*text) || value == ULONG_MAX)
        throw RVSyntaxException(
            RVString::format("not an unsigned number at {0}: {1}", path, RVString::excerpt(*text)), 0);
    out = value;
    return true;
}

bool RVXMLExtractor::extract(const std::string& path, RVURI& out) {
    const std::string* text = find(path);
    if (text == nullptr)
        return false;
    try {
        out = *text;
    } catch (const RVSyntaxException& e) {
        // The URI's own message quotes the whole text, which came from outside.
        throw RVSyntaxException(RVString::format("not a URI at {0}: {1}", path, RVString::excerpt(e.what())), 0);
    }
    return true;
}

bool RVXMLExtractor::extract(const std::string& path, RVXMLNode& out) {
    fs::RVPath base(path);
    base.makeDirectory();
    for (const auto& [key, text] : values) {
        // Only paths below `path` itself: "/prop/typeX" is not below "/prop/type".
        if (key.size() <= path.size() || key.compare(0, path.size(), path) != 0 || key[path.size()] != '/')
            continue;
        fs::RVPath relative(key);
        relative.makeDirectory().relative(base);
        RVXMLNode* node = &out;
        for (const std::string& name : relative.getDirectories()) {
            // An existing child is descended into, so two keys below one element share it.
            auto& child = node->children[name];
            if (child.isNull())
                child = RVSharedPtr<RVXMLNode>(new RVXMLNode);
            node = child.get();
        }
        node->value = text;
    }
    return true;
}

bool RVXMLExtractor::exists(const std::string& path, bool& out) {
    out = find(path) != nullptr;
    return true;
}

bool RVXMLExtractor::addValue(const std::string& path, const std::string& value) {
    values.emplace(path, value);
    return true;
}

void RVXMLExtractor::reset() { values.clear(); }

}  // namespace rv::xml
