/*
 * Ties a folder to one user and one journal through a small JSON object, kept in memory and as a
 * file in the folder. Construction only fills memory; initialize then makes the cache folder,
 * creates the file if it is absent, and loads what is on disk, after which validate compares the
 * loaded object with the expected names. updateMetadata changes memory only, and commit writes it
 * out. The static checks share the same reader and parser but hold no object state, so each call
 * judges the file as it is at that moment.
 */
#include "core/src/KXSyncPath.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/crypto/RVHash.h"
#include "corelib/crypto/RVUUID.h"
#include "corelib/fs/RVAtomicFileWriter.h"
#include "corelib/fs/RVInputFilesStream.h"

namespace kx {

namespace {

// These key names are the file format: after renaming one, existing markers would read as if that
// value were absent. kKeyUuid is also the key looked up in the journal's own metadata.
constexpr char kKeyStamp[] = "stamp";
constexpr char kKeyTag[] = "tag";
constexpr char kKeyUser[] = "user";
constexpr char kKeyUuid[] = "uuid";
constexpr size_t kMarkerReadBlock = 4096;  // bytes

// The stamp is nanoseconds since the clock's epoch, so one second is stored as 1000000000; int64_t
// covers about 292 years of that. No user is set, so validate answers kMissing on a new object
// until a user is loaded or set.
nlohmann::json freshMetadata() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    nlohmann::json object = nlohmann::json::object();
    object[kKeyStamp] = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    object[kKeyTag] = KXSyncPath::kTag;
    object[kKeyUuid] = rv::crypto::format<rv::crypto::RVAsciiUpperCase>(rv::crypto::uuid);
    return object;
}

rv::fs::RVPath asDirectory(const rv::fs::RVPath& path) {
    rv::fs::RVPath directory(path);
    directory.makeDirectory();
    return directory;
}

rv::fs::RVPath markerPathOf(const rv::fs::RVPath& root) {
    rv::fs::RVPath file = asDirectory(root);
    file.setFileName(KXSyncPath::kMarkerName);
    return file;
}

}  // namespace

KXSyncPath::KXSyncPath() : data(nlohmann::json::object()) {}

// Members are initialised in the order the class declares them, not the order written here: root
// must stay declared before cache, and marker before lock, because each is built from the other.
KXSyncPath::KXSyncPath(const rv::fs::RVPath& rootPath, const rv::fs::RVPath& cacheDir)
    : data(freshMetadata()),
      root(asDirectory(rootPath)),
      cache(rv::fs::RVPath::join(root, cacheDir)),
      marker(markerPathOf(rootPath)),
      lock(marker) {}

// For an existing marker both arguments are ignored and the file's values win, so success does not
// mean the folder belongs to this user; validate answers that.
bool KXSyncPath::initialize(const std::string& user, const std::string& uuid) {
    bool made = true;
    if (!rv::fs::RVFile(cache).directoryExists())
        made = initCacheDir();
    static_cast<void>(initFolderSystemMetadata());  // no folder attributes on this platform
    if (!initFolderMetadata(user, uuid))
        made = false;
    // Loading comes after creation and even after a failed step, so memory ends up with the file's
    // content when another process created the marker first.
    if (marker.exists())
        loadMetadata();
    return made;
}

// Existence is tested on disk, but the names come from memory as last loaded or updated. The user
// is compared before the uuid: a marker with user "bob" and no uuid, checked for "ann", gives
// kOtherUser, not kNoUuid.
int KXSyncPath::validate(const std::string& user, const std::string& uuid) const {
    if (!marker.exists() || unreadable)
        return kMissing;
    const std::string markerUser = stringValue(data, kKeyUser);
    if (markerUser.empty())
        return kMissing;
    if (markerUser != user)
        return kOtherUser;
    const std::string markerUuid = stringValue(data, kKeyUuid);
    if (markerUuid.empty())
        return kNoUuid;
    return markerUuid == uuid ? kValid : kOtherUuid;
}

void KXSyncPath::updateMetadata(const std::string& key, const std::string& value) {
    if (!data.is_object())
        data = nlohmann::json::object();
    data[key] = value;
}

