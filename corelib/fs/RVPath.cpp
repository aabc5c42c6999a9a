/*
 * Splits path text into a node, a drive, a list of directories and a file name, edits those parts
 * and builds text from them again. An empty file name marks a directory path, which is why "/a"
 * and "/a/" differ until makeDirectory() is called. Parsing sends each directory through
 * pushDirectory(), which resolves "." and ".." by name alone; the join functions append
 * directories as they stand. Work on the disk and the lookup of standard directories go as unix
 * text to RVPathImpl, which makes the system calls and mostly reports failure as false or an empty
 * string.
 */
#include "corelib/fs/RVPath.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVAtomicFileWriter.h"
#include "corelib/fs/internal/RVFdIO.h"

namespace rv::fs {

namespace {

constexpr size_t kCwdBufferSize = 4096;          // bytes, the longest working directory we report
constexpr size_t kImageBufferSize = 4095;        // bytes, the longest executable path we report
constexpr size_t kPasswdBufferSize = 16 * 1024;  // bytes, getpwuid_r's scratch space
constexpr size_t kCopyBufferSize = 1024 * 1024;  // bytes per read of a file copy
constexpr mode_t kCopiedModeBits = 0777;         // a copy never carries the source's set-id bits
// The largest value, so that the iterator's first ++ wraps round to 0, the index of the first
// directory.
constexpr uint64_t kBeforeFirst = std::numeric_limits<uint64_t>::max();

const char kParent[] = "..";

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty text stays empty: a failed lookup must not turn into "/", the root.
std::string withTrailingSlash(std::string text) {
    if (!text.empty() && text.back() != '/')
        text.push_back('/');
    return text;
}

// Percent-encodes every byte but letters, digits and "-_.~", as URLs need it.
std::string percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would shift to a negative
        // index into kHex. As unsigned it gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0f]);
        }
    }
    return encoded;
}

// Empty when the user has no entry: getpwuid_r then returns 0 but leaves found null. pw_dir points
// into buffer, so it is copied into the returned string before the buffer goes away.
std::string homeFromPasswordDatabase(uid_t uid) {
    std::string buffer(kPasswdBufferSize, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::string();
    return found->pw_dir;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

RVPath::RVPath(const std::string& text) { parseUnixPath(text); }
RVPath::RVPath(const char* text) { parseUnixPath(text ? std::string(text) : std::string()); }

RVPath& RVPath::assign(const std::string& text) {
    parseUnixPath(text);
    return *this;
}

RVPath& RVPath::assign(const RVPath& other) {
    if (this != &other)
        *this = other;
    return *this;
}

void RVPath::swap(RVPath& other) noexcept {
    node.swap(other.node);
    drive.swap(other.drive);
    fileName.swap(other.fileName);
    directories.swap(other.directories);
    std::swap(absolute, other.absolute);
}

void RVPath::clear() {
    node.clear();
    drive.clear();
    fileName.clear();
    directories.clear();
    absolute = false;
}

// Splits at both kinds of slash. What follows the last separator becomes the file name, so text
// that ends in a separator gives a directory path.
void RVPath::parsePieces(const std::string& text, size_t start) {
    size_t pieceStart = start;
    for (size_t i = start; i < text.size(); ++i) {
        if (!isSeparator(text[i]))
            continue;
        pushDirectory(text.substr(pieceStart, i - pieceStart));
        pieceStart = i + 1;
    }
    fileName = pieceStart < text.size() ? text.substr(pieceStart) : std::string();
}

// "/a//b/../c" becomes /a/c: the empty piece is dropped and ".." takes b away again. The last
// piece is stored unresolved, so "/a/.." has the directory a and the file name ".." until
// makeDirectory() resolves it.
void RVPath::parseUnixPath(const std::string& text) {
    clear();
    size_t start = 0;
    if (!text.empty() && text[0] == '/') {
        absolute = true;
        start = 1;
    }
    // Only "/" separates here: a backslash is an ordinary character of a unix name.
    size_t pieceStart = start;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] != '/')
            continue;
        pushDirectory(text.substr(pieceStart, i - pieceStart));
        pieceStart = i + 1;
    }
    fileName = pieceStart < text.size() ? text.substr(pieceStart) : std::string();
}

