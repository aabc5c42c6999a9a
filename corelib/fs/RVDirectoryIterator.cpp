/*
 * Lists one directory through a stream from opendir and builds a depth-first tree walk out of such
 * one-level listings. A step reads a name and makes the entry from the path with that name; an
 * empty name marks the end. Copies share the stream and the type of the name read last, so
 * advancing one copy takes that name from the others. The tree walk keeps a stack of one-level
 * iterators, the last standing on the current entry.
 */
#include "corelib/fs/RVDirectoryIterator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <deque>

namespace rv::fs {

// One open directory stream, shared by the copies of an iterator.
class RVDirectoryIteratorImpl : public RVRef {
public:
    explicit RVDirectoryIteratorImpl(const std::string& path) : dir(::opendir(path.c_str())) {}
    ~RVDirectoryIteratorImpl() override {
        if (dir != nullptr)
            ::closedir(dir);
    }
    RVDirectoryIteratorImpl(const RVDirectoryIteratorImpl&) = delete;
    RVDirectoryIteratorImpl& operator=(const RVDirectoryIteratorImpl&) = delete;

    // The next name, "." and ".." skipped; empty at the end.
    std::string next() {
        if (dir == nullptr)
            return std::string();
        while (const dirent* entry = ::readdir(dir)) {
            // Copied, because the next readdir on this stream may overwrite the entry.
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            type = entry->d_type;
            return name;
        }
        type = DT_UNKNOWN;
        return std::string();
    }

    unsigned char type = DT_UNKNOWN;  // of the last name, as the directory reports it

private:
    DIR* dir;
};

// The stack of open one-level iterators of a depth-first walk, innermost last.
class RVDFSWalk : public RVRef {
public:
    std::deque<RVDirectoryIterator> stack;
};

RVDirectoryIterator::RVDirectoryIterator() = default;

RVDirectoryIterator::RVDirectoryIterator(const RVPath& directory) : current(directory) {
    // Turns "/a/b" into "/a/b/", so that readNext puts each name after "b" instead of replacing
    // it.
    current.makeDirectory();
    impl = new RVDirectoryIteratorImpl(current.toString());
    readNext();
}

RVDirectoryIterator::~RVDirectoryIterator() = default;
RVDirectoryIterator::RVDirectoryIterator(const RVDirectoryIterator&) = default;
RVDirectoryIterator& RVDirectoryIterator::operator=(const RVDirectoryIterator&) = default;

void RVDirectoryIterator::readNext() {
    current.setFileName(impl ? impl->next() : std::string());
    // Without a name the path is the directory itself, so the end gets an empty entry instead.
    entry = current.getFileName().empty() ? RVFile() : RVFile(current);
}

RVDirectoryIterator& RVDirectoryIterator::operator++() {
    readNext();
    return *this;
}

bool RVDirectoryIterator::operator==(const RVDirectoryIterator& other) const {
    return current.getFileName() == other.current.getFileName();
}

bool RVDirectoryIterator::isRealDirectory() const {
    if (current.getFileName().empty())
        return false;
    if (impl && impl->type != DT_UNKNOWN)
        return impl->type == DT_DIR;
    // Some file systems report no type. lstat does not follow links, so a link to a directory
    // gives false here too.
    struct stat info {};
    return ::lstat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

RVRecursiveDirectoryIterator::RVRecursiveDirectoryIterator() = default;

RVRecursiveDirectoryIterator::RVRecursiveDirectoryIterator(const RVPath& root) {
    RVDirectoryIterator first(root);
    // walk stays null and the current entry empty, as in the end iterator.
    if (first == RVDirectoryIterator())
        return;
    walk = new RVDFSWalk;
    walk->stack.push_back(first);
    current = first.file();
}

RVRecursiveDirectoryIterator::~RVRecursiveDirectoryIterator() = default;
RVRecursiveDirectoryIterator::RVRecursiveDirectoryIterator(const RVRecursiveDirectoryIterator&) = default;
RVRecursiveDirectoryIterator& RVRecursiveDirectoryIterator::operator=(const RVRecursiveDirectoryIterator&) =
    default;

// If a root lists directory d, holding only x, and then file e, the calls go from d to d/x, then
// pop the exhausted level of d and advance the outer one to e.
RVFile& RVRecursiveDirectoryIterator::next() {
    const RVDirectoryIterator end;
    RVDirectoryIterator& innermost = walk->stack.back();
    // Links are visited but never entered: the walk stays inside the tree and always ends.
    if (innermost.isRealDirectory()) {
        RVDirectoryIterator inside(innermost.path());
        if (inside != end) {
            current = inside.file();
            walk->stack.push_back(inside);
            return current;
        }
    }
    // Also reached for a directory that is empty or cannot be opened: it was visited, so its own
    // level moves on.
    while (!walk->stack.empty()) {
        RVDirectoryIterator& level = walk->stack.back();
        ++level;
        if (level != end) {
            current = level.file();
            return current;
        }
        walk->stack.pop_back();
    }
    // The empty entry makes this equal to the end iterator; with walk gone, next() has nothing
    // left to dereference.
    current = RVFile();
    walk = nullptr;
    return current;
}

bool RVRecursiveDirectoryIterator::operator==(const RVRecursiveDirectoryIterator& other) const {
    return current.path() == other.current.path();
}

}  // namespace rv::fs
