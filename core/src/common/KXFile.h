// The record the whole sync engine passes around for one synchronised file or directory: the
// journal stores one per path, listings hold them, commands carry them. A plain value, copied
// freely; one thread per object. `path` is relative to the sync root ("Docs/" for a directory,
// "Docs/a.txt" for a file); a record whose path would lie outside its root gets an empty path and
// is invalid, so nothing built from it can reach outside the sync folder. Nothing here throws
// except computeLocalHash, which reports an unreadable file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core/src/common/KXHash.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXWebdavResource.h"

namespace kx {

class KXFile {
public:
    // What is known of the item on one side.
    enum State : int32_t {
        ON_UNKNOWN = 0,
        ON_LOCAL = 1,
        ON_REMOTE = 2,
        ON_MODIFIED = 3,
        ON_DELETED = 4,
    };

    // Transfer state; the journal stores any value unchanged.
    enum StoreState : int32_t {
        STORE_LOCAL = 0,
        STORE_REMOTE = 2,
        STORE_UPLOAD_QUEUED = 4,
        STORE_UPLOADING = 5,
        STORE_DOWNLOAD_QUEUED = 7,
        STORE_DOWNLOADING = 8,
        STORE_EMPTY = 10,
    };

    using Modifier = std::function<void(KXFile&)>;

    KXFile() = default;
    // A path relative to the sync root; an absolute one gives an invalid record.
    explicit KXFile(const rv::fs::RVPath& relativePath);
    // A local file or directory below the local root.
    KXFile(const rv::fs::RVFile& file, const std::string& root);
    // A server resource below the server root path. The content hash is the server's SHA-256 when
    // it reads as one (see serverContentHash), else empty: the content is then unknown.
    KXFile(const KXWebdavResource& resource, const std::string& root);
    // As above with the root already parsed, for a listing that makes many records below one root.
    static KXFile fromResource(const KXWebdavResource& resource, const rv::fs::RVPath& root);
    KXFile(const KXFile&) = default;
    KXFile& operator=(const KXFile&) = default;
    // Declared, as the virtual destructor would otherwise turn every move of a listing's records
    // into a copy of their dozen texts.
    KXFile(KXFile&&) noexcept = default;
    KXFile& operator=(KXFile&&) noexcept = default;
    virtual ~KXFile() = default;

    // Both hashes with their revisions; a rewritten hash counts as new content even with equal text.
    virtual bool hasSameContent(const KXFile& other) const;

    // A server's content hash text as this side computes it: 64 hex digits, lower-cased, version 0.
    // Anything else (63 digits, a non-hex character, empty) gives an empty hash.
    static KXHash serverContentHash(const std::string& text);
    // True for a hash that can be compared with computeLocalHash's result.
    static bool isContentHash(const KXHash& hash);

    // The path reversed byte by byte: an opaque key, not valid UTF-8.
    static std::string generateLookupKey(const KXFile& record);
    static std::string stateToString(State state);

    // Takes `absolute` relative to `root`; a result outside the root leaves the record with empty
    // path texts.
    void setPath(const rv::fs::RVPath& absolute, const rv::fs::RVPath& root);
    // For a lister that joined checked names below a root in its normal form: the texts setPath
    // would give for `absolute`, without parsing either path again for every entry.
    void setListedPath(std::string relative, std::string absolute);
    // A copy re-based below `base` (joined through the checked join) and taken relative to `root`.
    KXFile getPath(const rv::fs::RVPath& root, const rv::fs::RVPath& base) const;
    // "Docs/" for both "Docs/a.txt" and "Docs/Photos/"; "" at the top.
    std::string getParentDir() const;

    const KXHash& hash() const { return contentHash; }
    void hash(const KXHash& newHash) { contentHash = newHash; }
    StoreState getState() const { return storeState; }
    void setState(StoreState state) { storeState = state; }

    bool isUploading() const { return storeState == STORE_UPLOAD_QUEUED || storeState == STORE_UPLOADING; }
    bool isDownloading() const { return storeState == STORE_DOWNLOAD_QUEUED || storeState == STORE_DOWNLOADING; }
    bool isEmpty() const { return path.empty() && storeState == STORE_EMPTY; }
    bool isValid() const { return !path.empty() && (localState != ON_UNKNOWN || remoteState != ON_UNKNOWN); }
    bool isSystemDir() const;

    // For a file, the SHA-256 of the content at `absolutePath` (64 lower-case hex digits) at version 0;
    // for a directory an empty hash. A file that cannot be read completely throws
    // rv::crypto::RVInvalidHashException (code 0): an empty hash would pass for a local change.
    KXHash computeLocalHash() const;
    // As above for a file below `root` (the sync folder): the file is read only when it is reached
    // through real folders and is no symbolic link itself; a link throws like an unreadable file,
    // so no content from outside the sync folder is ever hashed as the file's.
    KXHash computeLocalHash(const rv::fs::RVPath& root) const;

    // The modification time read back; a zeroed time when there is none.
    std::tm getModified() const;
    // Writes the time as given (callers pass UTC); a null pointer changes nothing.
    void setModified(const std::tm* when);

    // Modifiers for journal updates; each captures its arguments by value.
    static Modifier state(StoreState storeState);
    static Modifier state(StoreState storeState, const std::string& hashText);
    static Modifier state(StoreState storeState, const KXHash& contentHash, const KXHash& etag, std::string modified);
    static Modifier state(StoreState storeState, const std::string& hashText, const KXHash& etag,
                          const std::string& modified);

    std::string path;
    std::string pathReverse;
    std::string absolutePath;
    uint64_t size = 0;
    KXHash etag;
    KXHash contentHash;
    bool isDirectory = false;
    State localState = ON_UNKNOWN;
    State remoteState = ON_UNKNOWN;
    std::string modified;
    std::string collectionOwner;
    std::string collectionId;
    std::string shareLink;
    std::string displayName;
    std::string resourceType;
    std::string updated;
    bool isAccountRoot = false;
    bool isFileCollection = false;
    StoreState storeState = STORE_EMPTY;

private:
    void clearPath();
};

}  // namespace kx
