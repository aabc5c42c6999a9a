#include "main/qt/Login/KXSyncPathValidity.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/src/KXSettings.h"
#include "core/src/KXSyncPath.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "main/qt/Models/KXUILoginViewModel.h"

namespace kx::ui {

namespace {

constexpr char kUser[] = "user";
constexpr char kStamp[] = "stamp";

// The marker's user; throws rv::RVSyntaxException for a marker that does not read as ours.
std::string markerUser(const rv::fs::RVPath& root) {
    nlohmann::json marker;
    std::string error;
    switch (kx::KXSyncPath::readMarker(root, marker, &error)) {
        case kx::KXSyncPath::MarkerRead::Ok:
            break;
        case kx::KXSyncPath::MarkerRead::Invalid:
            throw rv::RVSyntaxException(error, 0);
        case kx::KXSyncPath::MarkerRead::Missing:
        case kx::KXSyncPath::MarkerRead::Unreadable:
            // It exists (checked before) but cannot be opened: nobody's marker we could match.
            RV_LOG_ERROR("Cannot read the marker of {0}\n", root.toString());
            return std::string();
    }
    const auto stamp = marker.find(kStamp);
    if (stamp != marker.end() && !stamp->is_number_unsigned())
        throw rv::RVSyntaxException("The marker's stamp is no unsigned number", 0);
    return kx::KXSyncPath::stringValue(marker, kUser);
}

}  // namespace

bool isSyncPathValid(const rv::fs::RVFile& folder, const std::string& user, int64_t /*maxAgeSeconds*/,
                     QString* unstorable) {
    if (unstorable != nullptr)
        unstorable->clear();
    rv::fs::RVPath root = folder.rvpath();
    root.makeDirectory();
    kx::KXSettings probe;
    probe.setSyncPath(root.toString());
    const QString refused = KXUILoginViewModel::unstorable(probe);
    if (!refused.isEmpty()) {
        RV_LOG_ERROR("The settings cannot name the sync folder {0}: {1}\n", root.toString(), refused.toStdString());
        if (unstorable != nullptr)
            *unstorable = refused;
        return false;
    }
    if (!folder.directoryExists())
        return true;
    if (!rv::fs::RVFile(rv::fs::RVPath(root).setFileName(kx::KXSyncPath::kMarkerName)).exists())
        return false;
    try {
        return markerUser(root) == user;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Parse lock exception {0}\n", e.what());
        return false;
    }
}

}  // namespace kx::ui
