// What every neon session of the server access is set up with, the WebDAV client's and
// autodiscover's alike.
#pragma once

#include <ne_session.h>

#include "webdav/KXSessionTimeouts.h"

namespace kx::neon {

void applyTimeouts(ne_session* session, const KXSessionTimeouts& timeouts);

}  // namespace kx::neon
