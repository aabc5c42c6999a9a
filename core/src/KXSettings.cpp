#include "core/src/KXSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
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
#include "corelib/fs/RVInputFilesStream.h"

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
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kReadBlock = 4096;  // bytes

// The file as Boost's INI reader gives it; names match without letter case, as they always have.
using IniTree = boost::property_tree::iptree;
using NameOrder = IniTree::key_compare;

bool installationIdentifier(rv::crypto::RVHash& out) {
    return rv::crypto::uuidfmt(out, rv::crypto::kUUIDPatternUndashed);
}

rv::RVVersion versionOf(const std::string& text) { return rv::RVVersion(text, KXSettings::kVersionPattern); }

// The reader's blanks: it trims them from both ends of every line, name and value.
bool isBlank(char c) { return std::isspace(c, std::locale::classic()); }

std::string trimmed(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool sameName(const std::string& one, const std::string& other) {
    const NameOrder less;
    return !less(one, other) && !less(other, one);
}

// Why a "key=value" line would not read back as written, or nullptr.
const char* unreadableLine(const std::string& value) {
    if (value.find('\n') != std::string::npos)
        return "holds a line break";
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back())))
        return "begins or ends with a blank";
    return nullptr;
}

void appendLine(std::string& text, const std::string& section, const std::string& key, const std::string& value) {
    if (const char* why = unreadableLine(value))
        throw rv::RVInvalidArgumentException("Setting " + section + "/" + key + " " + why, 0);
    text.append(key).append("=").append(value).append("\n");
}

void checkName(const std::string& name) {
    if (name.empty() || name.find_first_of(std::string("\r\n\0[]=:;#", 9)) != std::string::npos ||
        isBlank(name.front()) || isBlank(name.back()))
        throw rv::RVInvalidArgumentException("Setting name cannot be written: " + name, 0);
}

// Names that differ only in letter case would read back as one.
void checkDistinct(std::set<std::string, NameOrder>& seen, const std::string& name) {
    if (!seen.insert(name).second)
        throw rv::RVInvalidArgumentException("Setting name differs from another only in letter case: " + name, 0);
}

// Boost's reader gives up on the whole file for one line it cannot take (no "=", a "[" without
// "]"), a repeated section or a repeated key, and a file read as empty would be written back without
// the account. So such lines are set aside here, each with a log line, and repeated sections and
// keys are joined, the later value winning; the reader then reads what is left. Keys before the
// first section belong to no setting and are dropped like any unknown key.
std::string readableText(const std::string& text, const std::string& file) {
    using Keys = std::map<std::string, std::string, NameOrder>;
    std::map<std::string, Keys, NameOrder> sections;
    Keys* section = nullptr;
    size_t begin = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    for (size_t number = 1; begin <= text.size(); ++number) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        const char* refused = nullptr;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close != std::string::npos)
                section = &sections[trimmed(line.substr(1, close - 1))];
            else
                refused = "a section without \"]\"";
        } else if (const size_t equals = line.find('='); equals == std::string::npos || equals == 0) {
            refused = equals == 0 ? "a value without a key" : "no \"=\"";
        } else if (section != nullptr) {
            const std::string key = trimmed(line.substr(0, equals));
            const auto [entry, added] = section->emplace(key, std::string());
            if (!added)
                RV_LOG_INFO("KXSettings: Line {0} of {1} repeats the key {2}, the later value counts\n", number, file,
                            key);
            entry->second = trimmed(line.substr(equals + 1));
        }
        if (refused != nullptr)
            RV_LOG_ERROR("KXSettings: Line {0} of {1} is skipped, it holds {2}\n", number, file, refused);
    }
    std::string out;
    for (const auto& [name, keys] : sections) {
        out.append("[").append(name).append("]\n");
        for (const auto& [key, value] : keys)
            out.append(key).append("=").append(value).append("\n");
    }
    return out;
}

