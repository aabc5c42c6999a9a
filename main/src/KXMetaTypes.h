// The value types that travel in queued Qt signals between threads, registered once per process:
// the registrations outlive a restart, which builds a new application object in the same process.
#pragma once

#include <QMetaType>

#include "webdav/KXSSLCertificate.h"

Q_DECLARE_METATYPE(KXSSLCertificate)
Q_DECLARE_METATYPE(KXSSLCertificate::KXSSLCertificateFailure)

namespace kx::ui {

// Safe to call from every run; registers on the first call only.
void registerMetaTypes();
// The file row that the runtime's item events carry (KXDataModelItemPtr), under its own name and
// the name of the recent-files model's row type; once per process like the above.
void registerItemMetaType();

}  // namespace kx::ui
