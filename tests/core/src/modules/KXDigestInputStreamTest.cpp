// The digest of an upload body: it must be of the bytes of the last pass only, since the client reads
// the body again from its start when it sends the request again.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/src/modules/internal/KXDigestInputStream.h"
#include "corelib/RVRef.h"
#include "corelib/threads/RVCancellationToken.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/Sha256Hex.h"

namespace kx::module::test {
namespace {

using brindle::test::MemoryInputStream;
using internal::KXDigestInputStream;

constexpr char kContent[] = "the bytes of the file as they went up";

// A case reads some bytes, rewinds the stream and then reads the whole content. The counts 0, 16
// and 37 rewind a digest that is untouched, part way and complete. The last case takes 1 off
// sizeof kContent because that also counts the closing NUL, which the stream is not expected to
// give.
struct RewindCase {
    const char* name;
    size_t readBefore;  // bytes read before the stream is rewound
    std::function<void(KXDigestInputStream&)> rewind;
};

void PrintTo(const RewindCase& c, std::ostream* out) { *out << c.name; }

class DigestRewindTest : public ::testing::TestWithParam<RewindCase> {};

TEST_P(DigestRewindTest, DigestIsOfTheLastPassOnly) {
    const rv::RVAutoPtr<MemoryInputStream> inner(new MemoryInputStream(kContent));
    const rv::RVAutoPtr<KXDigestInputStream> stream(new KXDigestInputStream(inner.get()));
    unsigned char buffer[8];
    size_t read = 0;
    // Each read asks for at most 8 bytes, so the case of 16 needs two or more. A read of 0 bytes
    // short of the target would loop for ever, so it ends the test instead.
    while (read < GetParam().readBefore) {
        const size_t got = stream->read(buffer, sizeof buffer);
        ASSERT_NE(got, 0u);
        read += got;
    }
    GetParam().rewind(*stream);
    std::string seen;
    // The future is waited for in the same statement, since the read works on `buffer` and `seen`,
    // which live in this function.
    const size_t total =
        stream->readAsync(buffer, sizeof buffer, [&](unsigned char* chunk, unsigned long length) {
                  seen.append(reinterpret_cast<const char*>(chunk), length);
              })
            .get();
    EXPECT_EQ(seen, kContent);
    EXPECT_EQ(total, seen.size());
    EXPECT_TRUE(stream->eof());
    EXPECT_FALSE(stream->failed());
    // Bytes left in the hash from before the rewind would change this value even though `seen`
    // holds the right text.
    EXPECT_EQ(stream->finish(), brindle::test::sha256Hex(kContent));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestRewindTest,
    ::testing::Values(RewindCase{"NothingReadBeforeReset", 0, [](KXDigestInputStream& s) { s.reset(); }},
                      RewindCase{"PartReadBeforeReset", 16, [](KXDigestInputStream& s) { s.reset(); }},
                      RewindCase{"AllReadBeforeResetWithAToken", sizeof kContent - 1,
                                 [](KXDigestInputStream& s) {
                                     rv::RVCancellationTokenSource source;
                                     const auto token = source.token();
                                     // The overload with a token has to rewind like the plain one
                                     // and also take on the caller's token.
                                     s.reset(token);
                                     EXPECT_TRUE(s.cancellationToken().sharesGroupWith(token));
                                 }}),
    [](const ::testing::TestParamInfo<RewindCase>& info) { return std::string(info.param.name); });

// The wrapper's reference keeps the wrapped stream alive, and goes with the wrapper.
TEST(DigestStreamTest, HoldsOneReferenceOnTheWrappedStream) {
    const rv::RVAutoPtr<MemoryInputStream> inner(new MemoryInputStream(kContent));
    EXPECT_EQ(inner->useCount(), 1);
    {
        const rv::RVAutoPtr<KXDigestInputStream> stream(new KXDigestInputStream(inner.get()));
        // get() hands over a bare pointer, so the second count is a reference the wrapper took for
        // itself.
        EXPECT_EQ(inner->useCount(), 2);
    }
    EXPECT_EQ(inner->useCount(), 1);
}

}  // namespace
}  // namespace kx::module::test
