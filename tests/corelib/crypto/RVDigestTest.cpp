/*
 * Checks MD5 and SHA-256 against published vectors, then checks how each form reports input that
 * fails or a crypto library that refuses. The same inputs go through the text form, the
 * incremental context and the stream form, and all must agree. The stream form takes over the
 * caller's reference, so the tests pass in a newly made stream and release nothing, except where
 * they took an extra reference to look at it afterwards. Failure has a different face in each
 * form: false from the raw form, 0 from the context, an exception from the text form of md5() and
 * an empty string from the stream form.
 */
#include "corelib/crypto/RVDigest.h"
#include "corelib/crypto/RVSHA256Ctx.h"
#include "corelib/fs/RVInputFilesStream.h"
#include "corelib/fs/RVInputProgressStream.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

namespace rv::crypto {
namespace {

namespace stdfs = std::filesystem;
using brindle::test::TempDir;

static_assert(!std::is_copy_constructible_v<RVHash> && !std::is_copy_assignable_v<RVHash>,
              "an RVHash owns its buffer: a copy would free it twice");
static_assert(std::is_nothrow_move_constructible_v<RVHash> && std::is_nothrow_move_assignable_v<RVHash>);

// Must stay above kSha256Cases, which copies it: objects in one source file are initialised from
// top to bottom.
const std::string kMillionA(1000000, 'a');

struct VectorCase {
    const char* name;
    std::string input;
    const char* digest;
};

// RFC 1321, appendix A.5.
const VectorCase kMd5Cases[] = {
    {"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"EightyDigits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// FIPS 180-4 examples, and the empty message.
const VectorCase kSha256Cases[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Several chunk sizes, so chunk borders fall inside, on and beyond the 64-byte SHA-256 blocks.
constexpr int kBufferSizes[] = {1, 7, 64, 4096, 1048576};

// The temporary ofstream is destroyed at the end of the statement, so the bytes are flushed and
// the file closed before a caller opens it for reading.
void writeFile(const stdfs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The returned stream carries one reference, which the caller must release or hand on. A missing
// file still yields an object, and the test of the invalid stream builds on that.
RVInputFilesStream* openStream(const stdfs::path& path) {
    return new RVInputFilesStream(fs::RVFile(path.string()), true);
}

// A generic lambda, so it serves VectorCase and CutCase alike; both have a name. The names may
// hold only letters, digits and underscores, as GoogleTest builds test names from them.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

class Md5Vectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(Md5Vectors, TextGivesTheStandardDigest) {
    EXPECT_EQ(md5(GetParam().input), GetParam().digest);
    // The raw form gives bytes and not hex digits: 16 for MD5, where the text has 32.
    RVHash raw;
    ASSERT_TRUE(md5(GetParam().input, raw));
    EXPECT_EQ(raw.size, kMD5Size);
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5Vectors, ::testing::ValuesIn(kMd5Cases), caseName);

class Sha256Vectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(Sha256Vectors, TextAndIncrementalPieces) {
    RVHash raw;
    ASSERT_TRUE(sha256(GetParam().input, raw));
    ASSERT_EQ(raw.size, kSHA256Size);
    EXPECT_EQ(toText<RVHexLowerCase>(raw), GetParam().digest);

    RVSHA256Ctx context;
    const std::string& input = GetParam().input;
    // 333 is no multiple of the 64-byte block, so pieces end inside blocks and the context must
    // carry the rest over. A million bytes make 3003 full pieces and a last one of a single byte.
    // For the empty input the loop does not run at all, and finish() alone must give the digest of
    // the empty message.
    for (size_t at = 0; at < input.size(); at += 333)
        ASSERT_EQ(context.update(input.data() + at, std::min<size_t>(333, input.size() - at)), 1);
    ASSERT_EQ(context.finish(), 1);
    EXPECT_EQ(toText<RVHexLowerCase>(context.digest), GetParam().digest);
}

TEST_P(Sha256Vectors, FileStreamInEveryChunkSize) {
    TempDir dir;
    const stdfs::path file = dir.path() / "data";
    writeFile(file, GetParam().input);
    // Each round opens a new stream because the digest uses up the reference it gets. The largest
    // buffer, 1048576, holds the whole million bytes at once, while a buffer of 1 takes a read for
    // every byte.
    for (const int bufferSize : kBufferSizes)
        EXPECT_EQ(sha256(openStream(file), bufferSize), GetParam().digest) << "buffer " << bufferSize;
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256Vectors, ::testing::ValuesIn(kSha256Cases), caseName);

// Decorates a real stream and cuts it short after `limit` bytes, reporting the cut through
// failed() or, like a stream that lies, not at all. It may also hide the size, as a stream of
// unknown length has none, so that only failed() tells of the cut. Records its own destruction.
class CutShortStream : public RVIInputStreamBase<unsigned char> {
public:
    // Takes over the caller's reference to the wrapped stream without adding one, and the
    // destructor gives it back. The flag behind `destroyed` belongs to the test and must outlive
    // the stream.
    CutShortStream(RVIInputStreamBase<unsigned char>* wrapped, size_t limit, bool reportsFailure, bool* destroyed,
                   bool hidesSize = false)
        : inner(wrapped), limit(limit), reportsFailure(reportsFailure), hidesSize(hidesSize), destroyed(destroyed) {}
    ~CutShortStream() override {
        inner->releaseRef();
        *destroyed = true;
    }
    size_t read(unsigned char* buffer, size_t length) override {
        // The difference cannot wrap below zero, since delivered never passes limit. With a limit
        // of 60000 and reads of 4096, fourteen full reads give 57344 bytes, the fifteenth gives
        // 2656, and from then on the inner stream is asked for 0 bytes.
        const size_t got = inner->read(buffer, std::min(length, limit - delivered));
        delivered += got;
        return got;
    }
    std::future<size_t> readAsync(unsigned char*, size_t, std::function<void(unsigned char*, unsigned long)>) override {
        throw RVException("not used here", 0);
    }
    // Only the limit counts here, not the end of the inner stream, so a limit larger than the
    // inner content would never be reported as the end.
    bool eof() const override { return delivered == limit; }
    // Passes on the full inner size, 100004 in these tests, although only 60000 bytes come. That
    // difference is the one sign of a silent cut.
    size_t getFixedSize() const override { return hidesSize ? 0 : inner->getFixedSize(); }
    bool hasFixedSize() const override { return !hidesSize && inner->hasFixedSize(); }
    bool isValid() const override { return inner->isValid(); }
    // The cut shows as a failure only once the limit is reached, so the reads before it look
    // healthy. A failure of the inner stream shows in either mode.
    bool failed() const override { return inner->failed() || (reportsFailure && delivered == limit); }
    void reset() override {
        inner->reset();
        // The count starts again with the inner stream; otherwise a rewound stream that had
        // reached its limit would deliver nothing.
        delivered = 0;
    }

private:
    RVIInputStreamBase<unsigned char>* inner;
    size_t limit;
    bool reportsFailure;
    bool hidesSize;
    bool* destroyed;
    size_t delivered = 0;
};

class StreamDigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir.path() / "data";
        writeFile(file, content);
    }

    // The order of the members matters: `expected` is computed from `content` while the fixture is
    // constructed, so `content` must be declared first. The file is written later, in SetUp().
    TempDir dir;
    stdfs::path file;
    const std::string content = std::string(100000, 'x') + "tail";
    const std::string expected = [this] {
        RVHash raw;
        return sha256(content, raw) ? toText<RVHexLowerCase>(raw) : std::string();
    }();
};

TEST_F(StreamDigestTest, StreamAlreadyAtItsEndIsHashedFromItsBeginning) {
    auto* stream = openStream(file);
    stream->addRef();  // keep one reference to look at the stream afterwards
    unsigned char buffer[4096];
    while (stream->read(buffer, sizeof buffer) > 0) {
    }
    ASSERT_TRUE(stream->eof());
    // The stream stands at its end, so a digest that did not rewind it would find no bytes and
    // could not give the digest of the whole content.
    EXPECT_EQ(sha256(stream, 4096), expected);
    EXPECT_EQ(stream->useCount(), 1) << "the digest released the reference it took over";
    stream->releaseRef();
}

TEST_F(StreamDigestTest, FileTruncatedAfterTheStreamWasMadeGivesNoHash) {
    auto* stream = openStream(file);
    // The file shrinks from 100004 to 50000 bytes behind the stream's back. Hashing what is left
    // would give a well-formed digest of the wrong content, so the result must be empty.
    ASSERT_EQ(truncate(file.c_str(), 50000), 0);
    EXPECT_EQ(sha256(stream, 4096), "");
}

struct CutCase {
    const char* name;
    bool reportsFailure;
    bool hidesSize;
};

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from
// ::testing::Test and a second such base would be ambiguous.
class StreamCutShort : public StreamDigestTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(StreamCutShort, MidFileEndGivesNoHashAndReleasesTheStream) {
    bool destroyed = false;
    auto* stream =
        new CutShortStream(openStream(file), 60000, GetParam().reportsFailure, &destroyed, GetParam().hidesSize);
    EXPECT_EQ(sha256(stream, 4096), "");
    EXPECT_TRUE(destroyed);
}

// A stream without a size cut silently cannot be told from a complete one, so it has no case here.
INSTANTIATE_TEST_SUITE_P(Reads, StreamCutShort,
                         ::testing::Values(CutCase{"ReportsFailure", true, false},
                                           CutCase{"EndsSilentlyBeforeItsSize", false, false},
                                           CutCase{"ReportsFailureWithoutASize", true, true}),
                         caseName);

// An empty file has no size to compare with: only the stream's failure flag tells that the file
// was gone (or had become something else) when the digest opened it again.
TEST_F(StreamDigestTest, EmptyFileReplacedBeforeTheDigestGivesNoHash) {
    const stdfs::path empty = dir.path() / "empty";
    for (const char* replacement : {"removed", "fifo", "directory"}) {
        SCOPED_TRACE(replacement);
        writeFile(empty, "");
        auto* stream = openStream(empty);
        // Shows that the stream was good before the swap, so the empty result below comes from the
        // replacement and not from a bad start.
        ASSERT_TRUE(stream->isValid());
        stdfs::remove(empty);
        // Opening a FIFO for reading normally blocks until a writer comes. None comes here, so a
        // digest that waited for one would hang the test.
        if (std::string(replacement) == "fifo")
            ASSERT_EQ(mkfifo(empty.c_str(), 0600), 0);
        else if (std::string(replacement) == "directory")
            stdfs::create_directory(empty);
        EXPECT_EQ(sha256(stream, 4096), "");
        // Removes a FIFO or an empty directory as well as a file, and does nothing when the path
        // is already gone, so the next round starts clean.
        stdfs::remove(empty);
    }
}

TEST_F(StreamDigestTest, InvalidStreamGivesNoHashAndIsReleased) {
    bool destroyed = false;
    // The decorator is told not to report a cut, and its limit is never reached because no byte
    // arrives, so the trouble can show only through what the inner stream says of itself.
    auto* stream = new CutShortStream(openStream(dir.path() / "missing"), 10, false, &destroyed);
    EXPECT_EQ(sha256(stream, 4096), "");
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(sha256(nullptr, 4096), "");
}

TEST_F(StreamDigestTest, NonPositiveBufferSizeGivesNoHash) {
    // A buffer of 0 bytes would never advance through the file, and -1 becomes a huge length once
    // converted to size_t.
    EXPECT_EQ(sha256(openStream(file), 0), "");
    EXPECT_EQ(sha256(openStream(file), -1), "");
}

TEST_F(StreamDigestTest, ProgressStreamHashesItsInnerStreamAndForwardsItsFailure) {
    // Starts at -1, a value no progress report gives, so a callback that never ran cannot pass for
    // one.
    double lastDone = -1;
    auto* file1 = openStream(file);
    auto* progress = new RVInputProgressStream(file1, [&](double, double done) { lastDone = done; });
    file1->releaseRef();  // the progress stream holds its own
    EXPECT_EQ(sha256(progress, 4096), expected);
    EXPECT_EQ(lastDone, static_cast<double>(content.size()));

    auto* inner = openStream(file);
    auto* wrapped = new RVInputProgressStream(inner, [](double, double) {});
    inner->releaseRef();
    // The damage happens to the inner stream's file, yet the digest sees only the wrapper, which
    // therefore has to pass the failure on.
    ASSERT_EQ(truncate(file.c_str(), 10), 0);
    EXPECT_EQ(sha256(wrapped, 4096), "");
}

TEST(RVSHA256CtxTest, MakesOneDigestOnly) {
    RVSHA256Ctx context;
    ASSERT_EQ(context.update("abc", 3), 1);
    ASSERT_EQ(context.finish(), 1);
    const std::string first = toText<RVHexLowerCase>(context.digest);
    EXPECT_EQ(first, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // After finish() the context refuses more input by returning 0; it does not throw, unlike a
    // context that was moved from.
    EXPECT_EQ(context.update("x", 1), 0);
    EXPECT_EQ(context.finish(), 0);
    EXPECT_EQ(toText<RVHexLowerCase>(context.digest), first) << "a refused finish leaves the digest";
}

TEST(RVSHA256CtxTest, MovedFromStateThrowsNullPointer) {
    RVSHA256Ctx context;
    RVSHA256Ctx moved(std::move(context));
    EXPECT_THROW(static_cast<void>(context.update("a", 1)), RVNullPointerException);
    EXPECT_THROW(static_cast<void>(context.finish()), RVNullPointerException);
    // The state went over whole: the new owner gives the normal digest of "abc", though it was not
    // constructed afresh.
    ASSERT_EQ(moved.update("abc", 3), 1);
    ASSERT_EQ(moved.finish(), 1);
    EXPECT_EQ(toText<RVHexLowerCase>(moved.digest),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Asks for FIPS-approved algorithms from a process that has no FIPS provider loaded, so every digest
// is refused, as MD5 is on a FIPS system; the default comes back when the test ends.
class RefusedDigestTest : public ::testing::Test {
protected:
    // The null context means OpenSSL's default library context, which the whole process shares.
    // The setting therefore reaches beyond this test, and without TearDown() later tests would be
    // refused too.
    void SetUp() override { ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1); }
    void TearDown() override { ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1); }
};

TEST_F(RefusedDigestTest, EveryFormReportsTheRefusal) {
    RVHash raw;
    EXPECT_FALSE(md5("abc", raw));
    EXPECT_EQ(raw.data, nullptr) << "no half-filled buffer is handed out";
    EXPECT_FALSE(sha256("abc", raw));
    // The text form has no return value left for an error, so it throws. ADD_FAILURE lets the
    // checks below still run when it does not.
    try {
        static_cast<void>(md5("abc"));
        ADD_FAILURE() << "no exception";
    } catch (const RVInvalidHashException& e) {
        EXPECT_EQ(e.getCode(), 0);
    }
    // Constructing the context under the refusal must not throw; the refusal shows as 0 from its
    // calls.
    RVSHA256Ctx context;
    EXPECT_EQ(context.update("abc", 3), 0);
    EXPECT_EQ(context.finish(), 0);

    TempDir dir;
    writeFile(dir.path() / "data", "abc");
    EXPECT_EQ(sha256(openStream(dir.path() / "data"), 4096), "");
}

TEST(RVHashTest, MoveHandsTheBufferOver) {
    RVHash a;
    ASSERT_TRUE(md5("abc", a));
    // Kept to prove below that the move passes on the very same buffer and does not copy the bytes
    // into a new one.
    const unsigned char* buffer = a.data;
    RVHash b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0);
    EXPECT_EQ(b.data, buffer);
    RVHash c;
    ASSERT_TRUE(sha256("abc", c));
    c = std::move(b);  // c's old buffer is freed here; ASan reports a leak or a double free
    EXPECT_EQ(c.size, kMD5Size);
    ASSERT_TRUE(md5("again", c)) << "filling a hash that holds a buffer replaces it";
    EXPECT_EQ(toText<RVHexLowerCase>(c), md5("again"));
}

}  // namespace
}  // namespace rv::crypto
