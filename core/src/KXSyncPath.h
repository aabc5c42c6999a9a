// The marker that ties a sync folder to an account and a journal: the hidden JSON file ".kestrix" at
// the top of the folder ("tag", "uuid", "stamp", "user"), and the hidden cache folder where downloads
// wait. A marker that is missing, cannot be opened or names no user binds the folder to nobody.
//
// JSON failures never leave as the JSON library's own exceptions: text that is not one JSON object,
// or a key of the wrong type, throws rv::RVSyntaxException (code 0) with the parser's message. File
// failures come back as false and are logged. Plain value; one thread per object. readMarker and
// bindsTo read the file afresh and may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/src/KXContextInstance.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXSyncPath {
public:
    static constexpr char kMarkerName[] = ".kestrix";
    static constexpr char kTag[] = "kestrix";
    // A marker we write is about 150 bytes; anything far larger is no marker of ours and is not read
    // into memory on every check.
    static constexpr uint64_t kMaxMarkerBytes = 65536;
    // The deepest nesting of arrays and objects a marker may hold, counting the marker object itself.
    // Ours is one flat object; writing back a value nested far deeper would recurse once per level
    // and overflow the stack.
    static constexpr int kMaxMarkerDepth = 64;

    // What is at the marker's place on disk.
    enum class MarkerRead {
        Ok,          // one JSON object
        Missing,     // no such file
        Unreadable,  // exists but cannot be opened or read (a directory, no permission, a FIFO)
        Invalid,     // no JSON, no object, larger than kMaxMarkerBytes or nested deeper than kMaxMarkerDepth
    };

    // Validation results of validate().
    static constexpr int kValid = 0;
    static constexpr int kMissing = 1;    // no marker, an unreadable one, or one without a user
    static constexpr int kNoUuid = 2;     // the marker names no journal
    static constexpr int kOtherUser = 3;  // the marker names another user
    static constexpr int kOtherUuid = 4;  // same user, another journal

    // Empty: bound to no folder (the runtime's marker before login).
    KXSyncPath();
    // No disk access: the fresh metadata holds "stamp", "tag" and a random "uuid".
    KXSyncPath(const rv::fs::RVPath& root, const rv::fs::RVPath& cacheDir);

    // Creates the cache folder and the marker (with user and uuid) when missing, then loads the
    // marker. False when either could not be made (both logged); the marker may still be loaded.
    // Throws RVSyntaxException when an existing marker is no JSON object.
    [[nodiscard]] bool initialize(const std::string& user, const std::string& uuid);
    // kValid .. kOtherUuid; the first that applies in the order kMissing, kOtherUser, kNoUuid,
    // kValid, kOtherUuid. Throws RVSyntaxException when "user" or "uuid" is no string.
    int validate(const std::string& user, const std::string& uuid) const;
    void updateMetadata(const std::string& key, const std::string& value);
    // Replaces the marker file atomically with the whole metadata; false (old file kept) on any
    // failure.
    [[nodiscard]] bool commit();
    // Replaces the metadata with the file's object. A file that cannot be opened changes nothing
    // (validate then answers kMissing); no JSON object throws RVSyntaxException and changes nothing.
    void loadMetadata();
    // True when the cache folder exists afterwards.
    [[nodiscard]] bool initCacheDir();
    // Only when the marker file does not exist: sets user and uuid and creates the file exclusively.
    // True when the marker file exists afterwards.
    [[nodiscard]] bool initFolderMetadata(const std::string& user, const std::string& uuid);
    // Folder attribute and icon: nothing to do on this platform.
    bool initFolderSystemMetadata();
    // 1 when the marker file does not exist, 0 when it does.
    int state() const;

    rv::fs::RVPath cachePath() const { return cache; }
    rv::fs::RVPath rootPath() const { return root; }
    rv::fs::RVFile markerFile() const { return marker; }
    rv::fs::RVFileLock lockFile() const { return lock; }
    const nlohmann::json& metadata() const { return data; }
    // Compact text of the metadata, as the file holds it.
    std::string metadataText() const;

    // Reads the marker of the folder `root` into `out` (untouched unless Ok).
    static MarkerRead readMarker(const rv::fs::RVPath& root, nlohmann::json& out, std::string* error = nullptr);
    // Parses marker text; RVSyntaxException when it is no JSON object or is nested deeper than
    // kMaxMarkerDepth (refused while parsing, before the value is built). A UTF-8 byte-order mark is
    // skipped.
    static nlohmann::json parseMarker(const std::string& text);
    // A string value of the marker, "" when absent; RVSyntaxException when it is no string.
    static std::string stringValue(const nlohmann::json& object, const char* key);
    // True only when the marker of `root` can be read and names exactly `user` (not empty) and
    // `uuid`. Never throws; a false answer is logged with its reason.
    static bool bindsTo(const rv::fs::RVPath& root, const std::string& user, const std::string& uuid) noexcept;
    // True only when the marker of `root` names `user` and the identity the context's journal has
    // at that moment. Never throws.
    static bool bindsToJournal(const rv::fs::RVPath& root, const std::string& user,
                               const KXContextInstance& context) noexcept;
    // The check the diff thread runs before each pass (KXDiffPool::setMarkerCheck): the marker of
    // `root` still names `user` and the identity the context's journal has at that moment.
    static std::function<bool()> markerCheck(const rv::fs::RVPath& root, const std::string& user,
                                             rv::RVAutoPtr<KXContextInstance> context);

private:
    nlohmann::json data;
    rv::fs::RVPath root;
    rv::fs::RVPath cache;
    rv::fs::RVFile marker;
    rv::fs::RVFileLock lock;
    bool unreadable = false;  // the last loadMetadata could not open the file
};

}  // namespace kx
