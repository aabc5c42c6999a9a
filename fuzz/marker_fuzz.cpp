// The sync-folder marker ".kestrix", which lies in the user's folder and may hold anything. The input
// is the file's whole text. Invariants: parsing gives a JSON object or our own syntax exception,
// nothing else; reading the file agrees with parsing the text; validation and the diff thread's check
// agree; a marker read and written again keeps its keys and its identity.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/KXSyncPath.h"
#include "corelib/RVException.h"
#include "corelib/fs/RVPath.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;
using kx::KXSyncPath;
using rv::fs::RVPath;

constexpr char kCache[] = ".kestrix.cache/";

// A scratch sync folder, removed when the process ends.
class Fixture {
public:
    Fixture() {
        char scratch[] = "/tmp/brindle-fuzz-marker-XXXXXX";
        if (mkdtemp(scratch) == nullptr)
            brindle::fuzz::fail("mkdtemp", __FILE__, __LINE__, "cannot make a scratch folder");
        folder = std::string(scratch) + "/";
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void writeMarker(const std::string& folder, const std::string& text) {
    std::ofstream out(folder + KXSyncPath::kMarkerName, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        brindle::fuzz::fail("write", __FILE__, __LINE__, "cannot write the marker");
}

// "user" and "uuid" as texts, or false when either is of another type.
bool identity(const nlohmann::json& object, std::string& user, std::string& uuid) {
    try {
        user = KXSyncPath::stringValue(object, "user");
        uuid = KXSyncPath::stringValue(object, "uuid");
        return true;
    } catch (const rv::RVSyntaxException&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = printable(text);
    const std::string& folder = fixture().folder;

    nlohmann::json parsed;
    bool parses = false;
    try {
        parsed = KXSyncPath::parseMarker(text);
        parses = true;
        FUZZ_CHECK(parsed.is_object(), shown + ": parsed into no object");
    } catch (const rv::RVSyntaxException&) {
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, shown + ": foreign exception " + e.what());
    }

    writeMarker(folder, text);
    nlohmann::json read;
    const KXSyncPath::MarkerRead result = KXSyncPath::readMarker(RVPath(folder), read);
    const bool small = size <= KXSyncPath::kMaxMarkerBytes;
    FUZZ_CHECK((result == KXSyncPath::MarkerRead::Ok) == (parses && small), shown + ": reading disagrees with parsing");
    FUZZ_CHECK(result == KXSyncPath::MarkerRead::Ok || result == KXSyncPath::MarkerRead::Invalid,
               shown + ": a plain file read as missing or unreadable");
    if (result != KXSyncPath::MarkerRead::Ok)
        return 0;
    FUZZ_CHECK(read == parsed, shown + ": the file read differs from the text parsed");

    KXSyncPath marker{RVPath(folder), RVPath(kCache)};
    marker.loadMetadata();
    std::string user;
    std::string uuid;
    if (!identity(read, user, uuid)) {
        bool refused = false;
        try {
            static_cast<void>(marker.validate("someone", "journal"));
        } catch (const rv::RVSyntaxException&) {
            refused = true;
        }
        FUZZ_CHECK(refused, shown + ": a value of the wrong type was validated");
        FUZZ_CHECK(!KXSyncPath::bindsTo(RVPath(folder), user, uuid), shown + ": bound with a bad value");
        return 0;
    }
    const int own = marker.validate(user, uuid);
    const int expected = user.empty() ? KXSyncPath::kMissing : uuid.empty() ? KXSyncPath::kNoUuid : KXSyncPath::kValid;
    FUZZ_CHECK(own == expected, shown + ": validate answers " + std::to_string(own) + " for its own user and journal");
    FUZZ_CHECK(KXSyncPath::bindsTo(RVPath(folder), user, uuid) == (!user.empty()),
               shown + ": the diff check disagrees with validation");
    if (!user.empty()) {
        FUZZ_CHECK(marker.validate(user + "x", uuid) == KXSyncPath::kOtherUser, shown + ": another user accepted");
        FUZZ_CHECK(!KXSyncPath::bindsTo(RVPath(folder), user + "x", uuid), shown + ": another user bound");
        FUZZ_CHECK(!KXSyncPath::bindsTo(RVPath(folder), user, uuid + "x"), shown + ": another journal bound");
    }

    FUZZ_CHECK(marker.commit(), shown + ": cannot rewrite the marker");
    nlohmann::json again;
    FUZZ_CHECK(KXSyncPath::readMarker(RVPath(folder), again) == KXSyncPath::MarkerRead::Ok,
               shown + ": the rewritten marker cannot be read");
    // Numbers beyond a double's range come back as null; the keys and the identity must not change.
    std::string userAgain;
    std::string uuidAgain;
    FUZZ_CHECK(identity(again, userAgain, uuidAgain) && userAgain == user && uuidAgain == uuid,
               shown + ": the rewritten marker names another identity: " + printable(marker.metadataText()));
    FUZZ_CHECK(again.size() == read.size(), shown + ": the rewritten marker lost keys");
    return 0;
}