// Accepts "\\node\...", "\...", "C:\..." and relative text. "C:" and "C:x" throw, since a drive
// letter needs a separator after it. The old parts are already cleared when it throws.
void RVPath::parseWindowsPath(const std::string& text) {
    clear();
    if (text.empty())
        return;
    size_t start = 0;
    if (isSeparator(text[0])) {
        absolute = true;
        if (text.size() > 1 && isSeparator(text[1])) {
            size_t end = 2;
            while (end < text.size() && !isSeparator(text[end]))
                ++end;
            // For "\\srv\share\f" end stops at 5, so the node is "srv" and the pieces start at 6
            // with "share".
            node = text.substr(2, end - 2);
            start = end < text.size() ? end + 1 : end;
        } else if (text.size() > 2 && text[2] == ':') {
            throw RVException(text, 0);
        } else {
            start = 1;
        }
    } else if (text.size() > 1 && text[1] == ':') {
        if (!isAsciiLetter(text[0]) || text.size() < 3 || !isSeparator(text[2]))
            throw RVException(text, 0);
        drive = text.substr(0, 1);
        absolute = true;
        start = 3;
    }
    parsePieces(text, start);
    // In "\\srv\share" the last piece was parsed as a file name; right below a node it is taken as
    // a directory.
    if (!node.empty() && directories.empty() && !fileName.empty())
        makeDirectory();
}

// Expands "~" and "~/..." only; "~name" stays an ordinary relative path.
RVPath RVPath::fromUserInput(const std::string& text) {
    if (text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '/'))
        return RVPath(text);
    RVPath result = home();
    // Keeps the result absolute even when home() comes back empty.
    result.absolute = true;
    // Parsed as a relative path, so a leading ".." survives and then climbs from the home
    // directory: with /home/u, "~/../x/f" gives /home/x/f.
    const RVPath rest(text.size() > 2 ? text.substr(2) : std::string());
    for (const std::string& name : rest.directories)
        result.pushDirectory(name);
    result.fileName = rest.fileName;
    return result;
}

// ---- reading ---------------------------------------------------------------------------------

std::string RVPath::toString(Style style) const {
    return style == STYLE_WINDOWS ? buildWindowsPath() : buildUnixPath();
}

// A drive C is written as "/C:/". The node is not written, so two paths that differ only in their
// node give the same text here.
std::string RVPath::buildUnixPath() const {
    std::string text;
    if (!drive.empty())
        text = "/" + drive + ":/";
    else if (absolute)
        text = "/";
    for (const std::string& directory : directories) {
        text += directory;
        text += '/';
    }
    return text + fileName;
}

std::string RVPath::buildWindowsPath() const {
    std::string text;
    if (!node.empty())
        text = "\\\\" + node + "\\";
    else if (!drive.empty())
        text = drive + ":\\";
    else if (absolute)
        text = "\\";
    for (const std::string& directory : directories) {
        text += directory;
        text += '\\';
    }
    return text + fileName;
}

// The absolute flag is not looked at, so the root "/" counts as empty too.
bool RVPath::isEmpty() const {
    return directories.empty() && fileName.empty() && node.empty() && drive.empty();
}

RVPath RVPath::dirPath() const {
    RVPath copy(*this);
    copy.fileName.clear();
    return copy;
}

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz", ".profile" gives "" and "profile".
// "name" and "name." both give "name" with an empty extension.
std::pair<std::string, std::string> RVPath::getFileNameExt() const {
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos)
        return {fileName, std::string()};
    return {fileName.substr(0, dot), fileName.substr(dot + 1)};
}

