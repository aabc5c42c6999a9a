// The path value of every layer: kept as parts (node, drive, directories, file name, absolute flag),
// normalised while it is built, printed as text on demand. A directory path prints with a trailing
// "/", a file path without; paths are compared and stored as these texts. Plain value, no locks.
//
// Outside input (server listings, journal rows, directory entries) must reach the disk only through
// the checked helpers: `isSafeName` for one name and `joinInside` / `tryJoinInside` for a relative
// path below a root. The plain parser and `join` normalise or keep ".." and so never prove that a
// path stays inside anything.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rv::fs {

class RVPathIterator;

class RVPath {
public:
    enum Style : int32_t { STYLE_NATIVE = 0, STYLE_WINDOWS = 1, STYLE_UNIX = 2 };

    RVPath() = default;
    // Parse with the unix parser, which knows neither drives nor "~": text from the journal or the
    // server is taken as it is ("TODO:/x" is a directory "TODO:", "~" a directory named "~").
    RVPath(const std::string& text);
    RVPath(const char* text);

    RVPath& assign(const std::string& text);
    RVPath& assign(const RVPath& other);
    void swap(RVPath& other) noexcept;
    void clear();

    void parseUnixPath(const std::string& text);
    // Knows drives ("C:\x") and network paths ("\\server\share"); throws RVException carrying the
    // text for a drive form it refuses.
    void parseWindowsPath(const std::string& text);

    // For a path the user typed: a leading "~" alone or before "/" becomes the home directory;
    // everything else is parsed as by RVPath(text). Never call it on text from the server or disk.
    static RVPath fromUserInput(const std::string& text);

    std::string toString() const { return buildUnixPath(); }
    std::string toString(Style style) const;
    std::string buildUnixPath() const;
    std::string buildWindowsPath() const;

    bool operator==(const RVPath& other) const { return buildUnixPath() == other.buildUnixPath(); }
    bool operator!=(const RVPath& other) const { return !(*this == other); }

    // No directories, file name, node or drive; the root "/" counts as empty.
    bool isEmpty() const;
    bool isAbsolute() const { return absolute; }
    bool isDirectoryPath() const { return fileName.empty(); }
    const std::string& getNode() const { return node; }
    const std::string& getDrive() const { return drive; }
    const std::string& getFileName() const { return fileName; }
    const std::vector<std::string>& getDirectories() const { return directories; }
    size_t depth() const { return directories.size(); }

    RVPath dirPath() const;
    // (name, extension) split at the last ".": archive.tar.gz -> (archive.tar, gz).
    std::pair<std::string, std::string> getFileNameExt() const;
    // Throws std::out_of_range when n is not below depth().
    const std::string& at(int n) const;
    // True when other lies in this path's directory or below it (directory lists only).
    bool isSubDirectory(const RVPath& other) const;
    // A directory path is an ancestor of itself and of everything below; a file only of itself.
    bool isAncestorOf(const RVPath& other) const;
    bool onSameDevice(const RVPath& other) const;

    RVPathIterator begin() const;
    RVPathIterator end() const;

    static char slash() { return '/'; }
    static bool comparePaths(const std::string& a, const std::string& b, bool asDirectories);

    RVPath& setDrive(const std::string& name);
    RVPath& setFileName(const std::string& name);
    // "" and "." change nothing; ".." climbs, or stays at the front of a relative path.
    RVPath& pushDirectory(const std::string& name);
    RVPath& makeDirectory();
    RVPath& makeParent();
    // Like makeParent, but never climbs above the first directory.
    RVPath& makeParentInside();
    RVPath& removeDir();
    RVPath& removeSubDirs();
    RVPath& moveToRoot();
    std::string pop();
    RVPath& urlencode();
    RVPath& relative(const RVPath& base);

    // Appends b's directories literally (".." included): never use it on outside input.
    // Throws RVException("First path have to be directory!") when a has a file name.
    static RVPath join(const RVPath& a, const RVPath& b);
    static RVPath join(std::initializer_list<RVPath> paths);

    // A name from outside is safe when it is not "", "." or ".." and holds neither "/" nor NUL.
    [[nodiscard]] static bool isSafeName(std::string_view name) noexcept;
    // Joins a relative text from outside below root. Every component must be a safe name; a single
    // trailing "/" marks a directory. Refused: an empty text, a leading "/", "//", ".", "..", NUL,
    // and a root that is not an absolute directory path. The result is strictly below root, so
    // deleting it can never empty the root. Lexical only: symbolic links are not resolved.
    // tryJoinInside returns false and leaves out unchanged; joinInside throws
    // RVInvalidArgumentException.
    [[nodiscard]] static bool tryJoinInside(const RVPath& root, std::string_view relative, RVPath& out);
    // The check of tryJoinInside alone, for callers that keep the text and need no path built.
    [[nodiscard]] static bool isRelativeInside(std::string_view relative) noexcept;
    static RVPath joinInside(const RVPath& root, std::string_view relative);

    // Renames on disk; a directory destination receives the source's file name.
    [[nodiscard]] static bool move(const RVPath& from, const RVPath& to);
    // Copies the bytes of one file; see RVPathImpl::copy for the guarantees.
    [[nodiscard]] static bool copy(const RVPath& from, const RVPath& to);

    // The standard directories of the running process; never fail (an unknown one is empty).
    static RVPath cwd();
    static RVPath temp();
    static RVPath home();
    static RVPath appData();
    static RVPath appDataLocal();
    static RVPath image();
    static RVPath imageFile();
    static RVPath resourceDir();

    // This platform has no mount points.
    static void createMountPoint(const std::string& mountPoint, const std::string& syncPath, bool flag);
    static void deleteMountPoint(const std::string& mountPoint, const std::string& syncPath);
    static std::vector<std::string> getUsedMountPoints();
    static std::vector<std::string> getUnusedMountPoints();

private:
    void parsePieces(const std::string& text, size_t start);

    std::string node;
    std::string drive;
    std::string fileName;
    std::vector<std::string> directories;
    bool absolute = false;
};

// Walks the directory prefixes of a path: the root (or the empty path), then each longer prefix.
class RVPathIterator {
public:
    RVPathIterator();
    RVPathIterator(RVPath path, RVPath current, uint64_t index);

    RVPathIterator& operator++();
    const RVPath& operator*() const { return current; }
    const RVPath* operator->() const { return &current; }
    bool operator==(const RVPathIterator& other) const;
    bool operator!=(const RVPathIterator& other) const { return !(*this == other); }

private:
    RVPath path;
    RVPath current;
    uint64_t index;
};

// The raw texts and system calls behind RVPath. Failures are reported by the result, never thrown.
class RVPathImpl {
public:
    static std::string cwd();
    static std::string temp();
    static std::string home();
    static std::string appData();
    static std::string appDataLocal();
    static std::string image();
    static std::string resourceDir();
    [[nodiscard]] static bool move(const std::string& from, const std::string& to);
    // Copies file `from` onto `to` through a temporary file beside `to` that is fsynced and renamed
    // into place, so `to` holds either its old or the complete new content. Refuses (false) when both
    // name the same file or `from` is no regular file (a FIFO is refused, never waited on); any
    // failed read, write, fsync, close or rename gives false. Modes as cp gives them: an existing
    // `to` keeps its permission bits, a new one gets those of `from` less the umask.
    [[nodiscard]] static bool copy(const std::string& from, const std::string& to);
    [[nodiscard]] static bool sameDevice(const std::string& a, const std::string& b);
    // "" for a drive name "X:"; throws RVInvalidArgumentException for anything else.
    static std::string getPathFromMountPoint(const std::string& name);
};

}  // namespace rv::fs
