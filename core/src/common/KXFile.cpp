#include "core/src/common/KXFile.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/crypto/RVDigest.h"
#include "corelib/fs/RVInputFilesStream.h"

namespace kx {

namespace {

using rv::fs::RVPath;

constexpr char kTimeFormat[] = "%Y-%m-%d %H:%M:%S";
constexpr char kAccountRoot[] = "account-root";
constexpr char kFileCollection[] = "filecollection";
constexpr int kHashBufferSize = 1048576;  // bytes read per digest step
constexpr std::size_t kSha256HexDigits = 64;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A relative text names something strictly inside its root when every component is a safe name;
// "" is the root itself.
bool staysInside(const std::string& relative) { return relative.empty() || RVPath::isRelativeInside(relative); }

constexpr std::size_t kUsualTimeLength = 19;  // "2019-03-05 10:20:30"
constexpr int kTmYearBase = 1900;

// kTimeFormat for a time whose every field is in its calendar range and whose year has four
// digits, written digit by digit as strftime writes it; false for any other time, which strftime
// then writes. A listing formats one time per file.
bool formatUsualTime(const std::tm& when, char* text) {
    const auto inRange = [](int value, int low, int high) { return value >= low && value <= high; };
    if (!inRange(when.tm_year, 1000 - kTmYearBase, 9999 - kTmYearBase) || !inRange(when.tm_mon, 0, 11) ||
        !inRange(when.tm_mday, 1, 31) || !inRange(when.tm_hour, 0, 23) || !inRange(when.tm_min, 0, 59) ||
        !inRange(when.tm_sec, 0, 60))
        return false;
    const auto put = [&text](std::size_t at, int value, std::size_t digits) {
        for (std::size_t i = digits; i > 0; --i, value /= 10)
            text[at + i - 1] = static_cast<char>('0' + value % 10);
    };
    put(0, when.tm_year + kTmYearBase, 4);
    text[4] = '-';
    put(5, when.tm_mon + 1, 2);
    text[7] = '-';
    put(8, when.tm_mday, 2);
    text[10] = ' ';
    put(11, when.tm_hour, 2);
    text[13] = ':';
    put(14, when.tm_min, 2);
    text[16] = ':';
    put(17, when.tm_sec, 2);
    return true;
}

// The digest takes over the stream's one reference.
KXHash hashOf(rv::RVInputFilesStream* stream) {
    const std::string digest = rv::crypto::sha256(stream, kHashBufferSize);
    if (digest.empty())
        throw rv::crypto::RVInvalidHashException(0);
    return KXHash(digest, 0);
}

}  // namespace

KXFile::KXFile(const RVPath& relativePath) : isDirectory(relativePath.isDirectoryPath()), storeState(STORE_LOCAL) {
    if (relativePath.isAbsolute())
        return;
    path = relativePath.toString();
    if (!staysInside(path)) {
        path.clear();
        return;
    }
    pathReverse = generateLookupKey(*this);
}

KXFile::KXFile(const rv::fs::RVFile& file, const std::string& root)
    : isDirectory(file.isDirectory()), storeState(STORE_LOCAL) {
    setPath(file.rvpath(), RVPath(root));
    std::tm when{};
    if (file.getModifiedDate(&when))
        setModified(&when);
}

KXFile::KXFile(const KXWebdavResource& resource, const std::string& root)
    : KXFile(fromResource(resource, RVPath(root))) {}

KXFile KXFile::fromResource(const KXWebdavResource& resource, const RVPath& root) {
    KXFile record;
    record.size = resource.size;
    record.etag = KXHash(resource.etag);
    record.isDirectory = !resource.resourceType.empty();
    record.collectionOwner = resource.collectionOwner;
    record.collectionId = resource.collectionId;
    record.shareLink = resource.publicUrl;
    record.displayName = resource.displayName;
    record.resourceType = resource.resourceType;
    record.isAccountRoot = contains(resource.resourceType, kAccountRoot);
    record.isFileCollection = contains(resource.resourceType, kFileCollection);
    record.storeState = STORE_REMOTE;
    record.contentHash = serverContentHash(resource.fileHash);
    record.setPath(RVPath(resource.path), root);
    std::tm when{};
    if (resource.getLastModified(&when))
        record.setModified(&when);
    return record;
}

KXHash KXFile::serverContentHash(const std::string& text) {
    if (text.size() != kSha256HexDigits)
        return KXHash();
    std::string lower;
    lower.reserve(text.size());
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return KXHash();
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return KXHash(lower, 0);
}

bool KXFile::isContentHash(const KXHash& hash) {
    return hash.version == 0 && hash.value.size() == kSha256HexDigits &&
           std::all_of(hash.value.begin(), hash.value.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool KXFile::hasSameContent(const KXFile& other) const {
    return contentHash == other.contentHash && etag == other.etag;
}

std::string KXFile::generateLookupKey(const KXFile& record) {
    return std::string(record.path.rbegin(), record.path.rend());
}

std::string KXFile::stateToString(State state) {
    switch (state) {
    case ON_LOCAL:
        return "ON_LOCAL";
    case ON_REMOTE:
        return "ON_REMOTE";
    case ON_MODIFIED:
        return "ON_MODIFIED";
    case ON_DELETED:
        return "ON_DELETED";
    case ON_UNKNOWN:
        break;
    }
    return "ON_UNKNOWN";
}

void KXFile::clearPath() {
    path.clear();
    pathReverse.clear();
    absolutePath.clear();
}

void KXFile::setPath(const RVPath& absolute, const RVPath& root) {
    RVPath full(absolute);
    if (isDirectory) {
        full.makeDirectory();
    } else if (full.isDirectoryPath() && !full.getDirectories().empty() && full.getDirectories().back() != "..") {
        // A server may list a file under an href ending in "/". Kept as "s/", the file record would
        // be its own parent directory; the name is the last part either way.
        const std::string name = full.getDirectories().back();
        full.makeParent();
        full.setFileName(name);
    }
    RVPath relative(full);
    relative.relative(root);
    const std::string relativeText = relative.toString();
    // A server entry outside the account root, or a ".." from a journal row, must never map to a
    // place outside the sync folder.
    if (relative.isAbsolute() || !staysInside(relativeText)) {
        clearPath();
        return;
    }
    path = relativeText;
    absolutePath = full.toString();
    pathReverse = generateLookupKey(*this);
}

void KXFile::setListedPath(std::string relative, std::string absolute) {
    path = std::move(relative);
    absolutePath = std::move(absolute);
    pathReverse = generateLookupKey(*this);
}

KXFile KXFile::getPath(const RVPath& root, const RVPath& base) const {
    KXFile copy(*this);
    if (path.empty()) {
        copy.setPath(base, root);
        return copy;
    }
    RVPath joined;
    if (!RVPath::tryJoinInside(base, path, joined)) {
        copy.clearPath();
        return copy;
    }
    copy.setPath(joined, root);
    return copy;
}

std::string KXFile::getParentDir() const {
    RVPath parent(path);
    // A path ending in "/" on a record that says file (a stored row) climbs like a directory's, so
    // no record is ever its own parent.
    const bool climb = isDirectory || parent.isDirectoryPath();
    parent.setFileName(std::string());
    if (climb)
        parent.makeParentInside();  // the top level's parent is "", never "../"
    return parent.toString();
}

bool KXFile::isSystemDir() const { return contains(resourceType, kAccountRoot); }

KXHash KXFile::computeLocalHash() const {
    if (isDirectory)
        return KXHash();
    if (absolutePath.empty())
        throw rv::crypto::RVInvalidHashException(0);
    return hashOf(new rv::RVInputFilesStream(rv::fs::RVFile(absolutePath), true));
}

KXHash KXFile::computeLocalHash(const rv::fs::RVPath& root) const {
    if (isDirectory)
        return KXHash();
    if (absolutePath.empty())
        throw rv::crypto::RVInvalidHashException(0);
    return hashOf(new rv::RVInputFilesStream(root, rv::fs::RVPath(absolutePath), true));
}

std::tm KXFile::getModified() const {
    std::tm when{};
    std::istringstream in(modified);
    in.imbue(std::locale::classic());
    in >> std::get_time(&when, kTimeFormat);
    return when;
}

void KXFile::setModified(const std::tm* when) {
    if (when == nullptr)
        return;
    // Digits and separators only, alike in every locale: a listing formats one per file, and a
    // stream with its locale costs more than the rest of the file's record.
    char text[64];
    if (formatUsualTime(*when, text)) {
        modified.assign(text, kUsualTimeLength);
        return;
    }
    const std::size_t length = std::strftime(text, sizeof text, kTimeFormat, when);
    if (length != 0) {
        modified.assign(text, length);
        return;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(when, kTimeFormat);
    modified = out.str();
}

KXFile::Modifier KXFile::state(StoreState storeState) {
    return [storeState](KXFile& record) { record.storeState = storeState; };
}

KXFile::Modifier KXFile::state(StoreState storeState, const std::string& hashText) {
    return [storeState, hashText](KXFile& record) {
        record.storeState = storeState;
        record.contentHash.updateHash(hashText);
    };
}

KXFile::Modifier KXFile::state(StoreState storeState, const KXHash& contentHash, const KXHash& etag,
                               std::string modified) {
    return [storeState, contentHash, etag, modified = std::move(modified)](KXFile& record) {
        record.storeState = storeState;
        record.contentHash.updateHash(contentHash);
        record.etag.updateHash(etag);
        record.modified = modified;
    };
}

KXFile::Modifier KXFile::state(StoreState storeState, const std::string& hashText, const KXHash& etag,
                               const std::string& modified) {
    return [storeState, hashText, etag, modified](KXFile& record) {
        record.storeState = storeState;
        record.contentHash.updateHash(hashText);
        record.etag.updateHash(etag);
        record.modified = modified;
    };
}

}  // namespace kx