// Whether anything is at `path` (a link: at its target). Only an answer that says no entry is there
// counts as missing; any other failure (no permission on a folder, an I/O error) may hide a file.
bool entryMayExist(const rv::fs::RVPath& path) {
    struct stat info {};
    if (::stat(path.toString().c_str(), &info) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}

enum class FileRead { Whole, Missing, Unreadable };

// The whole file into `text`; a file that is there but cannot be read to its end is Unreadable
// (logged), never taken for an empty or a missing one.
FileRead readSettingsFile(const rv::fs::RVPath& path, std::string& text) {
    rv::RVAutoPtr<rv::RVInputFilesStream> stream(new rv::RVInputFilesStream(rv::fs::RVFile(path), false));
    if (!stream->isValid()) {
        if (!entryMayExist(path)) {
            RV_LOG_INFO("KXSettings: Parser error {0} {1}\n", path.toString(), "cannot open the file");
            return FileRead::Missing;
        }
        RV_LOG_ERROR("KXSettings: Parser error {0} {1}\n", path.toString(),
                     "the file is there but cannot be opened for reading; it is not written over");
        return FileRead::Unreadable;
    }
    stream->reset();
    unsigned char block[kReadBlock];
    for (size_t got; (got = stream->read(block, sizeof block)) != 0;)
        text.append(reinterpret_cast<const char*>(block), got);
    if (stream->failed()) {
        RV_LOG_ERROR("KXSettings: Parser error {0} {1}\n", path.toString(),
                     "cannot read the file to its end; it is not written over");
        return FileRead::Unreadable;
    }
    return FileRead::Whole;
}

// Typed reading with the rules the file has always been read by.
class IniValues {
public:
    explicit IniValues(IniTree tree) : tree(std::move(tree)) {}

    std::string text(const char* section, const char* key, const std::string& defaultValue) const {
        const std::string* value = find(section, key);
        return value != nullptr ? *value : defaultValue;
    }
    // Decimal, octal with "0" or hex with "0x"; the digits at the front count.
    int64_t integer(const char* section, const char* key, int64_t defaultValue) const {
        const std::string* value = find(section, key);
        if (value == nullptr)
            return defaultValue;
        char* end = nullptr;
        const long number = std::strtol(value->c_str(), &end, 0);
        return end != value->c_str() ? number : defaultValue;
    }
    // true, yes, on, 1 and false, no, off, 0 in any letter case; anything else gives the default.
    bool flag(const char* section, const char* key, bool defaultValue) const {
        const std::string* value = find(section, key);
        if (value == nullptr)
            return defaultValue;
        for (const char* yes : {"true", "yes", "on", "1"})
            if (sameName(*value, yes))
                return true;
        for (const char* no : {"false", "no", "off", "0"})
            if (sameName(*value, no))
                return false;
        return defaultValue;
    }

private:
    const std::string* find(const char* section, const char* key) const {
        const auto keys = tree.find(section);
        if (keys == tree.not_found())
            return nullptr;
        const auto value = keys->second.find(key);
        return value == keys->second.not_found() ? nullptr : &value->second.data();
    }

    IniTree tree;
};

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
    std::set<std::string, NameOrder> sectionNames;
    for (const auto& [name, keys] : sections) {
        checkName(name);
        // Its keys would land in a second "General" that the reader merges unpredictably.
        if (sameName(name, kGeneral))
            throw rv::RVInvalidArgumentException("Setting section General is kept apart", 0);
        checkDistinct(sectionNames, name);
        text.append("[").append(name).append("]\n");
        std::set<std::string, NameOrder> keyNames;
        for (const auto& [key, value] : keys) {
            checkName(key);
            checkDistinct(keyNames, key);
            appendLine(text, name, key, value.toString());
        }
        text.append("\n");
    }
    return text;
}

bool KXSettings::holdsUnreadFile() const { return unreadFile && entryMayExist(path); }

bool KXSettings::serialize() {
    try {
        if (path.isEmpty() || path.isDirectoryPath()) {
            RV_LOG_ERROR("KXSettings: No settings file to write\n");
            return false;
        }
        // What these settings would replace was never read: the account in it would be lost.
        if (holdsUnreadFile()) {
            RV_LOG_ERROR("KXSettings: Cannot write {0}: the file there could not be read, and writing would lose "
                         "what it holds\n",
                         path.toString());
            return false;
        }
        const rv::fs::RVPath folder = getAppWritablePath();
        // A folder that cannot be made fails the write below, which reports it.
        if (!folder.isEmpty() && !rv::fs::RVFile(folder).directoryExists())
            static_cast<void>(rv::fs::RVFile(folder).mkdir());
        const std::string text = serializedText();
        if (rv::fs::writeFileAtomically(path, text, kFileMode)) {
            unreadFile = false;
            return true;
        }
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

    std::string text;
    const FileRead read = readSettingsFile(path, text);
    unreadFile = read == FileRead::Unreadable;
    if (read != FileRead::Whole)
        return getSettingsState();
    IniTree tree;
    try {
        std::istringstream in(readableText(text, path.toString()));
        in.imbue(std::locale::classic());
        boost::property_tree::read_ini(in, tree);
    } catch (const boost::property_tree::ini_parser_error& e) {
        RV_LOG_ERROR("KXSettings: Parser error {0} {1}\n", path.toString(), e.what());
        return getSettingsState();
    }
    const IniValues reader(std::move(tree));

    sections.clear();
    Section& product = sections[kProduct];
    product[kServer] = reader.text(kProduct, kServer, "");
    product[kServerCertificate] = reader.text(kProduct, kServerCertificate, "");
    product[kUserName] = reader.text(kProduct, kUserName, "");
    product[kUserPass] = reader.text(kProduct, kUserPass, "");
    product[kSyncMode] = reader.integer(kProduct, kSyncMode, 0);
    const std::string fresh = rv::crypto::format<rv::crypto::RVAsciiUpperCase>(installationIdentifier);
    product[kUuid] = reader.text(kProduct, kUuid, fresh);

    Section& common = sections[kCommon];
    common[kLicense] = reader.flag(kCommon, kLicense, false);
    common[kNotifications] = reader.flag(kCommon, kNotifications, true);
    common[kStartup] = reader.flag(kCommon, kStartup, true);
    common[kPaused] = reader.flag(kCommon, kPaused, true);
    common[kWidgetPinned] = reader.flag(kCommon, kWidgetPinned, false);
    common[kAppVersion] = reader.text(kCommon, kAppVersion, "");

    setSyncPath(reader.text(kGeneral, kSyncPath, syncPathText));
    setMountPoint(reader.text(kGeneral, kMountPoint, mountPointText));
    setShouldMountDir(reader.flag(kGeneral, kMountDirectory, mountDirectory));
    setLanguage(reader.text(kGeneral, kLanguage, languageText));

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
    // A file hidden by a failing stat is no missing file: the shell would start over without it.
    if (path.isEmpty() || !entryMayExist(path))
        state |= kStateNoFile;
    if (holdsUnreadFile())
        state |= kStateUnreadableFile;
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
