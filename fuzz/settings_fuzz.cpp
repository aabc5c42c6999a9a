// The settings file "settings.ini" as any text a disk, an older version or a hand edit may leave.
// The input is the file's whole text. Invariants: reading never throws; the state's summary bits go
// with their detail bits; whatever is read can be written, with mode 0600, and reads back to the same
// settings; and a file that holds the account (the input followed by an account) never reads, or is
// written back, without it, whatever lines come before.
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
constexpr char kUser[] = "ann@example.com";
constexpr char kServer[] = "https://kestrix.example.com";
constexpr char kStored[] = "c3RvcmVk";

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

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        brindle::fuzz::fail("write", __FILE__, __LINE__, "cannot write the settings file");
}

// Reads the file, writes it and reads it again: the same settings each time.
KXSettings readWriteRead(const std::string& file, const std::string& shown) {
    KXSettings settings{rv::fs::RVPath(file)};
    checkState(settings.getSettingsState(), shown);
    FUZZ_CHECK(hasCommon(settings), shown + ": a file that exists was not read");
    FUZZ_CHECK(settings.serialize(), shown + ": settings read from a file cannot be written: " +
                                         printable(readFile(file)));
    struct stat info {};
    FUZZ_CHECK(::stat(file.c_str(), &info) == 0 && (info.st_mode & 0077) == 0,
               shown + ": the settings file is readable by others");
    KXSettings reread{rv::fs::RVPath(file)};
    checkState(reread.getSettingsState(), shown);
    FUZZ_CHECK(reread.serializedText() == settings.serializedText(),
               shown + ": written settings read back differently: " + printable(settings.serializedText()) +
                   " became " + printable(reread.serializedText()));
    return reread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = printable(text);
    const Fixture& f = fixture();
    try {
        writeFile(f.file, text);
        static_cast<void>(readWriteRead(f.file, shown));

        // The account comes last, so no line of the input may take it away: not one the reader
        // skips, nor a repeated key, which counts only when it comes later.
        writeFile(f.file, text + "\n[Kestrix]\nuserName=" + kUser + "\nserver=" + kServer + "\nuserPass=" + kStored +
                              "\n");
        const KXSettings withAccount = readWriteRead(f.file, shown);
        FUZZ_CHECK(withAccount.userName() == kUser && withAccount.server() == kServer &&
                       withAccount.userPassEnc() == kStored,
                   shown + ": the account is gone: " + printable(readFile(f.file)));
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, shown + ": exception " + e.what());
    }
    return 0;
}
