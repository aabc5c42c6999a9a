#include "core/src/KXSettings.h"

#include <INIReader.h>
#include <ini.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/src/KXSyncPath.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVVersion.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVHash.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/crypto/RVUUID.h"
#include "corelib/fs/RVAtomicFileWriter.h"
#include "corelib/fs/RVFile.h"

namespace kx {

namespace {

constexpr char kSyncPath[] = "syncPath";
constexpr char kMountPoint[] = "mountPoint";
constexpr char kMountDirectory[] = "mountDirectory";
constexpr char kLanguage[] = "language";
constexpr char kDefaultLanguage[] = "en";
constexpr char kLicense[] = "license";
constexpr char kNotifications[] = "notifications";
constexpr char kStartup[] = "startup";
constexpr char kPaused[] = "paused";
constexpr char kWidgetPinned[] = "widgetPinned";
constexpr char kAppVersion[] = "appVersion";
constexpr char kServer[] = "server";
constexpr char kServerCertificate[] = "serverCertificate";
constexpr char kUserName[] = "userName";
constexpr char kUserPass[] = "userPass";
constexpr char kSyncMode[] = "syncMode";
constexpr char kUuid[] = "uuid";
constexpr char kMarkerUser[] = "user";
constexpr char kVersionOutput[] = "{0}.{1}.{2}";
static_assert(KXSettings::kMaxLineBytes + 3 == INI_MAX_LINE, "the reader's line buffer changed");

bool installationIdentifier(rv::crypto::RVHash& out) {
    return rv::crypto::uuidfmt(out, rv::crypto::kUUIDPatternUndashed);
}

rv::RVVersion versionOf(const std::string& text) { return rv::RVVersion(text, KXSettings::kVersionPattern); }

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Why a "key=value" line would not read back as written, or nullptr.
const char* unreadableLine(const std::string& key, const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "holds a line break";
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back())))
        return "begins or ends with a blank";
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && isBlank(value[i - 1]))
            return "holds a comment mark";
    }
    if (key.size() + 1 + value.size() > KXSettings::kMaxLineBytes)
        return "is too long";
    return nullptr;
}

void appendLine(std::string& text, const std::string& section, const std::string& key, const std::string& value) {
    if (const char* why = unreadableLine(key, value))
        throw rv::RVInvalidArgumentException("Setting " + section + "/" + key + " " + why, 0);
    text.append(key).append("=").append(value).append("\n");
}

void checkName(const std::string& name) {
    if (name.empty() || name.find_first_of(std::string("\r\n\0[]=:;#", 9)) != std::string::npos ||
        isBlank(name.front()) || isBlank(name.back()))
        throw rv::RVInvalidArgumentException("Setting name cannot be written: " + name, 0);
}

}  // namespace

KXSettings::KXSettings() = default;

KXSettings::KXSettings(const rv::fs::RVPath& file) : path(file) { static_cast<void>(deserialize()); }

KXSettings::KXSettings(const KXSettings& other) = default;
KXSettings& KXSettings::operator=(const KXSettings& other) = default;
KXSettings::~KXSettings() = default;

void KXSettings::setSyncPath(const std::string& text) {
    if (text.empty()) {
        syncPathText.clear();
        return;
    }
    rv::fs::RVPath directory(text);
    directory.makeDirectory();
    syncPathText = directory.toString();
}

std::string KXSettings::server() const { return getValue(kProduct, kServer, ""); }
void KXSettings::setServer(const std::string& text) { setValue(kProduct, kServer, text); }
std::string KXSettings::serverCertificate() const { return getValue(kProduct, kServerCertificate, ""); }
void KXSettings::removeServerCertificate() { setValue(kProduct, kServerCertificate, ""); }
std::string KXSettings::userName() const { return getValue(kProduct, kUserName, ""); }
void KXSettings::setUserName(const std::string& text) { setValue(kProduct, kUserName, text); }
std::string KXSettings::userPassEnc() const { return getValue(kProduct, kUserPass, ""); }

std::string KXSettings::userPass() const {
    const std::string stored = userPassEnc();
    try {
        return rv::crypto::decryptString(stored, rv::crypto::RVPassPhrase::get());
    } catch (const rv::RVPlatformSpecificException&) {
        // The cipher logged why (another pass phrase, a keyring entry gone): the state shows it.
        RV_LOG_INFO("KXSettings: The stored password cannot be deciphered\n");
    } catch (const rv::RVInvalidArgumentException& e) {
        RV_LOG_ERROR("KXSettings: No pass phrase to decipher the stored password: {0}\n", e.what());
    } catch (const std::runtime_error& e) {
        RV_LOG_ERROR("KXSettings: The cipher failed: {0}\n", e.what());
    }
    return std::string();
}

void KXSettings::setUserPass(const std::string& plainText) {
    setValue(kProduct, kUserPass, rv::crypto::encryptString(plainText, rv::crypto::RVPassPhrase::get()));
}