// Both creation and commit write this text. Indent -1 puts it on one line, and non-ASCII
// characters stay as UTF-8 rather than escapes.
std::string KXSyncPath::metadataText() const {
    // Replacement instead of an exception for invalid UTF-8 in a value: the file must still be written.
    return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool KXSyncPath::commit() {
    static_cast<void>(marker.setAttributes(rv::fs::RVFile::ATTRIBUTE_READONLY));  // no effect here
    // A failed write leaves the metadata in memory unchanged, so commit can be called again.
    if (!rv::fs::writeFileAtomically(marker.rvpath(), metadataText())) {
        RV_LOG_ERROR("Cannot write the sync folder marker {0}\n", marker.path());
        return false;
    }
    static_cast<void>(marker.setAttributes(rv::fs::RVFile::ATTRIBUTE_HIDDEN | rv::fs::RVFile::ATTRIBUTE_ARCHIVE));
    return true;
}

void KXSyncPath::loadMetadata() {
    nlohmann::json loaded;
    std::string error;
    switch (readMarker(root, loaded, &error)) {
    case MarkerRead::Ok:
        data = std::move(loaded);
        unreadable = false;
        return;
    // Missing is possible even right after an existence test, when the file is deleted in between.
    // The old metadata stays, and the flag makes validate ignore it until a load succeeds.
    case MarkerRead::Missing:
    case MarkerRead::Unreadable:
        RV_LOG_ERROR("Cannot read the sync folder marker {0}\n", marker.path());
        unreadable = true;
        return;
    case MarkerRead::Invalid:
        throw rv::RVSyntaxException(error, 0);
    }
}

bool KXSyncPath::initCacheDir() {
    rv::fs::RVFile folder(cache);
    // The second existence test accepts a folder that another process made between the first test
    // and mkdir.
    if (!folder.directoryExists() && !folder.mkdir() && !folder.directoryExists()) {
        RV_LOG_ERROR("Cannot create hidden cache folder at {0}\n", cache.toString());
        return false;
    }
    static_cast<void>(folder.setAttributes(rv::fs::RVFile::ATTRIBUTE_HIDDEN | rv::fs::RVFile::ATTRIBUTE_SYSTEM));
    return true;
}

bool KXSyncPath::initFolderMetadata(const std::string& user, const std::string& uuid) {
    if (marker.exists())
        return true;
    // Memory is filled first because metadataText serialises it. The given uuid replaces the
    // random one from construction.
    updateMetadata(kKeyUser, user);
    updateMetadata(kKeyUuid, uuid);
    if (marker.mkfile(rv::fs::RVFile::ATTRIBUTE_NONE, metadataText()))
        return true;
    RV_LOG_ERROR("Cannot create hidden lockfile at {0}\n", marker.path());
    // Another process may have made it meanwhile; then it is there to be read.
    return marker.exists();
}

bool KXSyncPath::initFolderSystemMetadata() { return true; }

int KXSyncPath::state() const { return marker.exists() ? 0 : 1; }

// The error text is set for Invalid only; Missing and Unreadable leave it as it was.
KXSyncPath::MarkerRead KXSyncPath::readMarker(const rv::fs::RVPath& rootPath, nlohmann::json& out,
                                              std::string* error) {
    const rv::fs::RVFile file(markerPathOf(rootPath));
    if (!file.exists())
        return MarkerRead::Missing;
    rv::RVAutoPtr<rv::RVInputFilesStream> stream(new rv::RVInputFilesStream(file, false));
    if (!stream->isValid())
        return MarkerRead::Unreadable;
    // A marker of exactly 65536 bytes is still accepted; 65537 is Invalid.
    if (stream->getFixedSize() > kMaxMarkerBytes) {
        if (error != nullptr)
            *error = "Sync folder marker too large";
        return MarkerRead::Invalid;
    }
    stream->reset();
    std::string text;
    unsigned char block[kMarkerReadBlock];
    for (size_t got; (got = stream->read(block, sizeof block)) != 0;)
        text.append(reinterpret_cast<const char*>(block), got);
    // A read of 0 ends the loop at the end of the file and on an error alike. Without this test a
    // text cut short by an error would be parsed and reported as Invalid.
    if (stream->failed())
        return MarkerRead::Unreadable;
    try {
        out = parseMarker(text);
    } catch (const rv::RVSyntaxException& e) {
        if (error != nullptr)
            *error = e.what();
        return MarkerRead::Invalid;
    }
    return MarkerRead::Ok;
}

nlohmann::json KXSyncPath::parseMarker(const std::string& text) {
    // `depth` counts the arrays and objects that enclose the one beginning.
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        // The marker object itself starts at depth 0, so the 64th level starts at depth 63 and
        // passes, and the 65th starts at 64 and throws.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxMarkerDepth)
            throw rv::RVSyntaxException("Sync folder marker is nested deeper than " + std::to_string(kMaxMarkerDepth) +
                                            " levels",
                                        0);
        return true;
    };
    nlohmann::json value;
    try {
        // The parser skips a leading UTF-8 byte-order mark itself.
        value = nlohmann::json::parse(text, limitDepth);
    } catch (const nlohmann::json::exception& e) {
        throw rv::RVSyntaxException(e.what(), 0);
    }
    // Texts such as [1], 5 or null are valid JSON and get past the parser, so they are refused
    // here.
    if (!value.is_object())
        throw rv::RVSyntaxException("Sync folder marker is no JSON object", 0);
    return value;
}

