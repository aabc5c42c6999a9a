/*
 * Turns a reason, a file and a detail into the exception's message once, at construction, and
 * keeps the three parts for callers that branch on them.
 */
#include "core/src/common/KXSyncStateException.h"

#include <utility>

#include "corelib/RVString.h"

namespace kx {

namespace {

std::string describe(KXSyncStateException::Reason reason, const std::string& file, const std::string& detail) {
    switch (reason) {
        case KXSyncStateException::Reason::NewerVersion:
            return rv::RVString::format("The sync state {0} was written by a newer program ({1})", file, detail);
        case KXSyncStateException::Reason::ReadOnly:
            return rv::RVString::format("The sync state {0} cannot be written ({1})", file, detail);
        case KXSyncStateException::Reason::Unusable:
            break;
    }
    return rv::RVString::format("The sync state {0} cannot be used ({1})", file, detail);
}

}  // namespace

// The base is initialised before the members, so describe still reads file and detail whole; the
// moves that empty them come afterwards.
KXSyncStateException::KXSyncStateException(Reason reason, std::string file, std::string detail)
    : RVExceptionImpl("KXSyncStateException", describe(reason, file, detail), 0),
      reason(reason),
      file(std::move(file)),
      detail(std::move(detail)) {}

}  // namespace kx