std::string KXSettings::domain() const {
    const std::string name = userName();
    const size_t at = name.find('@');
    if (at == std::string::npos || name.find('@', at + 1) != std::string::npos)
        return std::string();
    return name.substr(at + 1);
}

bool KXSettings::isRuntimePaused() const { return getValue(kCommon, kPaused, true); }
void KXSettings::isRuntimePaused(bool paused) { setValue(kCommon, kPaused, paused); }

std::string KXSettings::getValue(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    const auto found = sections.find(section);
    if (found == sections.end())
        return defaultValue;
    const auto value = found->second.find(key);
    if (value == found->second.end() || value->second.type() != typeid(std::string))
        return defaultValue;
    return rv::RVRefAnyCast<std::string>(value->second);
}

std::string KXSettings::getValue(const std::string& section, const std::string& key, const char* defaultValue) const {
    return getValue(section, key, std::string(defaultValue));
}

int64_t KXSettings::getValue(const std::string& section, const std::string& key, int64_t defaultValue) const {
    const auto found = sections.find(section);
    if (found == sections.end())
        return defaultValue;
    const auto value = found->second.find(key);
    if (value == found->second.end() || value->second.type() != typeid(int64_t))
        return defaultValue;
    return rv::RVRefAnyCast<int64_t>(value->second);
}

bool KXSettings::getValue(const std::string& section, const std::string& key, bool defaultValue) const {
    const auto found = sections.find(section);
    if (found == sections.end())
        return defaultValue;
    const auto value = found->second.find(key);
    if (value == found->second.end() || value->second.type() != typeid(bool))
        return defaultValue;
    return rv::RVRefAnyCast<bool>(value->second);
}

KXSettings& KXSettings::setValue(const std::string& section, const std::string& key, const std::string& value) {
    sections[section][key] = value;
    return *this;
}

KXSettings& KXSettings::setValue(const std::string& section, const std::string& key, const char* value) {
    return setValue(section, key, std::string(value));
}

KXSettings& KXSettings::setValue(const std::string& section, const std::string& key, int64_t value) {
    sections[section][key] = value;
    return *this;
}

KXSettings& KXSettings::setValue(const std::string& section, const std::string& key, int32_t value) {
    return setValue(section, key, static_cast<int64_t>(value));
}

KXSettings& KXSettings::setValue(const std::string& section, const std::string& key, bool value) {
    sections[section][key] = value;
    return *this;
}

const KXSettings::Section& KXSettings::getSection(const std::string& name) const {
    const auto found = sections.find(name);
    if (found == sections.end())
        throw rv::RVInvalidArgumentException("Select config doesn't exist", 0);
    return found->second;
}

KXSettings::Section& KXSettings::getSection(const std::string& name) { return sections[name]; }

void KXSettings::clear() {
    syncPathText.clear();
    mountPointText.clear();
    mountDirectory = false;
    languageText = kDefaultLanguage;
    sections[kProduct].clear();
}

bool KXSettings::clearAllData() {
    clear();
    if (serialize())
        return true;
    if (path.isEmpty())
        return true;
    rv::fs::RVFile file(path);
    if (file.exists() && file.rm() != 0) {
        RV_LOG_ERROR("KXSettings: Cannot delete {0}\n", path.toString());
        return false;
    }
    return true;
}

std::string KXSettings::serializedText() const {
    std::string text;
    text.append("[").append(kGeneral).append("]\n");
    appendLine(text, kGeneral, kSyncPath, syncPathText);
    appendLine(text, kGeneral, kMountPoint, mountPointText);
    appendLine(text, kGeneral, kMountDirectory, mountDirectory ? "1" : "0");
    appendLine(text, kGeneral, kLanguage, languageText);
    text.append("\n");
    for (const auto& [name, keys] : sections) {
        checkName(name);
        // Its keys would land in a second "General" that the reader merges unpredictably.
        if (name == kGeneral)
            throw rv::RVInvalidArgumentException("Setting section General is kept apart", 0);
        text.append("[").append(name).append("]\n");
        for (const auto& [key, value] : keys) {
            checkName(key);
            appendLine(text, name, key, value.toString());
        }
        text.append("\n");
    }
    return text;
}

bool KXSettings::serialize() {
    try {
        if (path.isEmpty() || path.isDirectoryPath()) {
            RV_LOG_ERROR("KXSettings: No settings file to write\n");
            return false;
        }
        const rv::fs::RVPath folder = getAppWritablePath();
        // A folder that cannot be made fails the write below, which reports it.
        if (!folder.isEmpty() && !rv::fs::RVFile(folder).directoryExists())
            static_cast<void>(rv::fs::RVFile(folder).mkdir());
        const std::string text = serializedText();
        if (rv::fs::writeFileAtomically(path, text, kFileMode))
            return true;
        RV_LOG_ERROR("KXSettings: Cannot write {0}\n", path.toString());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("KXSettings: Cannot write {0}: {1}\n", path.toString(), e.what());
    }
    return false;
}

