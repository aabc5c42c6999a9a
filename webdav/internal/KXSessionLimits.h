// What every neon session of the server access is set up with, the WebDAV client's and
// autodiscover's alike: the connect and read time-outs, and a bound on the authentication
// challenges one request answers.
#pragma once

#include <ne_session.h>

#include "webdav/KXSessionTimeouts.h"

namespace kx::neon {

// 401 answers one request answers before it ends as refused (NE_AUTH): the first challenge and a
// nonce gone stale twice. neon answers a challenge marked stale again without asking for
// credentials, so a server that calls every answer stale would otherwise hold the request for ever.
constexpr int kMaxChallengesPerRequest = 3;

// Registers the bound. Call before ne_add_server_auth: neon runs hooks in the order they were
// registered, and this one must see a 401 before neon's own authentication retries it.
void limitChallengesPerRequest(ne_session* session);

void applyTimeouts(ne_session* session, const KXSessionTimeouts& timeouts);

}  // namespace kx::neon
