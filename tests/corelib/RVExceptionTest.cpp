/*
 * Checks what exceptions report, and that copying, cloning, raising or handing them to another
 * thread loses neither their class nor their data. A table of factories builds one exception per
 * row and compares its text and composed line, also after a clone and a raise. Further tests
 * follow a nested cause and extra fields through copies. The last group links a worker
 * RVThreadException to a hub and checks which handler receives the exception passed to the worker.
 */
#include "corelib/RVException.h"
#include "corelib/RVThreadException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

namespace rv {
namespace {

struct MessageCase {
    const char* name;
    // A factory rather than an exception, because the row has to be copyable and a unique_ptr is
    // not; it also builds the object inside the test that uses it.
    std::function<std::unique_ptr<RVException>()> make;
    const char* what;
    const char* message;
};

class RVExceptionMessageTest : public ::testing::TestWithParam<MessageCase> {};

// Sends one exception through three forms: the original, its clone and the copy thrown by raise().
// Slicing to RVException in either copy would change the class name in front of the brackets, so
// comparing the composed line catches it.
TEST_P(RVExceptionMessageTest, WhatAndMessage) {
    const MessageCase& c = GetParam();
    std::unique_ptr<RVException> e = c.make();
    EXPECT_STREQ(e->what(), c.what);
    EXPECT_EQ(e->message(), c.message);
    // A clone keeps the dynamic class, hence the same composed line.
    EXPECT_EQ(e->clone()->message(), c.message);
    // So does a raised copy, which a catch by the base class still tells apart.
    try {
        e->raise();
    } catch (const RVException& raised) {
        // Applied to a reference to a polymorphic class, typeid gives the dynamic class, so a
        // raised copy sliced to the base would differ here. The address check below then proves
        // that the thrown object is not the original itself.
        const RVException& original = *e;
        EXPECT_EQ(typeid(raised), typeid(original));
        EXPECT_NE(&raised, e.get());
        EXPECT_EQ(raised.message(), c.message);
    }
}

// Binds constructor arguments now and constructs E when the factory is called. They are captured
// by value since make() has returned by then; the texts passed below are literals, so the copied
// pointers stay valid.
template <class E, class... Args>
std::function<std::unique_ptr<RVException>()> make(Args... args) {
    return [=] { return std::make_unique<E>(args...); };
}

// The composed line is the class name, the code in brackets, then the text: RVException("x", -5)
// gives "RVException[-5]: x". Without a text the base class leaves the part after the colon empty,
// while classes such as RVNullPointerException use their own name. RVPlatformSpecificException
// prints empty brackets even when built with 0.
INSTANTIATE_TEST_SUITE_P(
    Classes, RVExceptionMessageTest,
    ::testing::Values(
        MessageCase{"Base", make<RVException>("abc", 0), "abc", "RVException[0]: abc"},
        MessageCase{"NegativeCode", make<RVException>("x", -5), "x", "RVException[-5]: x"},
        MessageCase{"CodeOnly", make<RVException>(7), "", "RVException[7]: "},
        MessageCase{"Syntax", make<RVSyntaxException>("abc", 0), "abc", "RVSyntaxException[0]: abc"},
        MessageCase{"NullPointer", make<RVNullPointerException>(0), "RVNullPointerException",
                    "RVNullPointerException[0]: RVNullPointerException"},
        MessageCase{"PlatformSpecific", make<RVPlatformSpecificException>(0), "RVPlatformSpecificException",
                    "RVPlatformSpecificException[]: RVPlatformSpecificException"},
        MessageCase{"InvalidArgument", make<RVInvalidArgumentException>(0), "RVInvalidArgumentException",
                    "RVInvalidArgumentException[0]: RVInvalidArgumentException"},
        MessageCase{"InvalidHash", make<crypto::RVInvalidHashException>(3), "RVInvalidHashException",
                    "RVInvalidHashException[3]: RVInvalidHashException"},
        MessageCase{"Canceled", make<RVOperationCanceledException>("Operation canceled", 0),
                    "Operation canceled", "RVOperationCanceledException[0]: Operation canceled"},
        MessageCase{"Credentials", make<RVInvalidCredentialsException>("no", 401), "no",
                    "RVInvalidCredentialsException[401]: no"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cause is passed as a temporary, so outer has to hold a copy of its own, made with the
// dynamic class intact. The copy constructor and clone() are then each checked for a separate
// nested object; a shared pointer would be deleted twice if both owners freed it.
TEST(RVExceptionNestedTest, NestedCauseKeepsItsClassThroughCopies) {
    RVException outer("outer", RVSyntaxException("inner", 2), 1);
    ASSERT_NE(outer.nested(), nullptr);
    EXPECT_NE(dynamic_cast<const RVSyntaxException*>(outer.nested()), nullptr);
    EXPECT_EQ(outer.nested()->message(), "RVSyntaxException[2]: inner");

    RVException copy(outer);
    ASSERT_NE(copy.nested(), nullptr);
    EXPECT_NE(copy.nested(), outer.nested()) << "a copy must own its own nested exception";
    EXPECT_NE(dynamic_cast<const RVSyntaxException*>(copy.nested()), nullptr);

    std::unique_ptr<RVException> cloned = outer.clone();
    ASSERT_NE(cloned->nested(), nullptr);
    EXPECT_NE(cloned->nested(), outer.nested());
}

// Assignment has to replace the code, the text and the cause together, and the cause must be
// cloned rather than shared with b.
TEST(RVExceptionNestedTest, AssignmentClonesTheNestedException) {
    RVException a("a", RVSyntaxException("cause a", 1), 1);
    RVException b("b", RVNetworkException("cause b", 2), 2);
    a = b;
    ASSERT_NE(a.nested(), nullptr);
    EXPECT_NE(a.nested(), b.nested());
    EXPECT_EQ(a.nested()->message(), "RVNetworkException[2]: cause b");
    EXPECT_EQ(a.message(), "RVException[2]: b");

    // Going through a reference makes this a self-assignment. Freeing the old cause before cloning
    // the new one would read a deleted object here.
    RVException& alias = a;
    a = alias;
    EXPECT_EQ(a.nested()->message(), "RVNetworkException[2]: cause b");

    // A source without a cause must clear the target's cause, not leave the previous one in place.
    RVException plain("plain", 0);
    a = plain;
    EXPECT_EQ(a.nested(), nullptr);
}

// The byte counts are set after construction, so a clone that merely repeated the constructor call
// with text and code would lose the 5000 and 1200.
TEST(RVExceptionNestedTest, OutOfStorageCopiesKeepTheByteCounts) {
    RVOutOfStorageException e("no space", 2);
    e.required = 5000;
    e.available = 1200;
    std::unique_ptr<RVException> cloned = e.clone();
    auto* storage = dynamic_cast<RVOutOfStorageException*>(cloned.get());
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->required, 5000u);
    EXPECT_EQ(storage->available, 1200u);
    RVOutOfStorageException copy(e);
    EXPECT_EQ(copy.required, 5000u);
}

// Turns a stored exception back into its composed line by throwing it again, the way to look
// inside an exception_ptr. The pointer must not be null, and an exception outside the RVException
// family passes through to the caller.
std::string rethrownMessage(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const RVException& e) {
        return e.message();
    }
}

// The texts are read right after each call to worker, so delivery has to happen within the call.
// Linking a second hub replaces the first: atA keeps the first message while the second arrives at
// atC.
TEST(RVThreadExceptionTest, ChainDeliversToTheHubOfTheLastLink) {
    RVThreadException hubA;
    RVThreadException hubC;
    RVThreadException worker;
    std::string atA;
    std::string atC;
    hubA.handler = [&](std::exception_ptr e) { atA = rethrownMessage(e); };
    hubC.handler = [&](std::exception_ptr e) { atC = rethrownMessage(e); };

    hubA.link(worker);
    worker(std::make_exception_ptr(RVTimeoutException("first", 1)));
    EXPECT_EQ(atA, "RVTimeoutException[1]: first");
    EXPECT_EQ(atC, "");

    hubC.link(worker);
    worker(std::make_exception_ptr(RVTimeoutException("second", 2)));
    EXPECT_EQ(atA, "RVTimeoutException[1]: first") << "the old hub must no longer receive anything";
    EXPECT_EQ(atC, "RVTimeoutException[2]: second");
}

TEST(RVThreadExceptionTest, LinkToAHubWithoutHandlerDropsTheException) {
    RVThreadException hub;
    RVThreadException worker;
    hub.link(worker);
    EXPECT_NO_THROW(worker(std::make_exception_ptr(RVException("dropped", 0))));
}

// Delivery starts on another thread here. std::current_exception() needs an active handler, hence
// the call from within the catch block.
TEST(RVThreadExceptionTest, WorkerThreadHandsItsExceptionOver) {
    RVThreadException hub;
    RVThreadException worker;
    std::string received;
    hub.handler = [&](std::exception_ptr e) { received = rethrownMessage(e); };
    hub.link(worker);
    std::thread thread([&] {
        try {
            throw RVNetworkException("link down", 5);
        } catch (...) {
            worker(std::current_exception());
        }
    });
    // The join has to come before the read of received: it makes what the thread wrote visible
    // here and rules out a data race.
    thread.join();
    EXPECT_EQ(received, "RVNetworkException[5]: link down");
}

}  // namespace
}  // namespace rv
