// Whether a folder can become the sync folder of an account: it does not exist yet (it will be
// made), or it already is this very user's sync folder by its marker ".kestrix". A folder the
// settings file could not name is refused as well, before anything is written. Stateless; any
// thread, but the wizard asks from the GUI thread.
#pragma once

#include <cstdint>
#include <string>

#include <QString>

#include "corelib/fs/RVFile.h"

namespace kx::ui {

// The age callers pass; the marker's "stamp" is read for its type only and does not enter the
// verdict: a folder of this user stays this user's folder however old its marker.
constexpr int64_t kSyncPathMaxAgeSeconds = 3600;

// True when `folder` may be the sync folder of `user` (compared byte for byte). A marker that does
// not parse, or whose "user" is no text or "stamp" no unsigned number, makes the folder unusable
// ("Parse lock exception" in the log). When the settings file could not hold the folder's path,
// the answer is false and `unstorable` (when given) gets the reason naming the refused key;
// otherwise it is left empty.
bool isSyncPathValid(const rv::fs::RVFile& folder, const std::string& user, int64_t maxAgeSeconds,
                     QString* unstorable = nullptr);

}  // namespace kx::ui
