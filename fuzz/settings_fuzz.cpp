// The settings file "settings.ini" as any text a disk, an older version or a hand edit may leave.
// The input is the file's whole text. Invariants: reading never throws; the state's summary bits go
// with their detail bits; a write either succeeds, with mode 0600, and reads back to the same settings,
// or fails and leaves the file byte for byte as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/src/KXSettings.h"
#include "corelib/RVException.h"
#include "corelib/fs/RVPath.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;
using kx::KXSettings;

constexpr uint32_t kKnownBits = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000;
constexpr uint32_t kAccountDetail = 0x10 | 0x20 | 0x40 | 0x800;
constexpr uint32_t kFolderDetail = 0x100 | 0x200 | 0x400;

// A scratch application folder, removed when the process ends. A stored password that names the
// keyring must not reach a real session bus.
class Fixture {
public:
    Fixture() {
        char scratch[] = "/tmp/brindle-fuzz-settings-XXXXXX";
        if (mkdtemp(scratch) == nullptr)
            brindle::fuzz::fail("mkdtemp", __FILE__, __LINE__, "cannot make a scratch folder");
        folder = scratch;
        file = folder + "/settings.ini";
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-bus").c_str(), 1);
        unsetenv("DISPLAY");
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    std::string file;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void checkState(uint32_t state, const std::string& shown) {
    FUZZ_CHECK((state & ~kKnownBits) == 0, shown + ": unknown state bits " + std::to_string(state));
    FUZZ_CHECK(((state & 0x4) != 0) == ((state & kAccountDetail) != 0), shown + ": account bits disagree");
    FUZZ_CHECK(((state & 0x8) != 0) == ((state & kFolderDetail) != 0), shown + ": folder bits disagree");
}

// Only a file the reader took yields the "Common" section.
bool hasCommon(const KXSettings& settings) {
    try {
        static_cast<void>(settings.getSection(KXSettings::kCommon));
        return true;
    } catch (const rv::RVInvalidArgumentException&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = printable(text);
    const Fixture& f = fixture();
    {
        std::ofstream out(f.file, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out)
            brindle::fuzz::fail("write", __FILE__, __LINE__, "cannot write the settings file");
    }

    try {
        KXSettings settings{rv::fs::RVPath(f.file)};
        checkState(settings.getSettingsState(), shown);

        const std::string before = readFile(f.file);
        if (!settings.serialize()) {
            FUZZ_CHECK(readFile(f.file) == before, shown + ": a failed write changed the file");
            return 0;
        }
        struct stat info {};
        FUZZ_CHECK(::stat(f.file.c_str(), &info) == 0 && (info.st_mode & 0077) == 0,
                   shown + ": the settings file is readable by others");
        // What we wrote reads back as written. A file the reader refused gave no values at all, and
        // the first reading of our own file fills in the defaults, so compare from there on.
        KXSettings reread{rv::fs::RVPath(f.file)};
        FUZZ_CHECK(hasCommon(reread), shown + ": the reader refused the file we wrote: " + printable(readFile(f.file)));
        checkState(reread.getSettingsState(), shown);
        if (hasCommon(settings))
            FUZZ_CHECK(reread.serializedText() == settings.serializedText(),
                       shown + ": written settings read back differently: " + printable(settings.serializedText()) +
                           " became " + printable(reread.serializedText()));
        FUZZ_CHECK(reread.serialize(), shown + ": settings read from our own file cannot be written");
        const KXSettings third{rv::fs::RVPath(f.file)};
        FUZZ_CHECK(third.serializedText() == reread.serializedText(),
                   shown + ": rewritten settings read back differently: " + printable(reread.serializedText()) +
                       " became " + printable(third.serializedText()));
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, shown + ": exception " + e.what());
    }
    return 0;
}
