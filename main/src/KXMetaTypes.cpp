#include "main/src/KXMetaTypes.h"

#include <mutex>

namespace kx::ui {

void registerMetaTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<KXSSLCertificate>("KXSSLCertificate");
        qRegisterMetaType<KXSSLCertificate::KXSSLCertificateFailure>("KXSSLCertificate::KXSSLCertificateFailure");
    });
}

}  // namespace kx::ui
