/*
 * Checks that cancelling a source shows in every token it has handed out or hands out later, and
 * that tokens stay usable after the source is gone. Tokens are polled or asked to throw, and a
 * source is armed again by assigning a fresh one to it. Object lifetimes are read from the lines
 * the destructors print, which StdoutCapture collects.
 */
#include "corelib/threads/RVCancellationToken.h"

#include "corelib/RVException.h"
#include "tests/support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rv {
namespace {

using brindle::test::StdoutCapture;

// Continues after each whole match, so overlapping ones are not counted: "aa" occurs twice in
// "aaaa". The searched text must not be empty, or the position would never advance.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Expects the flag and the exception to agree. An exception of another type is not caught here and
// fails the calling test.
void expectCanceled(const RVCancellationToken& token) {
    EXPECT_TRUE(token.isCancellationRequested());
    try {
        token.throwIfCancellationRequested();
        ADD_FAILURE() << "no exception";
    } catch (const RVOperationCanceledException& e) {
        EXPECT_STREQ(e.what(), "Operation canceled");
        EXPECT_EQ(e.getCode(), 0);
    }
}

TEST(RVCancellationTokenTest, TokensWithoutSourceAreNeverCanceled) {
    RVCancellationToken detached;
    for (const RVCancellationToken* token : {&detached, RVCancellationToken::None.get()}) {
        EXPECT_FALSE(token->canBeCanceled());
        EXPECT_FALSE(token->isCancellationRequested());
        EXPECT_NO_THROW(token->throwIfCancellationRequested());
    }
}

TEST(RVCancellationTokenTest, CancelReachesEveryTokenOfTheSource) {
    RVCancellationTokenSource source;
    RVSharedPtr<RVCancellationToken> before = source.token();
    EXPECT_TRUE(before->canBeCanceled());
    EXPECT_FALSE(before->isCancellationRequested());
    EXPECT_NO_THROW(before->throwIfCancellationRequested());

    source.cancel();
    // A second cancel must change nothing and raise no error.
    source.cancel();
    RVSharedPtr<RVCancellationToken> after = source.token();
    expectCanceled(*before);
    expectCanceled(*after);
    // canBeCanceled() tells whether the token has a source, so it stays true after the
    // cancellation has happened.
    EXPECT_TRUE(after->canBeCanceled());
}

TEST(RVCancellationTokenTest, RearmingLeavesEarlierTokensCanceled) {
    RVCancellationTokenSource source;
    RVSharedPtr<RVCancellationToken> oldRun = source.token();
    source.cancel();

    StdoutCapture capture;
    source = RVCancellationTokenSource();
    // The one line comes from the temporary on the right-hand side; the variable itself lives on
    // and only takes over new state.
    EXPECT_EQ(occurrences(capture.finish(), "~RVCancellationTokenSource\n"), 1u);

    RVSharedPtr<RVCancellationToken> newRun = source.token();
    // The earlier token still refers to the old state, so a run that was told to stop does not
    // come back to life.
    expectCanceled(*oldRun);
    EXPECT_FALSE(newRun->isCancellationRequested());
}

TEST(RVCancellationTokenTest, TokenOutlivesItsSource) {
    RVSharedPtr<RVCancellationToken> token;
    {
        auto source = std::make_unique<RVCancellationTokenSource>();
        token = source->token();
        source->cancel();
    }
    expectCanceled(*token);

    RVSharedPtr<RVCancellationToken> untouched;
    {
        RVCancellationTokenSource source;
        untouched = source.token();
    }
    // Destroying a source is not a cancellation.
    EXPECT_FALSE(untouched->isCancellationRequested());
}

TEST(RVCancellationTokenTest, CancelFromAnotherThreadIsSeenByAPollingWorker) {
    RVCancellationTokenSource source;
    RVSharedPtr<RVCancellationToken> token = source.token();
    // The worker holds its own reference to the token through the captured copy.
    std::thread worker([token] {
        while (!token->isCancellationRequested())
            std::this_thread::yield();
    });
    std::vector<std::thread> cancellers;
    for (int i = 0; i < 4; ++i)
        cancellers.emplace_back([&source] { source.cancel(); });
    for (auto& canceller : cancellers)
        canceller.join();
    // Returns only once the worker has seen the flag; a cancellation that did not get through
    // would show as a hang here.
    worker.join();
    expectCanceled(*token);
}

TEST(RVCancellationTokenTest, EachTokenIsNewAndLogsItsEnd) {
    RVCancellationTokenSource source;
    RVSharedPtr<RVCancellationToken> first = source.token();
    RVSharedPtr<RVCancellationToken> second = source.token();
    EXPECT_NE(first.get(), second.get());

    StdoutCapture capture;
    RVSharedPtr<RVCancellationToken> copy(first);
    // The first token now hangs on `copy` alone, so it must not end yet.
    first = second;
    EXPECT_EQ(occurrences(capture.finish(), "~RVCancellationToken\n"), 0u);

    StdoutCapture last;
    copy = RVSharedPtr<RVCancellationToken>();
    // Dropping that last reference ends it. The newline in the searched text matters: without it
    // the source's destructor line would match too, since its name begins the same way.
    EXPECT_EQ(occurrences(last.finish(), "~RVCancellationToken\n"), 1u);
}

}  // namespace
}  // namespace rv
