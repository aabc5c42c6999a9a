// The start task's first decision, row by row: the settings state and the silent flag in, the
// action out; the first row whose bits the state holds wins.
#include <gtest/gtest.h>

#include "core/src/KXSettings.h"
#include "main/src/KXStartTable.h"

namespace kx::ui::test {
namespace {

using A = KXStartAction;
using S = KXSettings;

struct StartRow {
    const char* name;
    uint32_t state;
    A loud;    // silent flag off
    A silent;  // silent flag on
};

constexpr uint32_t kIncomplete = S::kStateAccountIncomplete;
constexpr uint32_t kFolder = S::kStateSyncFolderUnusable;

const StartRow kRows[] = {
    {"NoFile", S::kStateNoFile, A::ClearStateAndShowLogin, A::ClearStateQuietly},
    // A first start: no file, and so nothing of the account or the folder either.
    {"NoFileNothingElse", S::kStateNoFile | kIncomplete | S::kStateNoUserName | S::kStateNoServer | S::kStateNoPassword |
                              kFolder | S::kStateNoSyncPath,
     A::ClearStateAndShowLogin, A::ClearStateQuietly},
    {"NoUserName", kIncomplete | S::kStateNoUserName, A::ShowLogin, A::ShowLogin},
    {"NoUserNameBeforeNoServer", kIncomplete | S::kStateNoUserName | S::kStateNoServer, A::ShowLogin, A::ShowLogin},
    {"NoServer", kIncomplete | S::kStateNoServer, A::ShowLogin, A::Nothing},
    {"NoPassword", kIncomplete | S::kStateNoPassword, A::ShowLogin, A::Nothing},
    {"NoPasswordBeforeFolder", kIncomplete | S::kStateNoPassword | kFolder | S::kStateSyncPathMissing, A::ShowLogin,
     A::Nothing},
    {"UndecipherablePassword", kIncomplete | S::kStateUndecipherablePassword, A::ShowPasswordPage,
     A::ShowPasswordPage},
    {"NoSyncPath", kFolder | S::kStateNoSyncPath, A::ShowLogin, A::ShowLogin},
    {"SyncFolderMissing", kFolder | S::kStateSyncPathMissing, A::AskResyncMissingFolder, A::AskResyncMissingFolder},
    {"ForeignMarker", kFolder | S::kStateForeignMarker, A::AskResyncForeignFolder, A::AskResyncForeignFolder},
    {"NewerVersion", S::kStateNewerVersion, A::VersionConflict, A::VersionConflict},
    {"FolderBeforeNewerVersion", kFolder | S::kStateForeignMarker | S::kStateNewerVersion, A::AskResyncForeignFolder,
     A::AskResyncForeignFolder},
    {"Ready", S::kStateReady, A::NormalStart, A::NormalStart},
    // Bits that no row names alone.
    {"AccountBitAlone", kIncomplete, A::Nothing, A::Nothing},
    {"FolderBitAlone", kFolder, A::Nothing, A::Nothing},
    {"UnreadableFileAlone", S::kStateUnreadableFile, A::Nothing, A::Nothing},
    {"NoUserNameWithoutTheAccountBit", S::kStateNoUserName, A::Nothing, A::Nothing},
};

class StartTable : public ::testing::TestWithParam<StartRow> {};

TEST_P(StartTable, FirstMatchingRowDecides) {
    const StartRow& row = GetParam();
    EXPECT_STREQ(toString(decideStart(row.state, false)), toString(row.loud));
    EXPECT_STREQ(toString(decideStart(row.state, true)), toString(row.silent));
}

INSTANTIATE_TEST_SUITE_P(Rows, StartTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::ui::test
