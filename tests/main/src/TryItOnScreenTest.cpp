// The README's "Try it" as a person does it, on a virtual X server: the installed program started
// with an empty home opens the login wizard; its manual setup is clicked through against the test
// server on 127.0.0.1 (its self-signed certificate accepted once), a sync mode is chosen and "Sync
// Now" pressed. The tray's widget then reads "Synced" and every file of the account is in
// ~/Kestrix with the server's content. A "-quit" afterwards ends the program cleanly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Sha256Hex.h"
#include "tests/support/TestServer.h"
// Last: it brings Xlib's macros.
#include "tests/main/src/ProgramOnScreen.h"

namespace {

namespace stdfs = std::filesystem;
using brindle::test::ShownItem;

constexpr char kUser[] = "alice@example.test";
constexpr char kPassword[] = "alice-secret";
// What `make testserver` seeds, in short: alice's own files in folders of several depths, an empty
// folder, and a folder bob shares with her.
constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
         "display_name": "Alice Example", "default_files": "/webdav/alice@example.test/Documents/"},
        {"login": "bob@example.test", "password": "bob-secret", "email": "bob@example.test",
         "display_name": "Bob Example", "default_files": "/webdav/bob@example.test/Documents/"}],
    "folders": [{"user": "alice@example.test", "path": "Projects"},
                {"user": "alice@example.test", "path": "Projects/Drafts"},
                {"user": "alice@example.test", "path": "Empty"},
                {"user": "bob@example.test", "path": "Team"}],
    "files": [{"user": "alice@example.test", "path": "Documents/Welcome.txt", "text": "Welcome to Kestrix Brindle.\n"},
              {"user": "alice@example.test", "path": "Projects/plan.txt", "text": "1. Try Brindle\n2. Sync\n"},
              {"user": "alice@example.test", "path": "Projects/Drafts/notes.txt", "text": "A draft.\n"},
              {"user": "alice@example.test", "path": "Photos/empty.bin", "size": 65536},
              {"user": "bob@example.test", "path": "Team/roadmap.txt", "text": "Shared by bob.\n"}],
    "shares": [{"owner": "bob@example.test", "path": "Team", "user": "alice@example.test", "level": "write"}]})";

class TryItOnScreenTest : public brindle::test::ProgramOnScreen {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        if (IsSkipped())
            return;
        brindle::test::TestServer::Options options;
        options.selfSigned = true;
        server = std::make_unique<brindle::test::TestServer>(options);
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        // As `make testserver` does: the server names itself as the account's DAV server.
        const nlohmann::json autodiscover = {
            {"autodiscover",
             {{"version", "13.0.1.2"}, {"protocols", {{{"type", "DAV"}, {"server", server->httpsUrl() + "/"}}}}}}};
        ASSERT_EQ(server->control("POST", "config", autodiscover.dump()).status, 200);
    }

    // The files of alice's tree on the server that the sync folder lacks or holds with other content.
    std::vector<std::string> missingFiles() const {
        std::vector<std::string> missing;
        const auto reply = server->control("GET", std::string("tree?user=") + kUser);
        const nlohmann::json tree = nlohmann::json::parse(reply.body, nullptr, false);
        if (!tree.is_array() || tree.empty())
            return {"<no tree: " + reply.body + ">"};
        for (const nlohmann::json& node : tree) {
            const std::string path = node.value("path", "");
            const stdfs::path local = syncFolder() / path;
            if (node.value("is_dir", false)) {
                if (!stdfs::is_directory(local))
                    missing.push_back(path);
            } else if (!stdfs::is_regular_file(local) ||
                       brindle::test::sha256Hex(brindle::test::readAll(local)) != node.value("sha256", "")) {
                missing.push_back(path);
            }
        }
        return missing;
    }
    stdfs::path syncFolder() const { return home() / "Kestrix"; }

    std::unique_ptr<brindle::test::TestServer> server;
};

TEST_F(TryItOnScreenTest, ManualSetupSignsInAndSyncsTheAccountsFiles) {
    ASSERT_NO_FATAL_FAILURE(startProgram());

    // The wizard's licence page, then its "Manual Setup".
    ASSERT_TRUE(waitShown("AutoLogin", "licenseCheckBox")) << "the login wizard never opens";
    screenshot("TryIt-wizard");
    // Its box: the middle of the line is the licence's link.
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("AutoLogin", "licenseCheckBox/box"));
    ASSERT_TRUE(waitShown("AutoLogin", "licenseCheckBox", [](const ShownItem& i) { return i.checked == true; }));
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("AutoLogin", "licensePage/nextButton"));
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("AutoLogin", "manualSetupButton"));

    // Welcome, then the account as the test server prints it.
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("ManualLogin", "nextButton"));
    const std::string address = server->httpsUrl();
    ASSERT_NO_FATAL_FAILURE(typeInto("ManualLogin", "serverField", address));
    ASSERT_TRUE(waitShown("ManualLogin", "serverField", [&](const ShownItem& i) { return i.text == address; }));
    ASSERT_NO_FATAL_FAILURE(typeInto("ManualLogin", "userField", kUser));
    ASSERT_TRUE(waitShown("ManualLogin", "userField", [](const ShownItem& i) { return i.text == kUser; }));
    ASSERT_NO_FATAL_FAILURE(typeInto("ManualLogin", "passwordField", kPassword));
    ASSERT_TRUE(waitShown("ManualLogin", "passwordField/field",
                          [](const ShownItem& i) { return i.textLength == int(sizeof kPassword) - 1; }));
    screenshot("TryIt-account");
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("ManualLogin", "nextButton"));

    // The self-signed certificate, accepted once.
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("", "confirmation"));
    ASSERT_TRUE(waitShown("", "confirmation", [](const ShownItem& i) { return i.checked == true; }));
    screenshot("TryIt-certificate");
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("", "primaryButton"));

    // The sync folder the wizard proposes, then the sync mode and "Sync Now".
    ASSERT_TRUE(waitShown("ManualLogin", "foldersPage/syncPath", [&](const ShownItem& i) {
        return stdfs::path(i.text).lexically_normal() == (syncFolder() / "").lexically_normal();
    })) << "the wizard never reaches the folders page with " << syncFolder();
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("ManualLogin", "nextButton"));
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("ManualLogin", "allRadio"));
    ASSERT_TRUE(waitShown("ManualLogin", "allRadio", [](const ShownItem& i) { return i.checked == true; }));
    screenshot("TryIt-complete");
    ASSERT_NO_FATAL_FAILURE(clickWhenReady("ManualLogin", "nextButton"));

    // The tray's widget reads "Synced" and the account's files are there.
    std::vector<std::string> missing;
    std::string status;
    EXPECT_TRUE(brindle::test::waitFor(
        [&] {
            const std::optional<ShownItem> line = shown("Widget", "statusLine", true);
            status = line ? line->text : "<no status line>";
            missing = missingFiles();
            return status == "Synced" && missing.empty();
        },
        brindle::test::kScreenDeadline))
        << "the tray reads \"" << status << "\"; missing in the sync folder: " << ::testing::PrintToString(missing);
    screenshot("TryIt-end");
    EXPECT_EQ(quitProgram(), 0);
}

}  // namespace
