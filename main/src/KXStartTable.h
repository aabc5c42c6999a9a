// What the start task does first, decided from the settings state and the silent flag alone: the
// first row of the start table whose bits the state holds. No side effect; AppDelegate::startupTask
// carries the action out.
#pragma once

#include <cstdint>

namespace kx::ui {

enum class KXStartAction {
    ClearStateQuietly,       // no settings file, silent start: forget the account state, log it
    ClearStateAndShowLogin,  // no settings file: forget the account state, login wizard
    ShowLogin,               // login wizard at its first page
    ShowPasswordPage,        // the stored password cannot be deciphered
    AskResyncMissingFolder,  // "Resync" or "Quit": the sync folder is gone
    AskResyncForeignFolder,  // "Resync" or "Quit": the folder belongs to another user
    VersionConflict,         // settings of a newer version: tell and quit
    NormalStart,             // everything ready: check the login and start
    Nothing,                 // a state no row names: stay in the tray
};

KXStartAction decideStart(uint32_t settingsState, bool silent);

const char* toString(KXStartAction action);

}  // namespace kx::ui
