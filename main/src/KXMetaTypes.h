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

}  // namespace kx::ui