const std::string& RVPath::at(int n) const {
    if (n < 0 || static_cast<size_t>(n) >= directories.size())
        throw std::out_of_range("RVPath::at");
    return directories[static_cast<size_t>(n)];
}

// True when this path's directories begin the other's, that is, when other lies at or below this
// one: /a/ asked about /a/b/ is true, the reverse false. File names and the absolute flag do not
// count.
bool RVPath::isSubDirectory(const RVPath& other) const {
    if (node != other.node || drive != other.drive || directories.size() > other.directories.size())
        return false;
    for (size_t i = 0; i < directories.size(); ++i)
        if (directories[i] != other.directories[i])
            return false;
    return true;
}

// Compares text while climbing from other: "/a/b/c" is tried as "/a/b/c", "/a/b/", "/a/" and "/".
// A path is thus its own ancestor, and this path needs its trailing slash to match as a directory:
// "/a" does not match.
bool RVPath::isAncestorOf(const RVPath& other) const {
    const std::string text = buildUnixPath();
    RVPath climbing(other);
    // The file name goes first (so "/x" reaches "/"), then one directory at a time. A relative path
    // ending in ".." only grows when climbed: stop there with the plain comparison.
    while (!climbing.fileName.empty() ||
           (!climbing.directories.empty() && climbing.directories.back() != kParent)) {
        if (climbing.buildUnixPath() == text)
            return true;
        climbing.makeParent();
    }
    return climbing.buildUnixPath() == text;
}

bool RVPath::onSameDevice(const RVPath& other) const {
    return RVPathImpl::sameDevice(buildUnixPath(), other.buildUnixPath());
}

// The first stop is the root itself, then one more directory at each step: /a/b/c.txt gives /, /a/
// and /a/b/. The file name is not visited.
RVPathIterator RVPath::begin() const {
    RVPath start(*this);
    start.moveToRoot();
    return RVPathIterator(*this, start, kBeforeFirst);
}

RVPathIterator RVPath::end() const { return RVPathIterator(*this, dirPath(), directories.size()); }

// With asDirectories "/a" equals "/a/". Only the parsed text counts; the disk is not asked, so two
// links to one folder differ.
bool RVPath::comparePaths(const std::string& a, const std::string& b, bool asDirectories) {
    RVPath first(a);
    RVPath second(b);
    if (asDirectories) {
        first.makeDirectory();
        second.makeDirectory();
    }
    return first.buildUnixPath() == second.buildUnixPath();
}

// ---- changing --------------------------------------------------------------------------------

RVPath& RVPath::setDrive(const std::string& name) {
    drive = name;
    // Clearing the drive leaves the absolute flag as it was: "C:\x" becomes "\x", not "x".
    if (!drive.empty())
        absolute = true;
    return *this;
}

// The name is not parsed: a "/" in it stays inside the file name until the built text is parsed
// again.
RVPath& RVPath::setFileName(const std::string& name) {
    fileName = name;
    return *this;
}

// ".." removes the directory before it, is dropped at an absolute root and is kept at the start of
// a relative path, so "../../a/" keeps both. This goes by names alone: a symbolic link before ".."
// is not followed. The name is not split at "/".
RVPath& RVPath::pushDirectory(const std::string& name) {
    if (name.empty() || name == ".")
        return *this;
    if (name == kParent) {
        if (!directories.empty() && directories.back() != kParent)
            directories.pop_back();
        else if (!absolute)
            directories.push_back(name);
        return *this;
    }
    directories.push_back(name);
    return *this;
}

// Going through pushDirectory() resolves a file name of "..": "/a/b/.." becomes /a/. Without a
// file name nothing changes.
RVPath& RVPath::makeDirectory() {
    pushDirectory(fileName);
    fileName.clear();
    return *this;
}

// Drops the file name first, then a directory: "/a/b" goes to "/a/", then "/", and stays there. A
// relative "a/" goes to the empty path, then "../", then "../../".
RVPath& RVPath::makeParent() {
    if (!fileName.empty()) {
        fileName.clear();
    } else if (directories.empty()) {
        if (!absolute)
            directories.push_back(kParent);
    } else if (directories.back() != kParent) {
        directories.pop_back();
    } else {
        directories.push_back(kParent);
    }
    return *this;
}

