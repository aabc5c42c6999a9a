// The download stream against the test server on 127.0.0.1: batches of at most 3 MiB, the end and
// its absence after a failed GET, cancellation seen by a waiting reader, and destruction or a new
// reset while the transfer thread waits for buffer space (run under ASan).
#include "core/src/modules/KXSyncKestrixDownloadStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corelib/RVRef.h"
#include "corelib/threads/RVCancellationToken.h"
#include "tests/core/src/modules/Patterned.h"
#include "tests/support/MemoryInputStream.h"
#include "webdav/KXServerExceptions.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/StdoutCapture.h"

namespace kx {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Stream = rv::RVAutoPtr<KXSyncKestrixDownloadStream>;
using brindle::test::patterned;

constexpr size_t kMiB = size_t{1} << 20;
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
// Generous: the machine is shared and loaded; these only bound a hang.
constexpr seconds kHangDeadline{60};

class KXSyncKestrixDownloadStreamTest : public brindle::test::SharedTestServer<> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", "{}").status, 200);
        ASSERT_TRUE(client.init(server->httpUrl(), kUser, kPassword));
        ASSERT_TRUE(uploader.init(server->httpUrl(), kUser, kPassword));
        // Logged in before any fault is set: a fault would otherwise hit the first, unanswered
        // request of the login challenge instead of the download.
        KXWebdavClient::AuthState state = KXWebdavClient::AuthFailed;
        ASSERT_TRUE(client.isAuthenticated(state)) << state;
    }

    void upload(const std::string& name, const std::string& bytes) {
        auto* in = new brindle::test::MemoryInputStream(bytes);
        uploader.put(*in, "/webdav/alice/" + name);
        in->releaseRef();
    }
    void fault(const std::string& json) { ASSERT_EQ(server->control("POST", "faults", json).status, 200) << json; }

    Stream open(const std::string& name, size_t size) {
        return Stream(new KXSyncKestrixDownloadStream(client, rv::fs::RVPath("/webdav/alice/" + name), size));
    }

    // Reads until read returns 0, `chunk` bytes at most per call; the sizes of the reads in `sizes`.
    static std::string readAll(KXSyncKestrixDownloadStream& stream, size_t chunk, std::vector<size_t>* sizes = nullptr) {
        std::string bytes;
        std::vector<unsigned char> buffer(chunk);
        while (const size_t count = stream.read(buffer.data(), buffer.size())) {
            bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
            if (sizes)
                sizes->push_back(count);
        }
        return bytes;
    }

    // What a reader that knows nothing of failed() gets: the bytes until read returns 0 or throws;
    // `failure` holds what it threw.
    static std::string readUntilFailure(KXSyncKestrixDownloadStream& stream, size_t chunk, std::exception_ptr& failure) {
        std::string bytes;
        std::vector<unsigned char> buffer(chunk);
        try {
            while (const size_t count = stream.read(buffer.data(), buffer.size()))
                bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
        } catch (...) {
            failure = std::current_exception();
        }
        return bytes;
    }

    // Drops the last reference on another thread; false when that does not return in time.
    static bool destroyReturns(Stream& stream) {
        auto done = std::async(std::launch::async, [&stream] { stream = nullptr; });
        return done.wait_for(kHangDeadline) == std::future_status::ready;
    }

    rv::RVCancellationTokenSource source;
    rv::RVSharedPtr<rv::RVCancellationToken> token = source.token();
    KXWebdavClient client;
    KXWebdavClient uploader;
};

// The reader gets the file in reads of at most its count, then 0 with the end reached.
struct WholeFileCase {
    const char* name;
    size_t size;
    size_t chunk;
};

const WholeFileCase kWholeFileCases[] = {
    {"SmallFileInOneRead", 1000, 4096},
    {"SmallFileInShortReads", 1000, 300},
    {"EmptyFile", 0, 4096},
    {"TenMiBInMiBReads", 10 * kMiB, kMiB},
    {"OddSizeInOddReads", 7 * kMiB + 13, 777777},
};

class WholeFileTest : public KXSyncKestrixDownloadStreamTest, public ::testing::WithParamInterface<WholeFileCase> {};