uint32_t KXSettings::deserialize() {
    clear();
    const rv::fs::RVPath folder = getAppWritablePath();
    // A folder that cannot be made leaves the file unreadable, which the parse error reports.
    if (folder.isAbsolute() && !rv::fs::RVFile(folder).directoryExists())
        static_cast<void>(rv::fs::RVFile(folder).mkdirs());

    INIReader reader(path.toString());
    if (reader.ParseError() != 0) {
        RV_LOG_INFO("KXSettings: Parser error {0} {1}\n", path.toString(), reader.ParseError());
        return getSettingsState();
    }

    sections.clear();
    Section& product = sections[kProduct];
    product[kServer] = reader.Get(kProduct, kServer, "");
    product[kServerCertificate] = reader.Get(kProduct, kServerCertificate, "");
    product[kUserName] = reader.Get(kProduct, kUserName, "");
    product[kUserPass] = reader.Get(kProduct, kUserPass, "");
    product[kSyncMode] = static_cast<int64_t>(reader.GetInteger(kProduct, kSyncMode, 0));
    const std::string fresh = rv::crypto::format<rv::crypto::RVAsciiUpperCase>(installationIdentifier);
    product[kUuid] = reader.Get(kProduct, kUuid, fresh);

    Section& common = sections[kCommon];
    common[kLicense] = reader.GetBoolean(kCommon, kLicense, false);
    common[kNotifications] = reader.GetBoolean(kCommon, kNotifications, true);
    common[kStartup] = reader.GetBoolean(kCommon, kStartup, true);
    common[kPaused] = reader.GetBoolean(kCommon, kPaused, true);
    common[kWidgetPinned] = reader.GetBoolean(kCommon, kWidgetPinned, false);
    common[kAppVersion] = reader.Get(kCommon, kAppVersion, "");

    setSyncPath(reader.Get(kGeneral, kSyncPath, syncPathText));
    setMountPoint(reader.Get(kGeneral, kMountPoint, mountPointText));
    setShouldMountDir(reader.GetBoolean(kGeneral, kMountDirectory, mountDirectory));
    setLanguage(reader.Get(kGeneral, kLanguage, languageText));

    const rv::RVVersion program = versionOf(kProgramVersion);
    const rv::RVVersion stored = versionOf(getValue(kCommon, kAppVersion, ""));
    if (program > stored) {
        RV_LOG_INFO("KXSettings: Upgraded from version {0} to {1}\n", stored.toString(kVersionOutput),
                    program.toString(kVersionOutput));
        setValue(kCommon, kAppVersion, program.toString(kVersionOutput));
        if (!serialize())
            RV_LOG_ERROR("KXSettings: The upgraded settings stay in memory only\n");
    }
    return getSettingsState();
}

uint32_t KXSettings::getSettingsState() const {
    uint32_t state = kStateReady;
    if (path.isEmpty() || !rv::fs::RVFile(path).exists())
        state |= kStateNoFile;
    if (userName().empty())
        state |= kStateAccountIncomplete | kStateNoUserName;
    if (userPassEnc().empty())
        state |= kStateAccountIncomplete | kStateNoPassword;
    else if (userPass().empty())
        state |= kStateAccountIncomplete | kStateUndecipherablePassword;
    if (server().empty())
        state |= kStateAccountIncomplete | kStateNoServer;

    if (syncPathText.empty()) {
        state |= kStateSyncFolderUnusable | kStateNoSyncPath;
    } else if (!rv::fs::RVFile(syncPathText).directoryExists()) {
        state |= kStateSyncFolderUnusable | kStateSyncPathMissing;
    } else {
        nlohmann::json marker;
        std::string error;
        const KXSyncPath::MarkerRead read = KXSyncPath::readMarker(rv::fs::RVPath(syncPathText), marker, &error);
        if (read == KXSyncPath::MarkerRead::Ok) {
            try {
                const std::string owner = KXSyncPath::stringValue(marker, kMarkerUser);
                if (!owner.empty() && owner != userName())
                    state |= kStateSyncFolderUnusable | kStateForeignMarker;
            } catch (const rv::RVSyntaxException& e) {
                RV_LOG_ERROR("Parse lock exception {0}\n", e.what());
                state |= kStateSyncFolderUnusable | kStateForeignMarker;
            }
        } else if (read == KXSyncPath::MarkerRead::Invalid) {
            RV_LOG_ERROR("Parse lock exception {0}\n", error);
            state |= kStateSyncFolderUnusable | kStateForeignMarker;
        }
    }

    const rv::RVVersion program = versionOf(kProgramVersion);
    const rv::RVVersion stored = versionOf(getValue(kCommon, kAppVersion, ""));
    if (program < stored) {
        RV_LOG_ERROR("version conflict detected - current: {0}, settings: {1}\n", program.toString(kVersionOutput),
                     stored.toString(kVersionOutput));
        state |= kStateNewerVersion;
    }
    return state;
}

rv::fs::RVPath KXSettings::getAppWritablePath() const { return path.dirPath(); }

}  // namespace kx