// Stops at the empty path, where makeParent() would start adding ".." to a relative one.
RVPath& RVPath::makeParentInside() {
    if (fileName.empty() && directories.empty())
        return *this;
    return makeParent();
}

// Removes the first directory, not the last, and makes the rest relative: "/a/b/c" becomes "b/c".
// A path without directories is left as it is, absolute or not.
RVPath& RVPath::removeDir() {
    if (directories.empty())
        return *this;
    directories.erase(directories.begin());
    absolute = false;
    return *this;
}

// Keeps the first directory and the file name: "/a/b/c.txt" becomes "/a/c.txt".
RVPath& RVPath::removeSubDirs() {
    if (directories.size() > 1)
        directories.resize(1);
    return *this;
}

RVPath& RVPath::moveToRoot() {
    fileName.clear();
    directories.clear();
    return *this;
}

// Takes off the file name, else the last directory, and returns it. Unlike makeParent() it removes
// a ".." like any other name; an empty result means nothing was left.
std::string RVPath::pop() {
    std::string last;
    if (!fileName.empty()) {
        last.swap(fileName);
    } else if (!directories.empty()) {
        last = std::move(directories.back());
        directories.pop_back();
    }
    return last;
}

// Encodes each part by itself, so the separators stay. Not to be applied twice: the "%" of the
// first pass would become "%25".
RVPath& RVPath::urlencode() {
    for (std::string& directory : directories)
        directory = percentEncode(directory);
    fileName = percentEncode(fileName);
    return *this;
}

RVPath& RVPath::relative(const RVPath& base) {
    // The path comes back unchanged, still absolute if it was, when the drives differ, when either
    // side has no directories or when not even the first directory is shared.
    if (drive != base.drive || directories.empty() || base.directories.empty())
        return *this;
    size_t shared = 0;
    while (shared < directories.size() && shared < base.directories.size() &&
           directories[shared] == base.directories[shared])
        ++shared;
    if (shared == 0)
        return *this;
    drive.clear();
    absolute = false;
    // One ".." for each directory of base that is not shared: /a/b/c.txt against /a/d/e/ shares a,
    // so the result is ../../b/c.txt. A file name in base does not count.
    std::vector<std::string> rest(base.directories.size() - shared, kParent);
    rest.insert(rest.end(), directories.begin() + static_cast<std::ptrdiff_t>(shared), directories.end());
    directories.swap(rest);
    return *this;
}

// ---- joining ---------------------------------------------------------------------------------

RVPath RVPath::join(const RVPath& a, const RVPath& b) {
    if (!a.fileName.empty())
        throw RVException("First path have to be directory!", 0);
    RVPath result(a);
    // Appended without pushDirectory(), so a leading ".." in b stays in the result: /a/ and ../b
    // give /a/../b. That b is absolute is ignored.
    result.directories.insert(result.directories.end(), b.directories.begin(), b.directories.end());
    result.fileName = b.fileName;
    return result;
}

RVPath RVPath::join(std::initializer_list<RVPath> paths) {
    if (paths.size() == 0)
        return RVPath();
    auto it = paths.begin();
    RVPath result(*it);
    for (++it; it != paths.end(); ++it) {
        // Turns the file name so far into a directory, so "/a", "b" and "c.txt" give /a/b/c.txt
        // without trailing slashes.
        result.makeDirectory();
        result.directories.insert(result.directories.end(), it->directories.begin(), it->directories.end());
        result.fileName = it->fileName;
    }
    return result;
}

