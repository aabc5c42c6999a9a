#include "corelib/fs/RVAtomicFileWriter.h"
#include "corelib/fs/RVInputFilesStream.h"
#include "corelib/fs/RVInputProgressStream.h"
#include "corelib/fs/RVOutputFileStream.h"

#include "tests/support/StdoutCapture.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rv {
namespace {

namespace stdfs = std::filesystem;
using brindle::test::StdoutCapture;
using brindle::test::readAll;
using brindle::test::TempDir;
using brindle::test::writeText;

constexpr char kTenBytes[] = "0123456789";

// Owns the one reference a new stream starts with.
template <class Stream>
using Owned = RVAutoPtr<Stream, RVRef>;

class RVInputFilesStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir.path() / "ten";
        writeText(file, kTenBytes);
    }
    Owned<RVInputFilesStream> open(const stdfs::path& path) {
        return Owned<RVInputFilesStream>(new RVInputFilesStream(fs::RVFile(path.string()), true));
    }

    TempDir dir;
    stdfs::path file;
};

TEST_F(RVInputFilesStreamTest, ReadsInChunksAndRewinds) {
    auto stream = open(file);
    ASSERT_TRUE(stream->isValid());
    EXPECT_EQ(stream->getFixedSize(), 10u);
    EXPECT_TRUE(stream->hasFixedSize());
    unsigned char buffer[4];
    std::vector<size_t> counts;
    std::string data;
    for (int i = 0; i < 5; ++i) {
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        counts.push_back(stream->read(buffer, sizeof buffer));
        data.append(reinterpret_cast<char*>(buffer), counts.back());
        if (i == 1) {
            EXPECT_FALSE(stream->eof());
        }
        if (i == 2) {
            EXPECT_TRUE(stream->eof());
            EXPECT_EQ(buffer[2], 0) << "the unread part is zero-filled";
            EXPECT_EQ(buffer[3], 0);
        }
    }
    EXPECT_EQ(counts, (std::vector<size_t>{4, 4, 2, 0, 0}));
    EXPECT_EQ(data, kTenBytes);
    EXPECT_FALSE(stream->failed()) << "the end is no failure";

    stream->reset();
    EXPECT_FALSE(stream->eof());
    ASSERT_EQ(stream->read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
}

TEST_F(RVInputFilesStreamTest, EmptyFileIsValidWithoutSize) {
    writeText(dir.path() / "empty", "");
    auto stream = open(dir.path() / "empty");
    EXPECT_TRUE(stream->isValid());
    EXPECT_FALSE(stream->hasFixedSize());
    StdoutCapture capture;
    unsigned char buffer[4];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
    EXPECT_NE(capture.finish().find("RVInputFilesStream force reset stream"), std::string::npos);
    EXPECT_TRUE(stream->eof());
    EXPECT_FALSE(stream->failed());
}

TEST_F(RVInputFilesStreamTest, UnreadableSourcesAreInvalidAndFailed) {
    stdfs::create_directories(dir.path() / "sub");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    for (const char* name : {"sub", "missing", "fifo"}) {
        StdoutCapture capture;
        auto stream = open(dir.path() / name);
        unsigned char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_FALSE(stream->isValid()) << name;
        EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u) << name;
        EXPECT_EQ(buffer[0], 'x') << name << ": the buffer is not touched";
        EXPECT_TRUE(stream->failed()) << name;
        EXPECT_EQ(stream->getFixedSize(), 0u);
        EXPECT_EQ(capture.finish(), "") << name;
    }
}

TEST_F(RVInputFilesStreamTest, FileRemovedAfterConstruction) {
    auto stream = open(file);
    ASSERT_TRUE(stream->isValid());
    stdfs::remove(file);
    StdoutCapture capture;
    unsigned char buffer[4];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
    const std::string log = capture.finish();
    EXPECT_NE(log.find("RVInputFilesStream force reset stream"), std::string::npos);
    EXPECT_NE(log.find("Cannot open File Stream"), std::string::npos);
    EXPECT_FALSE(stream->isValid());
    EXPECT_TRUE(stream->failed());
}

