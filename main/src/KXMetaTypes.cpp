/*
 * Registers the value types with Qt under the names that queued signals look them up by. Each
 * function has its own static once_flag, so repeated or simultaneous calls register its group
 * once.
 */
#include "main/src/KXMetaTypes.h"

#include <mutex>

#include "main/qt/Models/KXDataModelItem.h"

namespace kx::ui {

void registerMetaTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<KXSSLCertificate>("KXSSLCertificate");
        qRegisterMetaType<KXSSLCertificate::KXSSLCertificateFailure>("KXSSLCertificate::KXSSLCertificateFailure");
    });
}

void registerItemMetaType() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<KXDataModelItemPtr>("KXDataModelItemPtr");
        qRegisterMetaType<KXDataModelItemPtr>("kx::ui::KXUIWidgetDataModel::model_type_managed");
    });
}

}  // namespace kx::ui
