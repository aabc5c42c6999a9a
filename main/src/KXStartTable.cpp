/*
 * Maps the settings state to one start action by testing bit combinations from top to bottom and
 * returning at the first that fits. When a state holds the bits of several rows, the order of the
 * tests decides, so moving a row can change the result. The silent flag matters only for a missing
 * settings file and for a missing server or password.
 */
#include "main/src/KXStartTable.h"

#include "core/src/KXSettings.h"

namespace kx::ui {

namespace {

// True only when every bit of `bits` is set: for bits 0b011 the state 0b111 passes and 0b001 does
// not.
bool holds(uint32_t state, uint32_t bits) { return (state & bits) == bits; }

}  // namespace

KXStartAction decideStart(uint32_t s, bool silent) {
    if (holds(s, KXSettings::kStateNoFile))
        return silent ? KXStartAction::ClearStateQuietly : KXStartAction::ClearStateAndShowLogin;
    if (holds(s, KXSettings::kStateAccountIncomplete | KXSettings::kStateNoUserName))
        return KXStartAction::ShowLogin;
    // Two tests, because one mask with both bits would ask for server and password to be missing
    // together.
    if (holds(s, KXSettings::kStateAccountIncomplete | KXSettings::kStateNoServer) ||
        holds(s, KXSettings::kStateAccountIncomplete | KXSettings::kStateNoPassword))
        return silent ? KXStartAction::Nothing : KXStartAction::ShowLogin;
    if (holds(s, KXSettings::kStateAccountIncomplete | KXSettings::kStateUndecipherablePassword))
        return KXStartAction::ShowPasswordPage;
    if (holds(s, KXSettings::kStateSyncFolderUnusable | KXSettings::kStateNoSyncPath))
        return KXStartAction::ShowLogin;
    if (holds(s, KXSettings::kStateSyncFolderUnusable | KXSettings::kStateSyncPathMissing))
        return KXStartAction::AskResyncMissingFolder;
    if (holds(s, KXSettings::kStateSyncFolderUnusable | KXSettings::kStateForeignMarker))
        return KXStartAction::AskResyncForeignFolder;
    if (holds(s, KXSettings::kStateNewerVersion))
        return KXStartAction::VersionConflict;
    // Compared for equality, not with holds(), so a further bit beside kStateReady prevents the
    // normal start.
    if (s == KXSettings::kStateReady)
        return KXStartAction::NormalStart;
    return KXStartAction::Nothing;
}

const char* toString(KXStartAction action) {
    switch (action) {
        case KXStartAction::ClearStateQuietly:
            return "ClearStateQuietly";
        case KXStartAction::ClearStateAndShowLogin:
            return "ClearStateAndShowLogin";
        case KXStartAction::ShowLogin:
            return "ShowLogin";
        case KXStartAction::ShowPasswordPage:
            return "ShowPasswordPage";
        case KXStartAction::AskResyncMissingFolder:
            return "AskResyncMissingFolder";
        case KXStartAction::AskResyncForeignFolder:
            return "AskResyncForeignFolder";
        case KXStartAction::VersionConflict:
            return "VersionConflict";
        case KXStartAction::NormalStart:
            return "NormalStart";
        case KXStartAction::Nothing:
            return "Nothing";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "?";
}

}  // namespace kx::ui
