// A path on disk and the questions and changes that concern it: kind, permissions, size, free
// space, times, creating directories and new files, deleting files and whole trees, free names.
// Failures come back as false (or 0); only misuse throws (an empty path: RVInvalidArgumentException).
// Tests follow symbolic links (stat), but nothing that deletes or walks a tree ever follows a link:
// a link met inside a tree is treated as an entry of its own. One thread per object.
#pragma once

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace rv::fs {

class RVFileLock;

class RVFile {
public:
    // A bit set that this platform ignores; callers pass 1, 6, 8 and 10.
    enum RVFileAttributes : int32_t {
        ATTRIBUTE_NONE = 0,
        ATTRIBUTE_READONLY = 1,
        ATTRIBUTE_HIDDEN = 2,
        ATTRIBUTE_SYSTEM = 4,
        ATTRIBUTE_ARCHIVE = 8,
    };

    RVFile() = default;
    RVFile(const RVPath& path);
    RVFile(const std::string& text);
    RVFile(const char* text);
    virtual ~RVFile() = default;
    RVFile(const RVFile&) = default;
    RVFile& operator=(const RVFile&) = default;
    RVFile& operator=(const RVPath& path);

    // Throws RVInvalidArgumentException("Empty path for RVFile.") for an empty text. Changes the text
    // only: the path the file was built with stays.
    void setPath(const std::string& text);
    const std::string& path() const { return pathText; }
    const std::string& getPath() const { return pathText; }
    RVPath rvpath() const { return pathValue; }

    bool exists() const;
    bool isDirectory() const;
    // Not a directory: also true for a path that does not exist.
    bool isFile() const;
    bool directoryExists() const;
    bool canRead() const;
    bool canWrite() const;
    uint64_t getSize() const;
    // What an ordinary user may still write on this file system (root's reserve not counted).
    uint64_t getUsableFreeSpace() const;
    [[nodiscard]] bool getModifiedDate(std::tm* out) const;

    // False when the directory already exists.
    [[nodiscard]] bool mkdir();
    // Creates every missing directory of the path's directory part; needs an absolute path.
    [[nodiscard]] bool mkdirs();
    [[nodiscard]] bool mkdirsIfNotExists();
    // rmdir(2) for a directory, unlink(2) for anything else (a link itself, never its target).
    int rm();
    // Deletes the tree; true only when the path is gone afterwards. Symbolic links inside are removed
    // as links, and a path that is itself a link loses only the link.
    [[nodiscard]] bool rmdir();
    // Creates a new file exclusively with the whole content; on any failure the file is removed and
    // the result is false. The attributes are ignored.
    [[nodiscard]] bool mkfile(RVFileAttributes attributes, const std::string& content);
    [[nodiscard]] bool setAttributes(int attributes);
    [[nodiscard]] bool setModifiedDate(std::tm* when) const;

    // A free name: the path itself when it does not exist, else name + suffix (+ " (n)") + ".ext",
    // its name cut on a UTF-8 character boundary to what the folder's file system holds.
    RVPath findNameWithSuffix(const std::string& suffix) const;
    // The same for a directory; entries that are not directories do not count as taken.
    // Throws std::out_of_range for the root.
    RVPath renameDirWithSuffix(const std::string& suffix) const;

    [[nodiscard]] bool openReadStream(std::ifstream& stream) const;
    [[nodiscard]] bool openWriteStream(std::ofstream& stream) const;
    RVFileLock getLock() const;

private:
    std::string pathText;
    RVPath pathValue;
};

// The lock handle; on this platform nothing is ever locked and lock() reports false.
class RVIFileLockImpl : public RVRef {
public:
    virtual bool unlock() = 0;
    virtual bool lock() = 0;
};

class RVFileLockImpl : public RVIFileLockImpl {
public:
    explicit RVFileLockImpl(std::string path) : pathText(std::move(path)) {}
    ~RVFileLockImpl() override { unlock(); }
    bool unlock() override;
    bool lock() override;

private:
    std::string pathText;
    int descriptor = -1;
};

class RVFileLock {
public:
    RVFileLock() = default;
    explicit RVFileLock(const RVFile& file);
    bool lock();
    bool unlock();

private:
    RVAutoPtr<RVIFileLockImpl> impl;
    bool locked = false;
};

// Free functions of the file utilities.
bool isWildcard(const std::string& name);
// "*" any run, "?" one byte, anything else itself; byte by byte, case-sensitive.
bool matchWildcard(const std::string& pattern, const std::string& name);
// Renames within the same directory; false for a directory path.
[[nodiscard]] bool rename(const RVPath& path, const std::string& newName);
// Moves one entry, or every entry matching a wildcard file name into a directory path.
[[nodiscard]] bool move(const RVPath& from, const RVPath& to);
// Why the folders of `inside` below `root` (a path joinInside made) are not all real folders: 0
// when they are; ELOOP at a symbolic link, ENOTDIR at an entry that is neither folder nor link,
// EXDEV when `inside` is not below root, else what lstat said (ENOENT for a missing folder,
// ENAMETOOLONG for a path longer than the system takes, EACCES). `inside`'s own name is not looked at.
[[nodiscard]] int wayBelowError(const RVPath& root, const RVPath& inside);
// True when every folder of `inside` below `root` (a path joinInside made) is a real folder on the
// disk, no symbolic link: what is done at `inside` then stays below root. `inside`'s own name is
// not looked at.
[[nodiscard]] bool foldersBelowAreReal(const RVPath& root, const RVPath& inside);
// No symbolic link on the way from `root` to `inside`: unlike foldersBelowAreReal, the folders may
// be missing (a download makes them), and a file on the way is no link either (below it nothing
// is there). `inside`'s own name is not looked at.
[[nodiscard]] bool noLinkOnTheWay(const RVPath& root, const RVPath& inside);
// Why `inside` cannot be made below `root` (a path joinInside made): 0 when nothing known stops it;
// ENAMETOOLONG when one of its names below the root is longer than the root's file system holds, or
// the whole path longer than the system takes; else wayBelowError's reason, but for a missing
// folder (made on the way) and a file in the way (which whatever makes the entry reports).
[[nodiscard]] int cannotCreateBelow(const RVPath& root, const RVPath& inside);
// The reason of wayBelowError or cannotCreateBelow in words: "a folder on its way is a symbolic
// link", "... is gone", "... is a file", else the system's text of the error.
std::string wayErrorText(int error);
// Moves one file or folder to `to` (a file path; same file system) only while nothing is there:
// false with errno EEXIST when something is, which stays untouched.
[[nodiscard]] bool moveNoReplace(const RVPath& from, const RVPath& to);
// Makes a rename or creation in the folder that holds `path` durable; false (errno set) when the
// folder cannot be opened or synced.
[[nodiscard]] bool syncFolderOf(const RVPath& path);

}  // namespace rv::fs
