/*
 * Cancellation travels through one shared atomic number: cancel() raises it from Active, and
 * tokens bound to it read it at each poll. Nothing here lowers it, so a token that has seen a
 * request keeps seeing it. A token without a state answers no to both queries.
 */
#include "corelib/threads/RVCancellationToken.h"

#include "corelib/RVException.h"
#include "corelib/RVLog.h"

namespace rv {

const RVSharedPtr<RVCancellationToken> RVCancellationToken::None(new RVCancellationToken());

RVCancellationTokenSource::RVCancellationTokenSource()
    : state(std::make_shared<std::atomic<int32_t>>(Active)) {}

RVCancellationTokenSource& RVCancellationTokenSource::operator=(const RVCancellationTokenSource& other) {
    // Self-assignment keeps the state, so tokens already handed out stay connected to this source.
    if (this != &other)
        state = std::make_shared<std::atomic<int32_t>>(other.state->load());
    return *this;
}

RVCancellationTokenSource::~RVCancellationTokenSource() { RV_LOG_INFO("~RVCancellationTokenSource\n"); }

RVSharedPtr<RVCancellationToken> RVCancellationTokenSource::token() {
    return RVSharedPtr<RVCancellationToken>(new RVCancellationToken(state));
}

void RVCancellationTokenSource::cancel() noexcept {
    int32_t expected = Active;
    // Succeeds only from Active; a repeated call finds 2 or 3 and changes nothing.
    if (state->compare_exchange_strong(expected, Cancelling))
        state->exchange(Canceled);
}

RVCancellationToken::RVCancellationToken(RVCancellationTokenSource::SharedState state)
    : state(std::move(state)) {}

RVCancellationToken::~RVCancellationToken() { RV_LOG_INFO("~RVCancellationToken\n"); }

bool RVCancellationToken::canBeCanceled() const noexcept {
    return state && state->load() != RVCancellationTokenSource::CannotBeCanceled;
}

bool RVCancellationToken::isCancellationRequested() const noexcept {
    // Cancelling (2) already counts, so a poll between the two steps of cancel() reports the
    // request.
    return state && state->load() > RVCancellationTokenSource::Active;
}

void RVCancellationToken::throwIfCancellationRequested() const {
    if (isCancellationRequested())
        throw RVOperationCanceledException("Operation canceled", 0);
}

}  // namespace rv
