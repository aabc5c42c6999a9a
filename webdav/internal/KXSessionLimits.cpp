#include "webdav/internal/KXSessionLimits.h"

#include <ne_request.h>

#include <new>

namespace kx::neon {

namespace {

constexpr int kStatusUnauthorized = 401;
// The key of a request's challenge count among its private values.
constexpr const char* kChallengeCountKey = "kx-challenge-count";

void createCount(ne_request* request, void* /*userData*/, const char* /*method*/, const char* /*target*/) {
    // Without a count the request is simply not bounded; neon's own limits still apply.
    ne_set_request_private(request, kChallengeCountKey, new (std::nothrow) int(0));
}

void destroyCount(ne_request* request, void* /*userData*/) {
    delete static_cast<int*>(ne_get_request_private(request, kChallengeCountKey));
}

int countChallenge(ne_request* request, void* /*userData*/, const ne_status* status) {
    if (status == nullptr || status->code != kStatusUnauthorized)
        return NE_OK;
    auto* count = static_cast<int*>(ne_get_request_private(request, kChallengeCountKey));
    if (count == nullptr || ++*count <= kMaxChallengesPerRequest)
        return NE_OK;
    ne_set_error(ne_get_session(request), "Authentication refused: the server challenged one request %d times",
                 *count);
    return NE_AUTH;
}

}  // namespace

void limitChallengesPerRequest(ne_session* session) {
    ne_hook_create_request(session, &createCount, nullptr);
    ne_hook_post_send(session, &countChallenge, nullptr);
    ne_hook_destroy_request(session, &destroyCount, nullptr);
}

void applyTimeouts(ne_session* session, const KXSessionTimeouts& timeouts) {
    if (timeouts.connectSeconds > 0)
        ne_set_connect_timeout(session, timeouts.connectSeconds);
    if (timeouts.readSeconds > 0)
        ne_set_read_timeout(session, timeouts.readSeconds);
}

}  // namespace kx::neon
