/*
 * Puts POSIX calls behind RVFile's tests and changes, and adds free functions for wildcards, moves
 * and checks of the folders between a root and an entry. An RVFile holds its place twice:
 * pathText, less one trailing "/", goes to the system calls, while pathValue supplies the folder
 * and name parts; the constructors and the assignment set both. The tests ask the file system
 * anew, so an answer can be outdated by the time a later call acts on it. Failures mostly come
 * back as false, 0 or an errno value rather than as exceptions. The checks of the way to an entry
 * share wayBelowError and differ in which of its errors they accept.
 */
#include "corelib/fs/RVFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/fs/RVDirectoryIterator.h"
#include "corelib/fs/internal/RVFdIO.h"

namespace rv::fs {

namespace {

constexpr mode_t kNewDirectoryMode = 0777;  // less the umask
constexpr mode_t kNewFileMode = 0666;       // less the umask

// Follows links, so a dangling link counts as missing here; entryExists and isLink look at the
// link itself.
bool statOf(const std::string& path, struct stat& out) { return ::stat(path.c_str(), &out) == 0; }

// Any kind of entry, a dangling link included: a name taken by a link is not free.
bool entryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Exactly one class of bits decides for owner and group, as in the kernel: an owner without the
// owner bit is refused even when the others have it. A file of ours with mode 0077 gives false.
bool permits(const std::string& path, mode_t ownerBit, mode_t groupBit, mode_t otherBit) {
    struct stat info {};
    if (!statOf(path, info))
        return false;
    if (info.st_uid == geteuid())
        return (info.st_mode & ownerBit) != 0;
    if (info.st_gid == getegid())
        return (info.st_mode & groupBit) != 0;
    if ((info.st_mode & otherBit) != 0)
        return true;
    return geteuid() == 0;
}

// A link to a directory is not a directory here, so removeTreeAt unlinks it instead of descending.
// Some file systems leave d_type at DT_UNKNOWN; only then is the extra fstatat paid for.
bool isDirectoryAt(int directoryFd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat info {};
    return ::fstatat(directoryFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Deletes the directory `name` of parentFd with everything in it, files before directories. The
// directory is opened without following links, so a link swapped in during the walk is not entered.
// Goes on after a failure so that as much as possible goes; true when the directory is gone.
bool removeTreeAt(int parentFd, const char* name) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // From here on the stream owns fd: closedir closes it too, so it must stay open until the last
    // unlinkat relative to it. If fdopendir fails, fd is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int unused = fd;
        static_cast<void>(internal::closeChecked(unused));  // read-only directory handle
        return false;
    }
    bool complete = true;
    // Collected now and deleted after the listing ends. Each level keeps its directory open while
    // it descends, so a tree ten levels deep holds ten descriptors at once.
    std::vector<std::string> subdirectories;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        if (isDirectoryAt(fd, *entry))
            subdirectories.push_back(entryName);
        else if (::unlinkat(fd, entry->d_name, 0) != 0)
            complete = false;  // links are unlinked themselves, never their targets
    }
    // The recursive call stands left of && so that it runs even when complete is already false;
    // the other way round, the first failure would spare all remaining subdirectories.
    for (const std::string& subdirectory : subdirectories)
        complete = removeTreeAt(fd, subdirectory.c_str()) && complete;
    ::closedir(dir);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && complete;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

RVFile::RVFile(const RVPath& path) {
    setPath(path.toString());
    pathValue = path;
}

RVFile::RVFile(const std::string& text) : RVFile(RVPath(text)) {}
RVFile::RVFile(const char* text) : RVFile(RVPath(text)) {}

RVFile& RVFile::operator=(const RVPath& path) {
    // An empty path throws here, before either member has changed, so a failed assignment leaves
    // the object as it was.
    setPath(path.toString());
    pathValue = path;
    return *this;
}

// Changes pathText only; pathValue is the caller's business. "/tmp/a/" becomes "/tmp/a" and "/"
// stays. The slash has to go because lstat on "link/" would look at the target instead of the
// link.
void RVFile::setPath(const std::string& text) {
    if (text.empty())
        throw RVInvalidArgumentException("Empty path for RVFile.", 0);
    pathText = text.size() > 1 && text.back() == '/' ? text.substr(0, text.size() - 1) : text;
}

// ---- tests -----------------------------------------------------------------------------------

bool RVFile::exists() const {
    struct stat info {};
    return statOf(pathText, info);
}

bool RVFile::isDirectory() const {
    struct stat info {};
    return statOf(pathText, info) && S_ISDIR(info.st_mode);
}

// Also true for a missing path, since that is no directory either; whoever needs an existing entry
// must ask exists() as well.
bool RVFile::isFile() const { return !isDirectory(); }

bool RVFile::directoryExists() const { return isDirectory(); }

bool RVFile::canRead() const { return permits(pathText, S_IRUSR, S_IRGRP, S_IROTH); }

bool RVFile::canWrite() const { return permits(pathText, S_IWUSR, S_IWGRP, S_IWOTH); }

// 0 stands for an empty file as well as for a failed stat.
uint64_t RVFile::getSize() const {
    struct stat info {};
    return statOf(pathText, info) ? static_cast<uint64_t>(info.st_size) : 0;
}

uint64_t RVFile::getUsableFreeSpace() const {
    struct statvfs info {};
    if (::statvfs(pathText.c_str(), &info) != 0)
        return 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Both are widened first so that the product does not overflow where
    // these types are 32 bits wide.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// The time is given in UTC, matching what setModifiedDate expects. Directories are refused in
// both.
bool RVFile::getModifiedDate(std::tm* out) const {
    struct stat info {};
    if (out == nullptr || !statOf(pathText, info) || S_ISDIR(info.st_mode))
        return false;
    return gmtime_r(&info.st_mtime, out) != nullptr;
}

// ---- changes ---------------------------------------------------------------------------------

bool RVFile::mkdir() {
    // False also means "already there", which is why mkdirs asks directoryExists first. Only the
    // last level is created, so the parent must exist.
    if (isDirectory())
        return false;
    return ::mkdir(pathText.c_str(), kNewDirectoryMode) == 0;
}

bool RVFile::mkdirs() {
    // Bounded by the depth: the iterator's end test compares texts, which a path built by join with
    // a literal ".." might never reach.
    RVPathIterator prefix = pathValue.begin();
    for (size_t step = 0; step <= pathValue.depth(); ++step, ++prefix) {
        RVFile directory(*prefix);
        // The first prefix that is no directory and cannot be made ends the walk; directories made
        // before it stay.
        if (!directory.directoryExists() && !directory.mkdir())
            return false;
    }
    return true;
}

bool RVFile::mkdirsIfNotExists() {
    // An entry of any kind at the folder's name ends this with true. Going through RVFile drops
    // the trailing "/", so that a link is seen as itself.
    if (entryExists(RVFile(pathValue.dirPath()).path()))
        return true;
    return mkdirs();
}

// Returns 0, or -1 with errno set. A directory goes only when empty, and a link to a directory is
// unlinked; a missing path falls through to unlink, which sets ENOENT.
int RVFile::rm() {
    struct stat info {};
    if (::lstat(pathText.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return ::rmdir(pathText.c_str());
    return ::unlink(pathText.c_str());
}

// Deletes a directory with everything in it, unlike rm. A file, a missing path or a dangling link
// gives false.
bool RVFile::rmdir() {
    if (!isDirectory())
        return false;
    if (pathText == "/") {
        RV_LOG_ERROR("Refusing to delete the root directory\n");
        return false;
    }
    // A link to a directory is an entry of its own: deleting it must not empty its target.
    if (isLink(pathText))
        return ::unlink(pathText.c_str()) == 0;
    // Success is judged by whether the name is gone, not by the walk's result: an entry that
    // another process deletes first makes the walk report a failure although the directory itself
    // may go.
    removeTreeAt(AT_FDCWD, pathText.c_str());
    return !entryExists(pathText);
}

bool RVFile::mkfile(RVFileAttributes, const std::string& content) {
    // O_EXCL makes an existing name fail, even a dangling link, so nothing is overwritten and the
    // cleanup below can only hit a file created here.
    int fd = ::open(pathText.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd < 0)
        return false;
    const bool written = internal::writeAll(fd, content.data(), content.size());
    // The close comes first in the condition so that the descriptor is released even after a
    // failed write. A failed close counts as a failed write, because some file systems report
    // write errors only then.
    if (internal::closeChecked(fd) && written)
        return true;
    // The file is ours (created exclusively above): a half-written one must not pass for the real one.
    if (::unlink(pathText.c_str()) != 0)
        RV_LOG_ERROR("Cannot remove incomplete file {0}\n", pathText);
    return false;
}

bool RVFile::setAttributes(int) { return true; }

bool RVFile::setModifiedDate(std::tm* when) const {
    struct stat info {};
    if (when == nullptr || !statOf(pathText, info) || S_ISDIR(info.st_mode))
        return false;
    // timegm normalizes the fields it is given, so it works on a copy and the caller's value stays
    // untouched. The result becomes both the access and the modification time.
    std::tm fields = *when;
    const time_t seconds = timegm(&fields);
    const utimbuf times{seconds, seconds};
    return ::utime(pathText.c_str(), &times) == 0;
}

// ---- free names ------------------------------------------------------------------------------

namespace {

// A UTF-8 character is at most four bytes: a cut never backs up further, so a name that is not
// UTF-8 is cut where it must be.
constexpr size_t kMaxUtf8ContinuationBytes = 3;

// The longest name the file system of `folder` holds, in bytes.
size_t nameLimitOf(const std::string& folder) {
    // pathconf gives -1 for an error and for "no limit" alike; both fall back to NAME_MAX.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : size_t{NAME_MAX};
}

// The first `bytes` bytes of `text`, less a character that would be cut in two.
std::string cutAtCharacter(const std::string& text, size_t bytes) {
    if (bytes >= text.size())
        return text;
    size_t cut = bytes;
    // text[cut] is the first byte to be dropped; while it is a continuation byte, the cut lies
    // inside a character. For "aé" (61 C3 A9) and 2 bytes, text[2] is A9, so cut moves to 1, where
    // C3 starts a character, and "a" is left.
    for (size_t back = 0; cut > 0 && back < kMaxUtf8ContinuationBytes &&
                          (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++back)
        --cut;
    return text.substr(0, cut);
}

// stem + tail + dotExtension in at most `limit` bytes: the stem is shortened on a character
// boundary; when not one character of it fits beside the extension, the extension is shortened
// with it as part of the stem.
std::string fittedName(const std::string& stem, const std::string& tail, const std::string& dotExtension,
                       size_t limit) {
    if (stem.size() + tail.size() + dotExtension.size() <= limit)
        return stem + tail + dotExtension;
    // With limit 10, stem "abcdefgh", tail " (1)" and ".txt", two bytes remain for the stem: "ab
    // (1).txt".
    if (tail.size() + dotExtension.size() < limit) {
        const std::string cut = cutAtCharacter(stem, limit - tail.size() - dotExtension.size());
        if (!cut.empty())
            return cut + tail + dotExtension;
    }
    // The tail is kept whole because its counter sets one candidate apart from the next. With
    // limit 10, stem "ab", tail " (1)" and ".longext", "ab.longext" is cut to six bytes, giving
    // "ab.lon (1)".
    return cutAtCharacter(stem + dotExtension, limit > tail.size() ? limit - tail.size() : 0) + tail;
}

}  // namespace

// A free name comes back unchanged, without the suffix. If "a.txt" is taken, suffix "_x" tries
// "a_x.txt", "a_x (1).txt", "a_x (2).txt" and so on. Nothing is reserved: another process can take
// the name before the caller uses it, so create it exclusively, as mkfile does.
RVPath RVFile::findNameWithSuffix(const std::string& suffix) const {
    if (!entryExists(pathText))
        return RVPath(pathText);
    const auto [name, extension] = pathValue.getFileNameExt();
    const std::string dotExtension = extension.empty() ? std::string() : "." + extension;
    const std::string folder = pathValue.dirPath().toString();
    const size_t limit = nameLimitOf(folder.empty() ? std::string(".") : folder);
    RVPath candidate(pathValue);
    RVFile probe(*this);
    for (uint64_t n = 0;; ++n) {
        const std::string counter = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
        candidate.setFileName(fittedName(name, suffix + counter, dotExtension, limit));
        // Only the probe's text moves on, and that is all entryExists needs. setPath also drops a
        // trailing "/".
        probe.setPath(candidate.toString());
        if (!entryExists(probe.path()))
            return RVPath(probe.path());
    }
}

// Nothing is renamed on disk; the result is a path beside the directory for the caller to use. For
// "d" and "_old" it tries "d_old", then "d_old (1)", "d_old (2)".
RVPath RVFile::renameDirWithSuffix(const std::string& suffix) const {
    if (!directoryExists())
        return RVPath(pathText);
    RVPath directory(pathValue);
    directory.makeDirectory();
    if (directory.depth() == 0)
        throw std::out_of_range("renameDirWithSuffix on the root");
    // pop takes the last folder off and returns it, so directory is the parent from here on and
    // each candidate is built afresh from it.
    const std::string base = directory.pop() + suffix;
    RVPath candidate(directory);
    candidate.pushDirectory(base);
    for (uint64_t n = 1; RVFile(candidate).directoryExists(); ++n) {
        candidate = directory;
        candidate.pushDirectory(base + " (" + std::to_string(n) + ")");
    }
    return RVPath(RVFile(candidate).path());
}

// ---- streams and lock ------------------------------------------------------------------------

bool RVFile::openReadStream(std::ifstream& stream) const {
    stream.open(pathText, std::ios::in | std::ios::binary);
    if (stream.is_open())
        stream.clear();
    else
        stream.setstate(std::ios::failbit);
    return stream.is_open();
}

bool RVFile::openWriteStream(std::ofstream& stream) const {
    // Existing content is lost as soon as the open succeeds, before anything is written.
    stream.open(pathText, std::ios::out | std::ios::trunc | std::ios::binary);
    if (stream.is_open())
        stream.clear();
    else
        stream.setstate(std::ios::failbit);
    return stream.is_open();
}

RVFileLock RVFile::getLock() const { return RVFileLock(*this); }

bool RVFileLockImpl::lock() { return false; }

bool RVFileLockImpl::unlock() {
    descriptor = -1;
    return true;
}

RVFileLock::RVFileLock(const RVFile& file) : impl(new RVFileLockImpl(file.path())) {}

bool RVFileLock::lock() {
    if (!impl)
        return false;
    locked = impl->lock();
    return locked;
}

// Without an impl nothing can be held, so unlock counts as done while lock reports failure.
// Otherwise locked stays set only when the impl did not release.
bool RVFileLock::unlock() {
    if (!impl)
        return true;
    const bool released = impl->unlock();
    locked = !released;
    return released;
}

// ---- file utilities --------------------------------------------------------------------------

bool isWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

namespace {

// Matches bytes from p and n to both ends, case-sensitively; "?" takes exactly one byte. A "*"
// tries each possible length, beginning with none: for "a*c" and "abc", the rest "c" fails against
// "bc" and then fits "c".
bool matchFrom(const std::string& pattern, size_t p, const std::string& name, size_t n) {
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            if (p + 1 == pattern.size())
                return true;
            // start may equal name.size(), so the rest of the pattern is also tried against an
            // empty remainder; "a**" needs that to match "a".
            for (size_t start = n; start <= name.size(); ++start)
                if (matchFrom(pattern, p + 1, name, start))
                    return true;
            return false;
        }
        if (n == name.size() || (pattern[p] != '?' && pattern[p] != name[n]))
            return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

}  // namespace

bool matchWildcard(const std::string& pattern, const std::string& name) { return matchFrom(pattern, 0, name, 0); }

bool rename(const RVPath& path, const std::string& newName) {
    // A "/" or ".." in the new name would move the entry out of its directory.
    if (path.isDirectoryPath() || !RVPath::isSafeName(newName))
        return false;
    RVPath renamed(path);
    renamed.setFileName(newName);
    return RVPath::move(path, renamed);
}

// Returns 0 when each folder from below root down to inside's own is a real directory, else the
// errno value of the first obstacle. For root "/r/" and inside "/r/a/b/f" it looks at "/r/a" and
// "/r/a/b"; neither the root, which may be a link, nor f is examined.
int wayBelowError(const RVPath& root, const RVPath& inside) {
    const std::vector<std::string>& rootFolders = root.getDirectories();
    const std::vector<std::string>& folders = inside.getDirectories();
    // The size test must come first, since std::equal reads as many folders as the root has. Names
    // are compared as text, with no look at the disk.
    if (folders.size() < rootFolders.size() || !std::equal(rootFolders.begin(), rootFolders.end(), folders.begin()))
        return EXDEV;
    std::string text = root.toString();
    if (text.empty() || text.back() != '/')
        text += '/';
    for (size_t i = rootFolders.size(); i < folders.size(); ++i) {
        text += folders[i];
        struct stat info {};
        if (::lstat(text.c_str(), &info) != 0)
            return errno;
        if (S_ISLNK(info.st_mode))
            return ELOOP;
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
        // Added only after the check: with a trailing "/", lstat would follow a link and ELOOP
        // would never be found.
        text += '/';
    }
    return 0;
}

// The strict form: a missing folder fails here but passes noLinkOnTheWay. A link or a place
// outside root fails both.
bool foldersBelowAreReal(const RVPath& root, const RVPath& inside) { return wayBelowError(root, inside) == 0; }

bool noLinkOnTheWay(const RVPath& root, const RVPath& inside) {
    const int error = wayBelowError(root, inside);
    // Nothing lies below a missing folder or a file: the rest of the way is missing.
    return error == 0 || error == ENOENT || error == ENOTDIR;
}

int cannotCreateBelow(const RVPath& root, const RVPath& inside) {
    const std::string rootText = RVFile(root).path();
    // The root is asked because the folders below it may not exist yet. With a name limit of 255,
    // a name of 255 bytes passes and one of 256 gives ENAMETOOLONG.
    const long nameLimit = ::pathconf(rootText.c_str(), _PC_NAME_MAX);
    const long pathLimit = ::pathconf(rootText.c_str(), _PC_PATH_MAX);
    const size_t maxName = nameLimit > 0 ? static_cast<size_t>(nameLimit) : size_t{NAME_MAX};
    const size_t maxPath = pathLimit > 0 ? static_cast<size_t>(pathLimit) : size_t{PATH_MAX};
    const std::vector<std::string>& folders = inside.getDirectories();
    // std::min keeps the start in range when inside has fewer folders than root; wayBelowError
    // then answers EXDEV.
    for (size_t i = std::min(root.getDirectories().size(), folders.size()); i < folders.size(); ++i)
        if (folders[i].size() > maxName)
            return ENAMETOOLONG;
    // The limit counts the terminating zero.
    if (inside.getFileName().size() > maxName || inside.toString().size() >= maxPath)
        return ENAMETOOLONG;
    const int error = wayBelowError(root, inside);
    // Missing folders are no obstacle to creating something, so they count as 0, and so does
    // ENOTDIR; a link on the way or a place outside root is still reported.
    return error == ENOENT || error == ENOTDIR ? 0 : error;
}

std::string wayErrorText(int error) {
    switch (error) {
        case ELOOP:
            return "a folder on its way is a symbolic link";
        case ENOENT:
            return "a folder on its way is gone";
        case ENOTDIR:
            return "a folder on its way is a file";
        case EXDEV:
            return "it lies outside its folder";
        default:
            // Takes the codes that have no wording of their own, such as ENAMETOOLONG from
            // cannotCreateBelow or EACCES from lstat.
            return std::strerror(error);
    }
}

bool moveNoReplace(const RVPath& from, const RVPath& to) {
    if (to.isDirectoryPath() || to.getFileName().empty()) {
        // No system call has run yet, so errno is set by hand for callers that read it after a
        // false.
        errno = EINVAL;
        return false;
    }
    std::string sourceText = from.toString();  // a folder's text ends in "/"
    while (sourceText.size() > 1 && sourceText.back() == '/')
        sourceText.pop_back();
    return internal::renameNoReplaceChecked(sourceText, to.toString());
}

bool syncFolderOf(const RVPath& path) { return internal::syncParentDirectory(path.toString()); }

bool move(const RVPath& from, const RVPath& to) {
    if (from.isDirectoryPath()) {
        if (!to.isDirectoryPath())
            return false;
        return RVPath::move(RVPath(from.toString()), RVPath(to.toString()));
    }
    if (to.isDirectoryPath() && isWildcard(from.getFileName())) {
        // Stays true when nothing matches, so true does not prove that an entry was moved.
        bool allMoved = true;
        for (RVDirectoryIterator it(from.dirPath()), end; it != end; ++it) {
            const std::string& name = it.path().getFileName();
            if (!matchWildcard(from.getFileName(), name))
                continue;
            RVPath destination(to);
            destination.setFileName(name);
            // The move stands left of && so that one failure does not keep the remaining matches
            // from being moved.
            allMoved = RVPath::move(it.path(), destination) && allMoved;
        }
        return allMoved;
    }
    RVPath destination(to);
    if (destination.isDirectoryPath())
        destination.setFileName(from.getFileName());
    return RVPath::move(RVPath(from.toString()), RVPath(destination.toString()));
}

}  // namespace rv::fs
