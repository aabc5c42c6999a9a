// The runtime's settings lock: writers on other threads change named keys on the current settings
// while a start holds the operations for its module steps, and a change the file refuses leaves
// memory and disk as they were.
#include <gtest/gtest.h>

#include <thread>

#include "tests/core/src/RuntimeFixture.h"
#include "tests/support/StdoutCapture.h"

namespace kx::test {
namespace {

using State = KXRuntimeInstance::KXRuntimeState;

// A server module whose start waits until the test opens the gate: the start holds the runtime's
// operations all that time, as a start does across its network steps.
class GatedServerModule : public ScriptedServerModule {
public:
    // Announces itself before it waits, so waitEntered returns while this start is still blocked.
    // `open` is not reset, so a later start passes straight through.
    bool start() override {
        {
            // The inner block ends before the base start runs, so the mutex is not held during
            // that call.
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            // The condition is checked before sleeping and after each wake-up, so a release that
            // came first is not missed.
            changed.wait(lock, [&] { return open; });
        }
        return ScriptedServerModule::start();
    }
    // Gives false after 60 seconds if no start arrives, which fails the test instead of hanging
    // it.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    // Both flags share one condition variable, so notify_all is used: a single notification could
    // wake the wrong waiter.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;  // guarded by mutex
    bool open = false;     // guarded by mutex
};

class RuntimeSettingsTest : public RuntimeTest {};

TEST_F(RuntimeSettingsTest, WritersOfDifferentKeysDuringAStartKeepBothAndNeverGoBack) {
    constexpr int kChanges = 1000;
    rv::RVAutoPtr<GatedServerModule> gated(new GatedServerModule);
    serverModule = gated;
    makeRuntime();
    runtime->login(true);
    // From here until release() the start stands inside the server module, which makes the overlap
    // with the writers certain and not a matter of timing.
    ASSERT_TRUE(gated->waitEntered());
    ASSERT_EQ(runtime->getState(), State::KXRuntimeStateStarting);

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    // Needs no lock: the reader thread alone adds to it, and the test looks at it after joining
    // that thread.
    std::vector<std::string> readErrors;
    withDeadline([&] {
        // Each writer counts upward in a key of its own. A writer that saved an outdated copy of
        // the settings would set the other key back, and the reader would see a smaller number.
        std::thread modes([&] {
            for (int i = 0; i < kChanges; ++i)
                if (!runtime->changeSettings({{KXSettings::kProduct, "syncMode", int64_t{i}}}))
                    ++failures;
        });
        std::thread languages([&] {
            for (int i = 0; i < kChanges; ++i)
                if (!runtime->changeSettings({{KXSettings::kGeneral, "language", "l" + std::to_string(i)}}))
                    ++failures;
        });
        // Every state of the file parses, and neither value ever goes back to an older one.
        std::thread reader([&] {
            int64_t lastMode = -1;
            int lastLanguage = -1;
            // The second condition gives the reader at least one pass even if both writers finish
            // before it is scheduled.
            while (writing || reads == 0) {
                // A new object in each pass reads the file itself, not the runtime's memory.
                const KXSettings read{rv::fs::RVPath(settingsPath)};
                const uint32_t state = read.getSettingsState();
                // A missing key gives -2, below the starting -1, so it counts as an error even in
                // the first pass.
                const int64_t mode = read.getValue(KXSettings::kProduct, "syncMode", int64_t{-2});
                const std::string language = read.language();
                // "en" is the language before the first change and counts as -1; "l12" gives 12
                // once its letter is cut off.
                const int number = language == "en" ? -1 : std::stoi(language.substr(1));
                // Equal numbers are fine, since the reader may see the same file twice; only a
                // step back or a state other than 0 is an error.
                if (state != 0 || mode < lastMode || number < lastLanguage)
                    readErrors.push_back("state " + std::to_string(state) + " mode " + std::to_string(mode) +
                                         " after " + std::to_string(lastMode) + ", language " + language);
                lastMode = mode;
                lastLanguage = number;
                ++reads;
            }
        });
        modes.join();
        languages.join();
        // Cleared after both writers are joined, so the reader covers their whole run, and before
        // its own join, which would otherwise not return.
        writing = false;
        reader.join();
    });
    // Both writers ended while the start still held the operations.
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateStarting);
    // The gate opens only after the state was checked; the start then has to finish normally with
    // settings that changed beneath it.
    gated->release();
    EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));

    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 0);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(readErrors.empty()) << readErrors.size() << " bad reads, first: " << readErrors.front();
    const KXSettings stored{rv::fs::RVPath(settingsPath)};
    // The counters run from 0, so the last value of each writer is 999; anything lower means a
    // lost final change.
    EXPECT_EQ(stored.getValue(KXSettings::kProduct, "syncMode", int64_t{-1}), kChanges - 1);
    EXPECT_EQ(stored.language(), "l" + std::to_string(kChanges - 1));
    EXPECT_EQ(stored.userName(), kUser);
    // Memory has to hold the same result as the file.
    EXPECT_EQ(runtime->getSettings().language(), stored.language());
    EXPECT_EQ(runtime->getSettings().getValue(KXSettings::kProduct, "syncMode", int64_t{-1}), kChanges - 1);
}

