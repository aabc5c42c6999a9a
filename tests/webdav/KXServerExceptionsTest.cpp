/*
 * Pins down two things: which exception class a request result becomes, and how those exception
 * classes behave on their own. The request table sends each row through one of the two helpers,
 * checkRequestError or throwRequestError, inside classify, which turns whatever was thrown into an
 * enum value plus the exception's text and code. The remaining tests mostly build exceptions
 * directly and look at their printed form, the handlers that catch them, their clones and the
 * limit on message length. The last test returns to the helpers to check that the same limit holds
 * for text passed through them.
 */
#include "webdav/KXServerExceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace {

// None and Tolerated both mean that nothing was thrown: the call returned true or false. The other
// values name the handler that caught the exception.
enum class Thrown { None, Tolerated, Auth, Network, Timeout, Acl, Plain };

// Handlers are tried from top to bottom, so KXACLException, which is also a KXException, has to
// come before it; in the other order a 403 would be reported as Plain. The message and code are
// written only when something is caught, and an exception of an unlisted class passes through to
// the test framework.
Thrown classify(const std::function<bool()>& call, std::string& message, int32_t& code) {
    try {
        return call() ? Thrown::None : Thrown::Tolerated;
    } catch (const KXAuthenticationException& e) {
        message = e.what(), code = e.getCode();
        return Thrown::Auth;
    } catch (const KXNetworkException& e) {
        message = e.what(), code = e.getCode();
        return Thrown::Network;
    } catch (const KXTimeoutException& e) {
        message = e.what(), code = e.getCode();
        return Thrown::Timeout;
    } catch (const KXACLException& e) {
        message = e.what(), code = e.getCode();
        return Thrown::Acl;
    } catch (const KXException& e) {
        message = e.what(), code = e.getCode();
        return Thrown::Plain;
    }
}

struct HelperCase {
    const char* name;
    bool check;  // checkRequestError, else throwRequestError
    int32_t result;
    // Reaches checkRequestError only. In the throwRequestError rows it has no effect: ThrowAuth is
    // decided by result 3, not by 401.
    int status;  // the HTTP status the request received
    const char* errorText;
    Thrown expected;
    // This and the message are compared only in rows that expect an exception.
    int32_t code;
    const char* message;
};

class RequestErrorTest : public testing::TestWithParam<HelperCase> {};

TEST_P(RequestErrorTest, MapsResultAndStatus) {
    const HelperCase& c = GetParam();
    std::string message;
    // No row expects -1, so a code that was never filled in can't pass for a real one.
    int32_t code = -1;
    const Thrown thrown = classify(
        [&] {
            if (c.check)
                return checkRequestError("ls", "/webdav/a%20b/", c.result, c.status, c.errorText, 404);
            throwRequestError("mkdir", "/webdav/a%20b/", c.result, c.errorText);
            // Reached when the result is 0, since throwRequestError then returns normally; the row
            // counts as None.
            return true;
        },
        message, code);
    // Compared as integers, so a failure prints positions in the enum, such as 0 for None or 6 for
    // Plain.
    EXPECT_EQ(static_cast<int>(thrown), static_cast<int>(c.expected));
    if (c.expected != Thrown::None && c.expected != Thrown::Tolerated) {
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
    }
}