std::string KXSyncPath::stringValue(const nlohmann::json& object, const char* key) {
    // On an array or a number, find would simply return end, and the key would look absent instead
    // of the marker being wrong.
    if (!object.is_object())
        throw rv::RVSyntaxException("Sync folder marker is no JSON object", 0);
    const auto found = object.find(key);
    // A null value counts as absent and gives "", while a number such as 5 throws.
    if (found == object.end() || found->is_null())
        return std::string();
    if (!found->is_string())
        throw rv::RVSyntaxException(std::string("Sync folder marker value \"") + key + "\" is no text", 0);
    return found->get<std::string>();
}

bool KXSyncPath::bindsTo(const rv::fs::RVPath& rootPath, const std::string& user, const std::string& uuid) noexcept {
    try {
        nlohmann::json object;
        std::string error;
        const MarkerRead read = readMarker(rootPath, object, &error);
        const std::string where = markerPathOf(rootPath).toString();
        if (read != MarkerRead::Ok) {
            RV_LOG_ERROR("Sync folder marker {0} is missing or unreadable {1}\n", where, error);
            return false;
        }
        const std::string markerUser = stringValue(object, kKeyUser);
        // The empty test matters when the caller's user is empty too: "" would otherwise match a
        // marker that names nobody.
        if (markerUser.empty() || markerUser != user) {
            RV_LOG_ERROR("Sync folder marker {0} names another user\n", where);
            return false;
        }
        // The comparison is exact, so the same uuid in another letter case does not match.
        if (stringValue(object, kKeyUuid) != uuid) {
            RV_LOG_ERROR("Sync folder marker {0} names another journal\n", where);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Sync folder marker of {0} cannot be checked: {1}\n", rootPath.toString(), e.what());
        return false;
    }
}

bool KXSyncPath::bindsToJournal(const rv::fs::RVPath& rootPath, const std::string& user,
                                const KXContextInstance& context) noexcept {
    std::string uuid;
    try {
        // The identity is read on each call, so a change in the journal counts at the next check.
        // If it cannot be read, the answer is false without looking at the marker.
        uuid = context.files()->metadata().get(kKeyUuid, "");
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Journal identity cannot be read: {0}\n", e.what());
        return false;
    }
    return bindsTo(rootPath, user, uuid);
}

std::function<bool()> KXSyncPath::markerCheck(const rv::fs::RVPath& rootPath, const std::string& user,
                                              rv::RVAutoPtr<KXContextInstance> context) {
    // Path and user are captured by value, so the function can outlive the caller's arguments. The
    // context must not be null, as each call dereferences it.
    return [rootPath, user, context]() { return bindsToJournal(rootPath, user, *context); };
}

}  // namespace kx
