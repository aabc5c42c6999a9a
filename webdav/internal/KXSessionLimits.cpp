#include "webdav/internal/KXSessionLimits.h"

namespace kx::neon {

void applyTimeouts(ne_session* session, const KXSessionTimeouts& timeouts) {
    if (timeouts.connectSeconds > 0)
        ne_set_connect_timeout(session, timeouts.connectSeconds);
    if (timeouts.readSeconds > 0)
        ne_set_read_timeout(session, timeouts.readSeconds);
}

}  // namespace kx::neon