// An upload must not end as complete when the file lost its tail meanwhile.
TEST_F(RVInputFilesStreamTest, FileTruncatedAfterConstructionFails) {
    auto stream = open(file);
    stream->reset();
    ASSERT_EQ(truncate(file.c_str(), 5), 0);
    unsigned char buffer[4];
    size_t total = 0;
    for (size_t count; (count = stream->read(buffer, sizeof buffer)) != 0;)
        total += count;
    EXPECT_EQ(total, 5u);
    EXPECT_TRUE(stream->failed());
    EXPECT_FALSE(stream->eof());
    // A rewind clears the flag; reading the short file sets it again.
    stream->reset();
    EXPECT_FALSE(stream->failed());
}

TEST_F(RVInputFilesStreamTest, NeverReadsPastTheFixedSize) {
    auto stream = open(file);
    writeText(file, std::string(kTenBytes) + "more bytes");
    unsigned char buffer[64];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(stream->eof());
    EXPECT_FALSE(stream->failed());
}

TEST_F(RVInputFilesStreamTest, UnreadableForAnUnprivilegedUser) {
    stdfs::permissions(dir.path(), stdfs::perms::owner_all | stdfs::perms::others_exec);
    stdfs::permissions(file, stdfs::perms::owner_write);
    EXPECT_EQ(brindle::test::asUnprivileged([&] {
                  RVInputFilesStream stream(fs::RVFile(file.string()), false);
                  unsigned char buffer[4];
                  return !stream.isValid() && stream.read(buffer, 4) == 0 && stream.failed() ? 0 : 1;
              }),
              0);
}

TEST_F(RVInputFilesStreamTest, ReadAsyncHandsOutChunks) {
    auto stream = open(file);
    unsigned char buffer[4];
    std::vector<unsigned long> counts;
    auto result = stream->readAsync(buffer, sizeof buffer, [&](unsigned char*, unsigned long n) { counts.push_back(n); });
    EXPECT_EQ(result.get(), 10u);
    EXPECT_EQ(counts, (std::vector<unsigned long>{4, 4, 2}));

    stream->reset();
    auto failing = stream->readAsync(buffer, sizeof buffer,
                                     [](unsigned char*, unsigned long) { throw std::runtime_error("stop"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST_F(RVInputFilesStreamTest, ResetWithATokenKeepsIt) {
    auto stream = open(file);
    const auto own = stream->cancellationToken();
    unsigned char buffer[4];
    ASSERT_EQ(stream->read(buffer, sizeof buffer), 4u);
    stream->reset(own);
    EXPECT_TRUE(stream->cancellationToken().sharesGroupWith(own));
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(buffer[0], '0');

    RVCancellationTokenSource source;
    auto token = source.token();
    stream->reset(token);
    EXPECT_TRUE(stream->cancellationToken().sharesGroupWith(token));
    source.cancel();
    EXPECT_TRUE(stream->cancellationToken()->isCancellationRequested());
}

// ---- progress --------------------------------------------------------------------------------

TEST_F(RVInputFilesStreamTest, ProgressAfterEveryReadAndReset) {
    auto* inner = new RVInputFilesStream(fs::RVFile(file.string()), true);
    std::vector<std::pair<double, double>> reports;
    Owned<RVInputProgressStream> progress(
        new RVInputProgressStream(inner, [&](double total, double done) { reports.emplace_back(total, done); }));
    inner->releaseRef();  // the wrapper's reference keeps it alive
    unsigned char buffer[4];
    while (progress->read(buffer, sizeof buffer) != 0) {
    }
    progress->reset();
    using Report = std::pair<double, double>;
    EXPECT_EQ(reports, (std::vector<Report>{{10, 4}, {10, 8}, {10, 10}, {10, 10}, {10, 0}}));
    EXPECT_TRUE(progress->isValid());
    EXPECT_FALSE(progress->failed());
    EXPECT_EQ(progress->getFixedSize(), 10u);
}

TEST_F(RVInputFilesStreamTest, ProgressForwardsTheFailureAndTheToken) {
    Owned<RVInputFilesStream> inner = open(file);
    Owned<RVInputProgressStream> progress(new RVInputProgressStream(inner.get(), [](double, double) {}));
    EXPECT_EQ(inner->useCount(), 2);
    RVCancellationTokenSource source;
    progress->reset(source.token());
    EXPECT_TRUE(inner->cancellationToken().sharesGroupWith(progress->cancellationToken()));
    ASSERT_EQ(truncate(file.c_str(), 3), 0);
    unsigned char buffer[16];
    while (progress->read(buffer, sizeof buffer) != 0) {
    }
    EXPECT_TRUE(progress->failed());
    progress = nullptr;
    EXPECT_EQ(inner->useCount(), 1);
}

// ---- output ----------------------------------------------------------------------------------

TEST(RVOutputFileStreamTest, TruncatesOrAppends) {
    TempDir dir;
    const stdfs::path path = dir.path() / "out";
    writeText(path, "old");
    {
        Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile(path.string()), false));
        EXPECT_EQ(readAll(path), "") << "truncated at construction";
        EXPECT_TRUE(stream->write("new", 3));
        stream->reset();
        EXPECT_EQ(stream->getTotalWriteSize(), 3u);
        EXPECT_TRUE(stream->sync());
        EXPECT_TRUE(stream->close());
        EXPECT_FALSE(stream->write("x", 1)) << "written after close";
    }
    {
        Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile(path.string()), true));
        EXPECT_TRUE(stream->write("+more", 5));
    }
    EXPECT_EQ(readAll(path), "new+more");
}

