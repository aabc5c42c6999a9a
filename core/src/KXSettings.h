// The per-user settings file "settings.ini": read with Boost's INI reader, typed getters and setters,
// the whole file written back by serialize, and the settings state, a bit set of what is missing or
// wrong before a login (0: ready). The section "Kestrix" is also the configuration the server module
// gets. Section and key names match without letter case; a line the reader cannot take is skipped
// (and logged), never a reason to read the rest of the file as empty.
//
// serialize replaces the file atomically with mode 0600 (it holds the stored password): a crash or a
// failed write leaves the old file whole, and any failure returns false. A file that exists but could
// not be read (an I/O error, no permission, cut short, no regular file) is never written over: what
// it holds is unknown here, so serialize refuses while it is there, until a read succeeds. Values of
// any length read back as written; a value that would not (a line break, surrounding blanks), and a
// name that differs from another only in letter case, are refused.
// No lock: one thread at a time per object, or a copy each.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "corelib/RVAny.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXSettings {
public:
    using Section = std::map<std::string, rv::RVAny>;
    using Sections = std::map<std::string, Section>;

    // The settings state bits.
    static constexpr uint32_t kStateReady = 0;
    static constexpr uint32_t kStateNoFile = 0x2;
    static constexpr uint32_t kStateAccountIncomplete = 0x4;
    static constexpr uint32_t kStateSyncFolderUnusable = 0x8;
    static constexpr uint32_t kStateNoUserName = 0x10;
    static constexpr uint32_t kStateNoServer = 0x20;
    static constexpr uint32_t kStateNoPassword = 0x40;
    static constexpr uint32_t kStateNoSyncPath = 0x100;
    static constexpr uint32_t kStateSyncPathMissing = 0x200;
    static constexpr uint32_t kStateForeignMarker = 0x400;
    static constexpr uint32_t kStateUndecipherablePassword = 0x800;
    static constexpr uint32_t kStateNewerVersion = 0x1000;
    // The file exists but could not be read; the bits of what is missing come with it.
    static constexpr uint32_t kStateUnreadableFile = 0x2000;

    static constexpr char kProgramVersion[] = "13.0.1";
    static constexpr char kVersionPattern[] = "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2})";
    static constexpr char kGeneral[] = "General";
    static constexpr char kCommon[] = "Common";
    static constexpr char kProduct[] = "Kestrix";
    static constexpr char kCacheDir[] = ".kestrix.cache/";
    static constexpr mode_t kFileMode = 0600;

    KXSettings();
    // Reads the file at once (deserialize).
    explicit KXSettings(const rv::fs::RVPath& file);
    KXSettings(const KXSettings& other);
    KXSettings& operator=(const KXSettings& other);
    ~KXSettings();

    std::string syncPath() const { return syncPathText; }
    // Stored as the text of a directory path.
    void setSyncPath(const std::string& text);
    // Mounted only with a mount point.
    bool shouldMountDir() const { return mountDirectory && !mountPointText.empty(); }
    void setShouldMountDir(bool flag) { mountDirectory = flag; }
    std::string mountPoint() const { return mountPointText; }
    void setMountPoint(const std::string& text) { mountPointText = text; }
    std::string language() const { return languageText; }
    void setLanguage(const std::string& text) { languageText = text; }

    std::string server() const;
    void setServer(const std::string& text);
    std::string serverCertificate() const;
    void removeServerCertificate();
    std::string userName() const;
    void setUserName(const std::string& text);
    // The stored (enciphered) text.
    std::string userPassEnc() const;
    // Deciphered; "" when it cannot be (logged by kind of failure, never with the secret).
    std::string userPass() const;
    // Enciphers and stores; the empty text stores "".
    void setUserPass(const std::string& plainText);
    // The text after the "@" of a user name with exactly one "@", else "".
    std::string domain() const;

    // True when the "paused" flag of "Common" is missing or holds no flag.
    bool isRuntimePaused() const;
    void isRuntimePaused(bool paused);

    // The value when present and of the asked type, else the default.
    std::string getValue(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    std::string getValue(const std::string& section, const std::string& key, const char* defaultValue) const;
    int64_t getValue(const std::string& section, const std::string& key, int64_t defaultValue) const;
    bool getValue(const std::string& section, const std::string& key, bool defaultValue) const;

    KXSettings& setValue(const std::string& section, const std::string& key, const std::string& value);
    KXSettings& setValue(const std::string& section, const std::string& key, const char* value);
    KXSettings& setValue(const std::string& section, const std::string& key, int64_t value);
    KXSettings& setValue(const std::string& section, const std::string& key, int32_t value);
    KXSettings& setValue(const std::string& section, const std::string& key, bool value);

    // Throws rv::RVInvalidArgumentException "Select config doesn't exist" for a missing section.
    const Section& getSection(const std::string& name) const;
    // Creates a missing section.
    Section& getSection(const std::string& name);

    // Empties the "General" values (language back to "en") and the "Kestrix" section.
    void clear();
    // clear, then serialize; when writing fails the file is deleted. True when the file now holds
    // the cleared settings or is gone.
    [[nodiscard]] bool clearAllData();
    // False (logged) while the file on disk is one the last read could not read.
    [[nodiscard]] bool serialize();
    // Reads the file; returns the settings state. Throws rv::crypto::RVInvalidHashException when no
    // installation identifier can be made.
    uint32_t deserialize();
    uint32_t getSettingsState() const;
    // The whole file text serialize writes; throws rv::RVInvalidArgumentException for a value that
    // would not read back.
    std::string serializedText() const;

    const rv::fs::RVPath& filePath() const { return path; }
    // The folder of the settings file (the application folder), as a directory path.
    rv::fs::RVPath getAppWritablePath() const;
    // The cache folder inside the sync folder, relative.
    rv::fs::RVPath cacheDir() const { return rv::fs::RVPath(kCacheDir); }

private:
    // True while the file the last read could not read is still there.
    bool holdsUnreadFile() const;

    rv::fs::RVPath path;
    Sections sections;
    std::string syncPathText;
    bool mountDirectory = false;
    std::string mountPointText;
    std::string languageText = "en";
    bool unreadFile = false;  // the last read found a file it could not read
};

}  // namespace kx
