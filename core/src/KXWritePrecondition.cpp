#include "core/src/KXWritePrecondition.h"

#include <string>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"

namespace kx {

namespace {

constexpr char kWeakTagPrefix[] = "W/";

// If-Match with the row's tag, or no condition when the tag cannot match the server's.
KXWebdavPrecondition ifMatchRow(const KXFile& record, const char* operation) {
    if (record.etag.isEmpty()) {
        RV_LOG_INFO("No condition on the {0} of {1}: its row has no entity tag\n", operation, record.path);
        return KXWebdavPrecondition();
    }
    if (rv::RVString::startsWith(record.etag.value, kWeakTagPrefix)) {
        RV_LOG_INFO("No condition on the {0} of {1}: its entity tag is weak\n", operation, record.path);
        return KXWebdavPrecondition();
    }
    return KXWebdavPrecondition::ifMatch(record.etag.toString());
}

}  // namespace

KXWebdavPrecondition uploadPrecondition(const KXFile& record) {
    switch (record.remoteState) {
    case KXFile::ON_REMOTE:
        return ifMatchRow(record, "upload");
    case KXFile::ON_UNKNOWN:
        return KXWebdavPrecondition::ifNoneMatchAny();
    default:
        RV_LOG_INFO("No condition on the upload of {0}: remote state {1}\n", record.path,
                    static_cast<int>(record.remoteState));
        return KXWebdavPrecondition();
    }
}

KXWebdavPrecondition deletePrecondition(const KXFile& record) { return ifMatchRow(record, "delete"); }

}  // namespace kx