// A NUL is refused because system calls take C strings and would see the name cut off there. A
// backslash is allowed, as an ordinary character of a unix name.
bool RVPath::isSafeName(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != kParent && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Each piece must pass isSafeName(), so "a//b", "a/../b" and "./a" are refused, not tidied up.
bool RVPath::isRelativeInside(std::string_view relative) noexcept {
    if (relative.empty() || relative.front() == '/')
        return false;
    for (;;) {
        const size_t slash = relative.find('/');
        if (!isSafeName(relative.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        relative.remove_prefix(slash + 1);
        if (relative.empty())
            return true;  // a trailing "/": a directory path
    }
}

// out is written on success only and may be the same object as root, since the work is done on a
// copy. Names alone are checked here; whether a folder on the way is a symbolic link is for
// foldersBelowAreReal() to find out.
bool RVPath::tryJoinInside(const RVPath& root, std::string_view relative, RVPath& out) {
    if (!root.absolute || !root.fileName.empty() || !isRelativeInside(relative))
        return false;
    RVPath result(root);
    for (size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/')) {
        // Needs no pushDirectory(): the check above has ruled out empty names, "." and "..".
        result.directories.emplace_back(relative.substr(0, slash));
        relative.remove_prefix(slash + 1);
    }
    result.fileName = std::string(relative);
    out = std::move(result);
    return true;
}

RVPath RVPath::joinInside(const RVPath& root, std::string_view relative) {
    RVPath result;
    if (!tryJoinInside(root, relative, result))
        throw RVInvalidArgumentException(
            RVString::format("Path {0} is not a name below {1}", std::string(relative), root.toString()), 0);
    return result;
}

// ---- disk operations by path -----------------------------------------------------------------

bool RVPath::move(const RVPath& from, const RVPath& to) {
    // A file moved to a directory path keeps its name: /a/f.txt to /b/ goes to /b/f.txt. A
    // directory does not go inside the target, which is its new path, and is refused when the
    // target has a file name.
    RVPath destination(to);
    if (from.fileName.empty()) {
        if (!to.fileName.empty())
            return false;
    } else if (to.fileName.empty()) {
        destination.fileName = from.fileName;
    }
    return RVPathImpl::move(from.buildUnixPath(), destination.buildUnixPath());
}

// Unlike move(), this does not complete a directory target with the source's file name.
bool RVPath::copy(const RVPath& from, const RVPath& to) {
    return RVPathImpl::copy(from.buildUnixPath(), to.buildUnixPath());
}

// ---- standard directories --------------------------------------------------------------------

RVPath RVPath::cwd() { return RVPath(RVPathImpl::cwd()).makeDirectory(); }
RVPath RVPath::temp() { return RVPath(RVPathImpl::temp()).makeDirectory(); }
RVPath RVPath::home() { return RVPath(RVPathImpl::home()).makeDirectory(); }
RVPath RVPath::appData() { return RVPath(RVPathImpl::appData()).makeDirectory(); }
RVPath RVPath::appDataLocal() { return RVPath(RVPathImpl::appDataLocal()).makeDirectory(); }
// Clearing the file name drops the executable's own name and leaves its folder.
RVPath RVPath::image() { return RVPath(RVPathImpl::image()).setFileName(std::string()).makeDirectory(); }
RVPath RVPath::imageFile() { return RVPath(RVPathImpl::image()); }
RVPath RVPath::resourceDir() {
    // For an executable /opt/app/run this gives /opt/app/resources/. If its path cannot be found,
    // the result is the relative "resources/".
    return RVPath(RVPathImpl::resourceDir()).setFileName(std::string()).pushDirectory("resources");
}

void RVPath::createMountPoint(const std::string&, const std::string&, bool) {}
void RVPath::deleteMountPoint(const std::string&, const std::string&) {}
std::vector<std::string> RVPath::getUsedMountPoints() { return {}; }
std::vector<std::string> RVPath::getUnusedMountPoints() { return {}; }

// ---- iterator --------------------------------------------------------------------------------

RVPathIterator::RVPathIterator() : index(kBeforeFirst) {}

RVPathIterator::RVPathIterator(RVPath iterated, RVPath start, uint64_t position)
    : path(std::move(iterated)), current(std::move(start)), index(position) {}

// The last step raises index to depth() without pushing, so current keeps the full directory and
// equals that of end().
RVPathIterator& RVPathIterator::operator++() {
    ++index;
    if (index < path.depth())
        current.pushDirectory(path.getDirectories()[index]);
    return *this;
}

bool RVPathIterator::operator==(const RVPathIterator& other) const {
    return index == other.index && path == other.path && current == other.current;
}

// ---- platform layer --------------------------------------------------------------------------

std::string RVPathImpl::cwd() {
    char buffer[kCwdBufferSize];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return std::string();
    return withTrailingSlash(buffer);
}

std::string RVPathImpl::temp() {
    const char* value = std::getenv("TMPDIR");
    return value ? withTrailingSlash(value) : std::string("/tmp/");
}

// HOME wins over the password database, where the effective user is asked before the real one.
// Empty when none of them gives a directory.
std::string RVPathImpl::home() {
    if (const char* value = std::getenv("HOME"))
        return withTrailingSlash(value);
    std::string text = homeFromPasswordDatabase(geteuid());
    if (text.empty())
        text = homeFromPasswordDatabase(getuid());
    return withTrailingSlash(text);
}

std::string RVPathImpl::appData() { return home(); }

std::string RVPathImpl::appDataLocal() {
    if (const char* value = std::getenv("XDG_CONFIG_HOME"))
        return withTrailingSlash(value);
    return withTrailingSlash(home() + ".config");
}

std::string RVPathImpl::image() {
    char buffer[kImageBufferSize];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may hold a cut path: report nothing rather than a wrong directory.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::string();
    // readlink writes no terminating zero, so the length has to be passed.
    return std::string(buffer, static_cast<size_t>(length));
}

// Returns the executable's file path, not a folder; RVPath::resourceDir() replaces the file name.
std::string RVPathImpl::resourceDir() { return image(); }

bool RVPathImpl::move(const std::string& from, const std::string& to) { return internal::renameChecked(from, to); }

// True only when the commit succeeds; a read or write that fails returns earlier, with the writer
// uncommitted.
bool RVPathImpl::copy(const std::string& from, const std::string& to) {
    // A FIFO or device in the sync folder is refused without waiting for a writer.
    struct stat sourceStat {};
    int source = internal::openRegularForReading(from, &sourceStat);
    if (source < 0)
        return false;
    // Closes the source on every return from here on.
    struct SourceCloser {
        int& fd;
        ~SourceCloser() { static_cast<void>(internal::closeChecked(fd)); }  // read-only: nothing to lose
    } closer{source};

    // stat follows links, so device and inode also match when the target is a symbolic or hard
    // link to the source. A target that does not exist yet passes.
    struct stat targetStat {};
    // Writing a file onto itself would replace it by whatever was read before the rename.
    if (::stat(to.c_str(), &targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino)
        return false;

    // Modes as cp gives them: a replaced file keeps its own, a new one gets the source's less the umask.
    RVAtomicFileWriter writer{RVPath(to), sourceStat.st_mode & kCopiedModeBits, RVAtomicFileWriter::ExistingMode::Keep};
    if (!writer.isOpen())
        return false;
    std::string buffer(kCopyBufferSize, '\0');
    for (;;) {
        const ssize_t got = internal::readUpTo(source, buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!writer.write(buffer.data(), static_cast<size_t>(got)))
            return false;
    }
    return writer.commit();
}

// Also false when either path cannot be examined, for instance because it does not exist.
bool RVPathImpl::sameDevice(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// A well-formed name such as "C:" gives an empty string, as there are no mount points here; other
// text throws.
std::string RVPathImpl::getPathFromMountPoint(const std::string& name) {
    if (name.size() == 2 && isAsciiLetter(name[0]) && name[1] == ':')
        return std::string();
    throw RVInvalidArgumentException(name + " must be in the form 'X:', where X is from the range [azAZ]", 0);
}

}  // namespace rv::fs