// Several rows give the same result to both helpers to show where they differ: 2 is Network and 6
// is Timeout from checkRequestError, but both are Plain from throwRequestError. The row names
// become test names, so they must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Helpers, RequestErrorTest,
    testing::Values(
        HelperCase{"ThrowSuccess", false, 0, 207, "", Thrown::None, 0, ""},
        HelperCase{"ThrowAuth", false, 3, 401, "401 Unauthorized", Thrown::Auth, 3,
                   "ErrMsg3: mkdir(/webdav/a%20b/): [3] 401 Unauthorized"},
        HelperCase{"ThrowLookupIsPlain", false, 2, 0, "no host", Thrown::Plain, 2,
                   "ErrMsg4: mkdir(/webdav/a%20b/): [2] no host"},
        HelperCase{"ThrowTimeoutIsPlain", false, 6, 0, "timed out", Thrown::Plain, 6,
                   "ErrMsg4: mkdir(/webdav/a%20b/): [6] timed out"},
        HelperCase{"ThrowForbiddenIsPlain", false, 1, 403, "403 Forbidden", Thrown::Plain, 1,
                   "ErrMsg4: mkdir(/webdav/a%20b/): [1] 403 Forbidden"},
        HelperCase{"CheckSuccess", true, 0, 207, "403", Thrown::None, 0, ""},
        HelperCase{"CheckAuth", true, 3, 401, "401", Thrown::Auth, 3, "ErrMsg5: ls(/webdav/a%20b/): [3] 401"},
        HelperCase{"CheckLookup", true, 2, 0, "lookup failed", Thrown::Network, 2,
                   "ErrMsg5: ls(/webdav/a%20b/): [2] lookup failed"},
        HelperCase{"CheckTimeout", true, 6, 0, "404 timed out", Thrown::Timeout, 6,
                   "ErrMsg5: ls(/webdav/a%20b/): [6] 404 timed out"},
        HelperCase{"CheckForbidden", true, 1, 403, "403 Forbidden", Thrown::Acl, 0, "KXACLException"},
        HelperCase{"CheckTolerated", true, 1, 404, "404 Not Found", Thrown::Tolerated, 0, ""},
        HelperCase{"CheckOther", true, 5, 0, "connection refused", Thrown::Plain, 5,
                   "ErrMsg6: ls(/webdav/a%20b/): [5] connection refused"},
        // The error text is the server's to choose: a status or a line number in it decides nothing.
        HelperCase{"CheckMalformedAnswerNamingNotFound", true, 1, 207,
                   "Invalid HTTP status line in status element at line 12 of response:\nStatus line was: HTTP/2 404 Not Found",
                   Thrown::Plain, 1,
                   "ErrMsg6: ls(/webdav/a%20b/): [1] Invalid HTTP status line in status element at line 12 of "
                   "response:\nStatus line was: HTTP/2 404 Not Found"},
        HelperCase{"CheckParseErrorInLine404", true, 1, 207, "XML parse error at line 404: not well-formed",
                   Thrown::Plain, 1, "ErrMsg6: ls(/webdav/a%20b/): [1] XML parse error at line 404: not well-formed"},
        HelperCase{"CheckReasonPhraseNamingForbidden", true, 1, 500, "500 403 and 404", Thrown::Plain, 1,
                   "ErrMsg6: ls(/webdav/a%20b/): [1] 500 403 and 404"},
        HelperCase{"CheckNoAnswerIsNoneTolerated", true, 5, 0, "", Thrown::Plain, 5,
                   "ErrMsg6: ls(/webdav/a%20b/): [5] "}),
    [](const testing::TestParamInfo<HelperCase>& info) { return std::string(info.param.name); });

TEST(KXServerExceptionsTest, MessageShowsOwnClassName) {
    // Built from a code alone, this class uses its own name as the text, which is why the name
    // appears twice.
    EXPECT_EQ(KXACLException(0).message(), "KXACLException[0]: KXACLException");
    EXPECT_EQ(KXException("m", 4).message(), "KXException[4]: m");
    EXPECT_EQ(KXAuthenticationException("m", 3).message(), "KXAuthenticationException[3]: m");
    EXPECT_EQ(KXTimeoutException("m", 6).message(), "KXTimeoutException[6]: m");
    EXPECT_EQ(KXNetworkException("m", 2).message(), "KXNetworkException[2]: m");
}

TEST(KXServerExceptionsTest, CaughtByCoreClass) {
    EXPECT_THROW(throw KXAuthenticationException("m", 3), rv::RVInvalidCredentialsException);
    EXPECT_THROW(throw KXTimeoutException("m", 6), rv::RVTimeoutException);
    EXPECT_THROW(throw KXNetworkException("m", 2), rv::RVNetworkException);
    EXPECT_THROW(throw KXACLException(0), KXException);

    // A KXException handler must not swallow the failures the queue worker treats differently.
    const auto caughtAsServerFailure = [](const std::function<void()>& thrower) {
        // The order of the handlers gives the answer: every class here is an RVException, so the
        // second handler is reached only by those that are not a KXException.
        try {
            thrower();
        } catch (const KXException&) {
            return true;
        } catch (const rv::RVException&) {
            return false;
        }
        return false;
    };
    EXPECT_FALSE(caughtAsServerFailure([] { throw KXAuthenticationException("m", 3); }));
    EXPECT_FALSE(caughtAsServerFailure([] { throw KXTimeoutException("m", 6); }));
    EXPECT_FALSE(caughtAsServerFailure([] { throw KXNetworkException("m", 2); }));
    EXPECT_TRUE(caughtAsServerFailure([] { throw KXACLException(0); }));
}

TEST(KXServerExceptionsTest, CloneKeepsClassListAndUser) {
    KXWebDavACL list;
    list.setPath("/webdav/alice/Shared/");
    list.setPermissionToUser("bob@x.org", KXACL_READ);
    KXACLException original("refused", 7);
    original.setAcl(list, "alice@x.org");

    // Cloned into a base class pointer, so the cast below succeeds only if the copy kept its full
    // type, and with it the list and user.
    const std::unique_ptr<rv::RVException> copy = original.clone();
    const auto* acl = dynamic_cast<const KXACLException*>(copy.get());
    // Stops the test here on a null pointer, because the following lines dereference it.
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->message(), "KXACLException[7]: refused");
    EXPECT_EQ(acl->getUser(), "alice@x.org");
    EXPECT_EQ(acl->getAcl().getPath(), "/webdav/alice/Shared/");
    ASSERT_EQ(acl->getAcl().getElements().size(), 1u);
    EXPECT_EQ(acl->getAcl().getElements()[0].user, "bob@x.org");
    EXPECT_EQ(acl->getAcl().getElements()[0].flags, 0x103u);

    // Each function clones a temporary that is gone when it returns, so the clone has to stand on
    // its own.
    for (const auto& make : std::initializer_list<std::function<std::unique_ptr<rv::RVException>()>>{
             [] { return KXException("m", 1).clone(); }, [] { return KXAuthenticationException("m", 3).clone(); },
             [] { return KXTimeoutException("m", 6).clone(); }, [] { return KXNetworkException("m", 2).clone(); }}) {
        const auto cloned = make();
        SCOPED_TRACE(cloned->getClassName());
        EXPECT_EQ(cloned->message(), cloned->getClassName() + "[" + std::to_string(cloned->getCode()) + "]: m");
    }
    // Checks the clone's real type rather than the name it reports.
    EXPECT_NE(dynamic_cast<KXAuthenticationException*>(KXAuthenticationException("m", 3).clone().get()), nullptr);
}