struct ChangeCase {
    const char* name;
    // Sent as the second entry of a call whose first entry is valid.
    KXSettingsChange change;
    bool accepted;
    const char* logged;  // part of the log line of a refusal
};

// 1 << 20 is 1048576 bytes. Defined ahead of the table because objects in one file are initialised
// in order and the table copies it.
const std::string kLongValue(1 << 20, 'v');

// The refusals cover two kinds: texts that would not read back as written, such as one that would
// start a section line of its own, and a key or value type that General does not take.
const ChangeCase kChangeCases[] = {
    {"LongValueReadsBack", {KXSettings::kProduct, "serverCertificate", kLongValue}, true, ""},
    {"Flag", {KXSettings::kCommon, "widgetPinned", true}, true, ""},
    {"SyncPath", {KXSettings::kGeneral, "syncPath", std::string("/elsewhere/")}, true, ""},
    {"LineBreak", {KXSettings::kProduct, "server", std::string("https://a.org/\n[Kestrix]")}, false,
     "holds a line break"},
    {"LeadingBlank", {KXSettings::kCommon, "appVersion", std::string(" 13.0.1")}, false, "begins or ends with a blank"},
    {"UnknownGeneralKey", {KXSettings::kGeneral, "colour", std::string("red")}, false, "cannot be set"},
    {"FlagForAPath", {KXSettings::kGeneral, "syncPath", true}, false, "cannot be set"},
};

class RuntimeSettingsChange : public RuntimeTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RuntimeSettingsChange, RefusedChangesLeaveMemoryAndFileAsTheyWere) {
    const ChangeCase& row = GetParam();
    makeRuntime();
    const std::string fileBefore = settingsText();
    const std::string serverBefore = runtime->getSettings().server();

    brindle::test::StdoutCapture log;
    // The valid key goes first on purpose: code that applied the entries one by one would already
    // have changed the server when it met the bad one.
    const bool accepted = runtime->changeSettings({{KXSettings::kProduct, "server", std::string("https://b.org/")},
                                                   row.change});
    const std::string output = log.finish();
    // Fatal, because the two branches below expect opposite outcomes.
    ASSERT_EQ(accepted, row.accepted) << output;
    const KXSettings stored{rv::fs::RVPath(settingsPath)};
    if (row.accepted) {
        EXPECT_EQ(stored.server(), "https://b.org/");
        EXPECT_EQ(runtime->getSettings().server(), "https://b.org/");
        // Compared in full, so a value cut off on writing or reading is noticed.
        if (row.change.key == "serverCertificate") {
            EXPECT_EQ(stored.serverCertificate(), kLongValue);
        }
        return;
    }
    // Nothing of the change happened, not even its first, valid key.
    EXPECT_EQ(settingsText(), fileBefore);
    EXPECT_EQ(runtime->getSettings().server(), serverBefore);
    // A refusal logs two things: the reason, which differs by row, and the outcome, which is the
    // same for all of them.
    EXPECT_NE(output.find(row.logged), std::string::npos) << output;
    EXPECT_NE(output.find("The settings were not changed"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeSettingsChange, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeSettingsTest, PasswordIsStoredEnciphered) {
    makeRuntime();
    // The password is handed over in the clear under its plain key, so changeSettings itself has
    // to encipher it. KXSettings::setValue, by contrast, stores the text it is given.
    ASSERT_TRUE(runtime->changeSettings({{KXSettings::kProduct, "userPass", std::string("n3w-pass")}}));
    EXPECT_EQ(settingsText().find("n3w-pass"), std::string::npos);
    // A new object deciphers what the file holds, so the text missing from the file was enciphered
    // and not dropped.
    EXPECT_EQ(KXSettings(rv::fs::RVPath(settingsPath)).userPass(), "n3w-pass");
}

}  // namespace
}  // namespace kx::test