TEST_P(WholeFileTest, ArrivesInOrderThenEnds) {
    const WholeFileCase& c = GetParam();
    const std::string content = patterned(c.size);
    upload("f.bin", content);
    Stream stream = open("f.bin", c.size);
    EXPECT_EQ(stream->hasFixedSize(), c.size != 0);
    stream->reset(token);
    std::vector<size_t> sizes;
    EXPECT_TRUE(readAll(*stream, c.chunk, &sizes) == content) << "the bytes differ";
    EXPECT_TRUE(stream->eof());
    EXPECT_FALSE(stream->failed());
    EXPECT_EQ(stream->failure(), nullptr);
    // Until the end, a read waits for 3 MiB, so every read but the last ones takes a full count.
    size_t full = 0;
    while (full < sizes.size() && sizes[full] == c.chunk)
        ++full;
    const size_t fullReadsPossible = c.size > KXSyncKestrixDownloadStream::kMaxBufferedBytes
                                         ? (c.size - KXSyncKestrixDownloadStream::kMaxBufferedBytes) / c.chunk
                                         : 0;
    EXPECT_GE(full, std::min(fullReadsPossible, sizes.size()));
    unsigned char more[16];
    EXPECT_EQ(stream->read(more, sizeof more), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeFileTest, ::testing::ValuesIn(kWholeFileCases),
                         [](const ::testing::TestParamInfo<WholeFileCase>& info) { return info.param.name; });

TEST_F(KXSyncKestrixDownloadStreamTest, CutGetIsAFailureNeverAnEnd) {
    const std::string content = patterned(8 * kMiB);
    upload("big.bin", content);
    fault(R"({"method": "GET", "path": "big\\.bin$", "action": "cut", "bytes": 5242880})");
    Stream stream = open("big.bin", content.size());
    brindle::test::StdoutCapture output;
    stream->reset(token);
    std::exception_ptr thrown;
    const std::string received = readUntilFailure(*stream, kMiB, thrown);
    const bool atEnd = stream->eof();
    const bool failed = stream->failed();
    const std::exception_ptr failure = stream->failure();
    stream = nullptr;
    const std::string log = output.finish();

    EXPECT_LE(received.size(), 5 * kMiB);
    EXPECT_TRUE(received == content.substr(0, received.size())) << "the bytes differ";
    EXPECT_FALSE(atEnd) << "a cut body must not look complete";
    EXPECT_TRUE(failed);
    ASSERT_NE(thrown, nullptr) << "read ended as at the end of the file";
    EXPECT_THROW(std::rethrow_exception(thrown), ::KXException);
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), ::KXException);
    size_t lines = 0;
    for (size_t at = log.find("Download file error "); at != std::string::npos; at = log.find("Download file error ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST_F(KXSyncKestrixDownloadStreamTest, MissingFileIsAFailure) {
    Stream stream = open("missing.bin", 10);
    stream->reset(token);
    std::exception_ptr thrown;
    EXPECT_EQ(readUntilFailure(*stream, 4096, thrown), "");
    EXPECT_NE(thrown, nullptr) << "read ended as at the end of an empty file";
    EXPECT_FALSE(stream->eof());
    EXPECT_TRUE(stream->failed());
}

// A reader waiting for its first batch sees a cancellation although no byte and no wake-up comes:
// the server holds the answer back far longer than the read may take.
TEST_F(KXSyncKestrixDownloadStreamTest, WaitingReadSeesCancellation) {
    upload("slow.bin", patterned(1000));
    fault(R"({"method": "GET", "path": "slow\\.bin$", "action": "delay", "delay_ms": 8000})");
    Stream stream = open("slow.bin", 1000);
    stream->reset(token);
    auto reader = std::async(std::launch::async, [&stream] {
        unsigned char buffer[64];
        return stream->read(buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(milliseconds(200));  // lets the read start waiting; it returns 0 either way
    const auto cancelled = std::chrono::steady_clock::now();
    source.cancel();
    ASSERT_EQ(reader.wait_for(seconds(6)), std::future_status::ready) << "the read waited for the server";
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, seconds(6));
    EXPECT_EQ(reader.get(), 0u);
    EXPECT_FALSE(stream->eof());
    EXPECT_TRUE(destroyReturns(stream));
}

// The reader stops early while the transfer thread waits for buffer space: destruction still
// returns, with or without a cancelled token.
struct StopCase {
    const char* name;
    bool cancel;
};

const StopCase kStopCases[] = {{"AfterCancellation", true}, {"WithoutCancellation", false}};

class DestroyWhileWriterWaitsTest : public KXSyncKestrixDownloadStreamTest,
                                    public ::testing::WithParamInterface<StopCase> {};

TEST_P(DestroyWhileWriterWaitsTest, Returns) {
    const std::string content = patterned(32 * kMiB);
    upload("big.bin", content);
    Stream stream = open("big.bin", content.size());
    stream->reset(token);
    std::vector<unsigned char> buffer(kMiB);
    ASSERT_EQ(stream->read(buffer.data(), buffer.size()), kMiB);
    if (GetParam().cancel)
        source.cancel();
    EXPECT_TRUE(destroyReturns(stream));
}

INSTANTIATE_TEST_SUITE_P(Cases, DestroyWhileWriterWaitsTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A cancelled command runs again with the same stream: the new reset ends the old transfer first
// and the reader gets the whole file from its start.
TEST_F(KXSyncKestrixDownloadStreamTest, SecondResetStartsOver) {
    const std::string content = patterned(16 * kMiB + 5);
    upload("big.bin", content);
    Stream stream = open("big.bin", content.size());
    stream->reset(token);
    std::vector<unsigned char> buffer(kMiB);
    ASSERT_EQ(stream->read(buffer.data(), buffer.size()), kMiB);
    source.cancel();
    EXPECT_EQ(stream->read(buffer.data(), buffer.size()), 0u);

    rv::RVCancellationTokenSource again;
    stream->reset(again.token());
    EXPECT_TRUE(readAll(*stream, kMiB) == content) << "the bytes differ";
    EXPECT_TRUE(stream->eof());
}

// The streams of one owner, read one after the other as the local executor does, run their GETs on
// one kept thread and fill one ring instead of a thread and a ring each; a stream dropped half read
// ends its transfer first.
TEST_F(KXSyncKestrixDownloadStreamTest, StreamsOfOneOwnerShareOneThreadAndOneRing) {
    auto transfers = std::make_shared<KXTransferThreads>();
    std::vector<std::string> contents;
    for (int i = 0; i < 4; ++i) {
        contents.push_back(patterned(1000 + i));
        upload("f" + std::to_string(i) + ".bin", contents.back());
    }
    const std::string big = patterned(8 * kMiB);
    upload("big.bin", big);
    {
        Stream dropped(
            new KXSyncKestrixDownloadStream(client, rv::fs::RVPath("/webdav/alice/big.bin"), big.size(), transfers));
        dropped->reset(token);
        std::vector<unsigned char> buffer(kMiB);
        ASSERT_EQ(dropped->read(buffer.data(), buffer.size()), kMiB);
    }
    const unsigned char* ring = transfers->keptBufferForTesting();
    ASSERT_NE(ring, nullptr);
    for (size_t i = 0; i < contents.size(); ++i) {
        Stream stream(new KXSyncKestrixDownloadStream(
            client, rv::fs::RVPath("/webdav/alice/f" + std::to_string(i) + ".bin"), contents[i].size(), transfers));
        stream->reset(token);
        EXPECT_EQ(transfers->keptBufferForTesting(), nullptr) << i;  // taken by the running stream
        EXPECT_TRUE(readAll(*stream, kMiB) == contents[i]) << i;
        EXPECT_TRUE(stream->eof()) << i;
        stream = nullptr;
        EXPECT_EQ(transfers->keptBufferForTesting(), ring) << i;
    }
    EXPECT_EQ(transfers->startedForTesting(), 1u);
}

TEST_F(KXSyncKestrixDownloadStreamTest, SizeZeroAndNoAsyncRead) {
    Stream stream = open("never.bin", 0);
    EXPECT_FALSE(stream->hasFixedSize());
    EXPECT_EQ(stream->getFixedSize(), 0u);
    EXPECT_TRUE(stream->isValid());
    bool called = false;
    unsigned char buffer[16];
    std::future<size_t> result = stream->readAsync(buffer, sizeof buffer, [&called](unsigned char*, unsigned long) {
        called = true;
    });
    EXPECT_FALSE(result.valid());
    EXPECT_FALSE(called);
    EXPECT_FALSE(stream->eof()) << "nothing was transferred";
}

}  // namespace
}  // namespace kx