// Without setAcl the accessors still work and give empty values, so a handler can read them
// unconditionally.
TEST(KXServerExceptionsTest, WithoutListTheAclIsEmpty) {
    const KXACLException refused(0);
    EXPECT_TRUE(refused.getUser().empty());
    EXPECT_TRUE(refused.getAcl().getElements().empty());
    EXPECT_TRUE(refused.getAcl().getPath().empty());
}

// A message holds what a server sent (a reason, a parser's complaint, a path): whatever its length,
// a server exception keeps an excerpt.
struct LongMessageCase {
    const char* name;
    // Returns the base type, so one test body serves classes whose constructors differ.
    std::function<std::unique_ptr<rv::RVException>(std::string)> make;
};

// Found by the test framework when it describes a parameter; it prints the name instead of the
// object's raw bytes.
void PrintTo(const LongMessageCase& c, std::ostream* out) { *out << c.name; }

class KXServerExceptionsMessageTest : public testing::TestWithParam<LongMessageCase> {};

TEST_P(KXServerExceptionsMessageTest, KeepsShortMessagesAndAnExcerptOfLongOnes) {
    // Exactly at the limit, the text must come back whole; only longer text is cut.
    const std::string atTheLimit(kx::kMaxServerMessageBytes, 'm');
    EXPECT_EQ(GetParam().make(atTheLimit)->what(), atTheLimit);

    const std::string huge = "server said " + std::string(size_t{50} << 20, 'x');
    // Copied into a string because the exception is a temporary that dies at the end of this
    // statement.
    const std::string kept = GetParam().make(huge)->what();
    // The 64 spare bytes leave room for the note about the cut, which is added to the excerpt.
    EXPECT_LT(kept.size(), kx::kMaxServerMessageBytes + 64);
    // A search from the end limited to position 0 is a test for a prefix: the excerpt keeps the
    // start of the text.
    EXPECT_EQ(kept.rfind("server said xxx", 0), 0u);
    // The note gives the original size: 12 bytes of prefix plus 52428800 make "52428812 bytes".
    EXPECT_NE(kept.find(std::to_string(huge.size()) + " bytes"), std::string::npos) << "the cut is told";
}

// Fits any class built from a message and an integer code.
template <class Exception>
std::unique_ptr<rv::RVException> made(std::string message) {
    return std::make_unique<Exception>(std::move(message), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, KXServerExceptionsMessageTest,
    testing::Values(LongMessageCase{"KXException", made<KXException>},
                    LongMessageCase{"KXAuthenticationException", made<KXAuthenticationException>},
                    LongMessageCase{"KXTimeoutException", made<KXTimeoutException>},
                    LongMessageCase{"KXNetworkException", made<KXNetworkException>},
                    LongMessageCase{"KXACLException", made<KXACLException>},
                    LongMessageCase{"KXPreconditionException", made<KXPreconditionException>},
                    LongMessageCase{"KXOutsideDomainException",
                                    [](std::string message) -> std::unique_ptr<rv::RVException> {
                                        // Needs its own function because its second argument is a
                                        // string, not a code.
                                        return std::make_unique<kx::KXOutsideDomainException>(std::move(message),
                                                                                              "https://x.test");
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The helpers put the operation and path in front of the error text, and the limit applies to the
// combined message.
TEST(KXServerExceptionsTest, HelpersCutAHugeErrorText) {
    const std::string huge(size_t{50} << 20, 'e');
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "checkRequestError" : "throwRequestError");
        try {
            if (check)
                static_cast<void>(checkRequestError("ls", "/webdav/a/", KXREQUEST_ERROR, 500, huge, 404));
            else
                throwRequestError("mkdir", "/webdav/a/", KXREQUEST_ERROR, huge);
            // Runs only if the helper returned instead of throwing, which would otherwise let the
            // test pass without checking anything.
            ADD_FAILURE() << "nothing thrown";
        } catch (const KXException& e) {
            EXPECT_LT(std::string(e.what()).size(), kx::kMaxServerMessageBytes + 64);
        }
    }
}

}  // namespace
