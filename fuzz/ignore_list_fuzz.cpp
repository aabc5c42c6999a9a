// Paths of the sync folder asked against the ignore list: stored entries (a real SQLite file in a
// scratch folder, filled once) and fixed patterns. Invariants: isBlocked answers exactly what the
// entries and patterns say, as texts; what a stored folder blocks, it blocks below it too; the
// system's entries are a part of all entries; an absolute path is refused, never answered. The
// input is "path" or "path NUL pattern"; the pattern goes through match() on its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/src/common/KXBlacklist.h"
#include "corelib/RVException.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/fs/RVPath.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;
using kx::KXBlacklist;
using rv::fs::RVPath;

struct Entry {
    const char* text;
    bool bySystem;
};

constexpr Entry kStored[] = {{"Private/", false}, {"Docs/secret.txt", false}, {"a/b/c/", true}, {"Tmp/", true}};
constexpr const char* kPatterns[] = {".git/", "~lock.tmp", "build/out/", "cache/thumbs.db"};
constexpr char kOwner[] = "owner@example.org";

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A scratch folder with the database, removed when the process ends.
class Fixture {
public:
    Fixture() {
        char scratch[] = "/tmp/brindle-fuzz-ignore-XXXXXX";
        if (mkdtemp(scratch) == nullptr)
            brindle::fuzz::fail("mkdtemp", __FILE__, __LINE__, "cannot make a scratch folder");
        folder = scratch;
        // The program registers its connector at start; so does this one.
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        list = std::make_unique<KXBlacklist>(RVPath(folder + "/ignore.db"));
        for (const Entry& entry : kStored)
            list->insert(RVPath(entry.text), entry.bySystem ? KXBlacklist::IgnoreRecordType::IGNORE_BY_SYSTEM
                                                            : KXBlacklist::IgnoreRecordType::IGNORE_BY_USER);
        for (const char* pattern : kPatterns)
            list->add(RVPath(pattern));
    }
    ~Fixture() {
        list.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    std::unique_ptr<KXBlacklist> list;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The directories of a path as text ("a/b/" for "a/b/c.txt"), and its file name.
std::string directoriesOf(const RVPath& path) {
    RVPath directories(path);
    directories.setFileName(std::string());
    return directories.toString();
}

// The fixed-pattern rule as texts: the pattern's directories start the path's, and a pattern with
// a file name also needs that name.
bool expectedMatch(const RVPath& pattern, const RVPath& path) {
    if (!startsWith(directoriesOf(path), directoriesOf(pattern)))
        return false;
    return pattern.getFileName().empty() || pattern.getFileName() == path.getFileName();
}

bool expectedStored(const RVPath& path, bool systemOnly) {
    const std::string text = path.toString();
    for (const Entry& entry : kStored) {
        if (systemOnly && !entry.bySystem)
            continue;
        const std::string stored = RVPath(entry.text).toString();
        const bool folder = stored.back() == '/';
        if (folder ? startsWith(text, stored) : text == stored)
            return true;
    }
    return false;
}

bool expectedBlocked(const RVPath& path) {
    for (const char* pattern : kPatterns)
        if (expectedMatch(RVPath(pattern), path))
            return true;
    return expectedStored(path, false);
}

void checkPath(const KXBlacklist& list, const RVPath& path) {
    const std::string text = printable(path.toString());
    if (path.isAbsolute()) {
        bool refused = false;
        try {
            static_cast<void>(list.isBlocked(path, kOwner));
        } catch (const rv::RVInvalidArgumentException&) {
            refused = true;
        }
        FUZZ_CHECK(refused, text + ": an absolute path was answered");
        return;
    }
    const bool blocked = list.isBlocked(path, kOwner);
    FUZZ_CHECK(blocked == expectedBlocked(path), text + (blocked ? " is blocked" : " is not blocked"));
    const bool bySystem = list.isBlockedBySystem(path);
    FUZZ_CHECK(bySystem == expectedStored(path, true), text + (bySystem ? " is" : " is not") + " blocked by the system");
    FUZZ_CHECK(!bySystem || blocked, text + ": blocked by the system but not blocked");
    if (blocked && path.isDirectoryPath() && !path.isEmpty()) {
        RVPath below(path);
        below.setFileName("child.txt");
        FUZZ_CHECK(list.isBlocked(below, kOwner), text + " is blocked but " + printable(below.toString()) + " is not");
    }
}

void checkPattern(const KXBlacklist& list, const RVPath& pattern, const RVPath& path) {
    const std::string context = "pattern " + printable(pattern.toString()) + ", path " + printable(path.toString());
    bool matched = false;
    try {
        matched = list.match(pattern, path);
    } catch (const rv::RVInvalidArgumentException&) {
        FUZZ_CHECK(pattern.isAbsolute() || path.isAbsolute(), context + ": relative paths refused");
        return;
    }
    FUZZ_CHECK(!pattern.isAbsolute() && !path.isAbsolute(), context + ": an absolute path was matched");
    FUZZ_CHECK(matched == expectedMatch(pattern, path), context + (matched ? " matches" : " does not match"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const KXBlacklist& list = *fixture().list;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto [pathText, patternText] = brindle::fuzz::splitAtNul(input);
    const RVPath path(pathText);
    checkPath(list, path);
    if (pathText.size() < input.size())
        checkPattern(list, RVPath(patternText), path);
    return 0;
}
