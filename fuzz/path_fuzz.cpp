// Names and relative paths from server listings, journal rows and directory entries. Invariants:
// isSafeName accepts exactly the names that cannot leave a folder; tryJoinInside accepts exactly
// the relative texts made of such names, and what it gives is strictly inside the root, under it in
// text, below it for isAncestorOf, and read back unchanged; a refused join leaves its out value
// alone; parsing a printed path prints the same path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corelib/fs/RVPath.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;
using rv::fs::RVPath;

constexpr char kSyncRoot[] = "/home/user/Sync/";
constexpr char kSentinel[] = "/untouched/sentinel.txt";

bool expectedSafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Safe names between single slashes, at most one slash at the end, none at the start.
bool expectedJoinable(std::string_view relative) {
    if (relative.empty() || relative.front() == '/')
        return false;
    if (relative.back() == '/')
        relative.remove_suffix(1);
    for (;;) {
        const size_t slash = relative.find('/');
        if (!expectedSafeName(relative.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        relative.remove_prefix(slash + 1);
    }
}

void checkJoin(const RVPath& root, const std::string& relative) {
    RVPath out(kSentinel);
    const bool joined = RVPath::tryJoinInside(root, relative, out);
    const std::string rootText = root.toString();
    const std::string context = "root " + printable(rootText) + ", relative " + printable(relative);
    if (!joined) {
        FUZZ_CHECK(out == RVPath(kSentinel), context + ": a refused join changed its out value");
        if (root.isAbsolute() && root.isDirectoryPath())
            FUZZ_CHECK(!expectedJoinable(relative), context + ": a path of safe names was refused");
        return;
    }
    FUZZ_CHECK(root.isAbsolute() && root.isDirectoryPath(), context + ": joined below a root that is no folder");
    FUZZ_CHECK(expectedJoinable(relative), context + ": joined a path that is not made of safe names");
    const std::string outText = out.toString();
    FUZZ_CHECK(outText == rootText + relative, context + " gives " + printable(outText));
    FUZZ_CHECK(out != root && outText.size() > rootText.size() && outText.compare(0, rootText.size(), rootText) == 0,
               context + " gives " + printable(outText) + ", not strictly inside");
    FUZZ_CHECK(root.isAncestorOf(out), context + ": the root is no ancestor of " + printable(outText));
    FUZZ_CHECK(!out.isAncestorOf(root), context + ": " + printable(outText) + " is an ancestor of its root");
    FUZZ_CHECK(out.isDirectoryPath() == (relative.back() == '/'), context);
    FUZZ_CHECK(RVPath(outText).toString() == outText, context + " reads back as " + printable(RVPath(outText).toString()));
    FUZZ_CHECK(RVPath::joinInside(root, relative) == out, context);
}

void checkParse(const std::string& text) {
    const RVPath path(text);
    const std::string printed = path.toString();
    FUZZ_CHECK(RVPath(printed).toString() == printed,
               printable(text) + " prints " + printable(printed) + ", which prints " + printable(RVPath(printed).toString()));
    if (path.isDirectoryPath())
        FUZZ_CHECK(path.isAncestorOf(path), printable(printed) + " is not its own ancestor");
    if (path.isAbsolute())
        FUZZ_CHECK(RVPath("/").isAncestorOf(path), printable(printed) + " is not below \"/\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(RVPath::isSafeName(input) == expectedSafeName(input), printable(input));
    checkJoin(RVPath(kSyncRoot), input);
    checkParse(input);
    // "root NUL relative": a root of the input's choosing.
    const auto [root, relative] = brindle::fuzz::splitAtNul(input);
    if (relative.size() + root.size() < input.size())
        checkJoin(RVPath(root), relative);
    return 0;
}
