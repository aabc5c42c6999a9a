// Cancellation: a source hands out tokens that long operations poll without locks. A source and its
// tokens share one state, so a token stays safe when it outlives its source (a download thread may
// outlive its queue). Re-arming a source (assigning a fresh one) gives it a new state: tokens handed
// out before keep the old one and stay cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "corelib/RVSharedPtr.h"

namespace rv {

class RVCancellationToken;

class RVCancellationTokenSource {
public:
    enum State : int32_t { CannotBeCanceled = 0, Active = 1, Cancelling = 2, Canceled = 3 };
    using SharedState = std::shared_ptr<std::atomic<int32_t>>;

    RVCancellationTokenSource();
    // Takes a copy of the other's state value into a new state of its own.
    RVCancellationTokenSource& operator=(const RVCancellationTokenSource& other);
    RVCancellationTokenSource(const RVCancellationTokenSource&) = delete;
    ~RVCancellationTokenSource();

    // A new token bound to the current state; every call makes a new one.
    RVSharedPtr<RVCancellationToken> token();
    // Only the first of several concurrent callers moves the state from active to cancelled.
    void cancel() noexcept;

private:
    SharedState state;
};

class RVCancellationToken {
public:
    // A token without a source: it can never be cancelled.
    RVCancellationToken() = default;
    explicit RVCancellationToken(RVCancellationTokenSource::SharedState state);
    RVCancellationToken(const RVCancellationToken&) = delete;
    RVCancellationToken& operator=(const RVCancellationToken&) = delete;
    ~RVCancellationToken();

    bool canBeCanceled() const noexcept;
    bool isCancellationRequested() const noexcept;
    // Throws RVOperationCanceledException("Operation canceled", 0) once cancellation was asked for.
    void throwIfCancellationRequested() const;

    // Shared by every stream that was given no token of its own; never cancelled.
    static const RVSharedPtr<RVCancellationToken> None;

private:
    RVCancellationTokenSource::SharedState state;
};

}  // namespace rv
