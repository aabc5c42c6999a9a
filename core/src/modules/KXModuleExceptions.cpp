/*
 * Hands its own type name, the message and the code to the exception base.
 */
#include "core/src/modules/KXModuleExceptions.h"

#include <utility>

namespace kx::module {

KXSharePathRefusedException::KXSharePathRefusedException(std::string message, int32_t code)
    : RVExceptionImpl("KXSharePathRefusedException", std::move(message), code) {}

}  // namespace kx::module
