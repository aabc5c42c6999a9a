/*
 * Kills the process on the spot, without any cleanup, when the given step equals the armed one.
 */
#include "core/src/modules/internal/KXCrashPointForTesting.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace kx::internal {

void crashPointForTesting(const char* step) {
    static const char* const armed = std::getenv("BRINDLE_CRASH_AT");
    if (armed != nullptr && std::strcmp(armed, step) == 0)
        ::raise(SIGKILL);
}

}  // namespace kx::internal
