// The failures of the sync modules that their callers tell apart by type. Thrown by value, code 0.
#pragma once

#include <cstdint>
#include <string>

#include "corelib/RVException.h"

namespace kx::module {

// A local path in the folder that stands for another user (owner/...) but in none of the folders
// that user shares with the account: the server holds no folder the client may write it to, so no
// server path is made up for it.
class KXSharePathRefusedException : public rv::RVExceptionImpl<KXSharePathRefusedException> {
public:
    KXSharePathRefusedException(std::string message, int32_t code);
};

}  // namespace kx::module