TEST(RVOutputFileStreamTest, FullDeviceFailsVisibly) {
    Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile("/dev/full"), false));
    const std::string block(64 * 1024, 'x');
    EXPECT_FALSE(stream->write(block.data(), block.size()));
    EXPECT_TRUE(stream->failed());
    EXPECT_EQ(stream->getTotalWriteSize(), 0u);
    EXPECT_FALSE(stream->write("x", 1)) << "a failed write is sticky";
    EXPECT_FALSE(stream->sync());
    EXPECT_FALSE(stream->close());
}

TEST(RVOutputFileStreamTest, OpenFailureRefusesEveryWrite) {
    TempDir dir;
    Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile(dir.str() + "no/dir/f"), false));
    EXPECT_FALSE(stream->write("x", 1));
    EXPECT_FALSE(stream->close());
}

TEST(RVOutputFileStreamTest, DestructorLogsTheBaseLine) {
    TempDir dir;
    StdoutCapture capture;
    { Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile(dir.str() + "f"), false)); }
    EXPECT_NE(capture.finish().find("~RVOutputStreamBase"), std::string::npos);
}

// ---- atomic replacement ----------------------------------------------------------------------

TEST(RVAtomicFileWriterTest, ReplacesTheWholeFile) {
    TempDir dir;
    const stdfs::path path = dir.path() / "settings.ini";
    writeText(path, "old content that is longer");
    ASSERT_TRUE(fs::writeFileAtomically(fs::RVPath(path.string()), "new", 0600));
    EXPECT_EQ(readAll(path), "new");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), {}), 1);
}

TEST(RVAtomicFileWriterTest, AbandonedWriterLeavesTheTarget) {
    TempDir dir;
    const stdfs::path path = dir.path() / "settings.ini";
    writeText(path, "old");
    {
        fs::RVAtomicFileWriter writer(fs::RVPath(path.string()));
        ASSERT_TRUE(writer.isOpen());
        EXPECT_TRUE(writer.write("half", 4));
    }
    EXPECT_EQ(readAll(path), "old");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), {}), 1);
}

TEST(RVAtomicFileWriterTest, FailedWriteKeepsTheOldContent) {
    TempDir dir;
    const stdfs::path path = dir.path() / "settings.ini";
    writeText(path, "old");
    EXPECT_EQ(brindle::test::inChild([&] {
                  brindle::test::limitFileSize(1024);
                  return fs::writeFileAtomically(fs::RVPath(path.string()), std::string(8192, 'n')) ? 1 : 0;
              }),
              0)
        << "reported success";
    EXPECT_EQ(readAll(path), "old");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), {}), 1);
    EXPECT_FALSE(fs::writeFileAtomically(fs::RVPath(dir.str() + "missing/f"), "x"));
    EXPECT_FALSE(fs::writeFileAtomically(fs::RVPath(dir.str()), "x")) << "a directory path";
}

}  // namespace
}  // namespace rv
