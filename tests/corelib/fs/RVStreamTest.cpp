/*
 * Drives the input, progress and output streams and the atomic file writer with real files in
 * temporary folders, and compares byte counts, flags, log text and folder contents with fixed
 * expectations. Input tests often change the file between construction, reset and read, because
 * the order of these steps decides which state the stream must notice. Streams are reference
 * counted, so the tests hold them through an owning pointer and check the count where a wrapper
 * shares one. The writer tests look at the target after success, abandonment and failure, and
 * count folder entries to catch a left-over temporary. For failures inside commit, a shared table
 * of system calls is swapped for recording or failing functions and put back when the scope ends.
 */
#include "corelib/fs/RVAtomicFileWriter.h"
#include "corelib/fs/RVInputFilesStream.h"
#include "corelib/fs/RVInputProgressStream.h"
#include "corelib/fs/RVOutputFileStream.h"
#include "corelib/fs/internal/RVFdIO.h"

#include "tests/support/StdoutCapture.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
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

// Ten bytes do not divide evenly by the 4-byte buffers used below, so a full pass gives reads of
// 4, 4 and 2 and the short last read is covered.
constexpr char kTenBytes[] = "0123456789";

// Owns the one reference a new stream starts with.
template <class Stream>
using Owned = RVAutoPtr<Stream, RVRef>;

// Gives each test a fresh folder with a ten-byte file in it, so a test may truncate, overwrite or
// remove the file without affecting the next one.
class RVInputFilesStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir.path() / "ten";
        writeText(file, kTenBytes);
    }
    // The new stream's first reference goes straight into the owning pointer, so callers must not
    // release it themselves.
    Owned<RVInputFilesStream> open(const stdfs::path& path) {
        return Owned<RVInputFilesStream>(new RVInputFilesStream(fs::RVFile(path.string()), true));
    }

    TempDir dir;
    stdfs::path file;
};

// Five reads are made although three exhaust the file: the last two show that reading at the end
// keeps returning 0 without becoming a failure.
TEST_F(RVInputFilesStreamTest, ReadsInChunksAndRewinds) {
    auto stream = open(file);
    ASSERT_TRUE(stream->isValid());
    EXPECT_EQ(stream->getFixedSize(), 10u);
    EXPECT_TRUE(stream->hasFixedSize());
    unsigned char buffer[4];
    std::vector<size_t> counts;
    std::string data;
    for (int i = 0; i < 5; ++i) {
        // Filling the buffer with 'x' before each read proves that zeros found after the short
        // read were written by the stream and are not left from earlier.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        counts.push_back(stream->read(buffer, sizeof buffer));
        data.append(reinterpret_cast<char*>(buffer), counts.back());
        // After the second read 8 of the 10 bytes are delivered, so the end must not be reported
        // yet.
        if (i == 1) {
            EXPECT_FALSE(stream->eof());
        }
        // The third read asks for 4 bytes and gets 2. The end flag is expected right after it,
        // without a further read that returns 0.
        if (i == 2) {
            EXPECT_TRUE(stream->eof());
            EXPECT_EQ(buffer[2], 0) << "the unread part is zero-filled";
            EXPECT_EQ(buffer[3], 0);
        }
    }
    EXPECT_EQ(counts, (std::vector<size_t>{4, 4, 2, 0, 0}));
    EXPECT_EQ(data, kTenBytes);
    EXPECT_FALSE(stream->failed()) << "the end is no failure";

    // Rewinding has to clear the end flag as well as the position, or a second pass would stop
    // before its first byte.
    stream->reset();
    EXPECT_FALSE(stream->eof());
    ASSERT_EQ(stream->read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
}

// An empty file counts as a valid source, but hasFixedSize is false for it, so callers cannot use
// that method to tell whether the file could be opened.
TEST_F(RVInputFilesStreamTest, EmptyFileIsValidWithoutSize) {
    writeText(dir.path() / "empty", "");
    auto stream = open(dir.path() / "empty");
    EXPECT_TRUE(stream->isValid());
    EXPECT_FALSE(stream->hasFixedSize());
    // The capture starts after construction, so the logged line must come from the read. Reading
    // without an earlier reset makes the stream reset itself and log that.
    StdoutCapture capture;
    unsigned char buffer[4];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
    EXPECT_NE(capture.finish().find("RVInputFilesStream force reset stream"), std::string::npos);
    EXPECT_TRUE(stream->eof());
    EXPECT_FALSE(stream->failed());
}

// Covers a folder, a missing path and a named pipe. The pipe has no writer, so an ordinary
// blocking open for reading would hang the test instead of failing it.
TEST_F(RVInputFilesStreamTest, UnreadableSourcesAreInvalidAndFailed) {
    stdfs::create_directories(dir.path() / "sub");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    for (const char* name : {"sub", "missing", "fifo"}) {
        // Capturing before the stream is made lets the empty-log check cover both the constructor
        // and the refused read.
        StdoutCapture capture;
        auto stream = open(dir.path() / name);
        unsigned char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_FALSE(stream->isValid()) << name;
        EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u) << name;
        // A refused read differs from a short one: at the end of a file the rest of the buffer is
        // zeroed, here it keeps its 'x'.
        EXPECT_EQ(buffer[0], 'x') << name << ": the buffer is not touched";
        EXPECT_TRUE(stream->failed()) << name;
        EXPECT_EQ(stream->getFixedSize(), 0u);
        EXPECT_EQ(capture.finish(), "") << name;
    }
}

// Validity found at construction is not final. The first read resets the stream, fails to open the
// removed file and turns the stream invalid and failed.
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
    // The size of 10 is taken while the file is whole, and the reset runs before the cut, so the
    // reads meet a file shorter than the stream expects.
    auto stream = open(file);
    stream->reset();
    ASSERT_EQ(truncate(file.c_str(), 5), 0);
    unsigned char buffer[4];
    size_t total = 0;
    // Five bytes remain, so the loop collects those and then stops on 0. The return value alone
    // looks like a normal end; only failed and eof tell the two apart.
    for (size_t count; (count = stream->read(buffer, sizeof buffer)) != 0;)
        total += count;
    EXPECT_EQ(total, 5u);
    EXPECT_TRUE(stream->failed());
    EXPECT_FALSE(stream->eof());
    // A rewind clears the flag; reading the short file sets it again.
    stream->reset();
    EXPECT_FALSE(stream->failed());
}

// The file grows from 10 to 20 bytes after construction and the 64-byte buffer could take all of
// them. The stream must stop at the size it first saw, so that a length announced from it stays
// true.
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
    // The execute bit for others lets a different user pass through the folder, so the refusal
    // comes from the file's own mode and not from an unreachable path.
    stdfs::permissions(dir.path(), stdfs::perms::owner_all | stdfs::perms::others_exec);
    stdfs::permissions(file, stdfs::perms::owner_write);
    // A privileged process can read the file whatever its mode says, so the check runs under
    // another user. The callback returns 0 when the stream is invalid, reads nothing and reports
    // failure.
    EXPECT_EQ(brindle::test::asUnprivileged([&] {
                  RVInputFilesStream stream(fs::RVFile(file.string()), false);
                  unsigned char buffer[4];
                  return !stream.isValid() && stream.read(buffer, 4) == 0 && stream.failed() ? 0 : 1;
              }),
              0);
}

// The callback gets the buffer once per chunk and the result carries the total: 4 + 4 + 2 = 10. No
// call with a count of 0 marks the end.
TEST_F(RVInputFilesStreamTest, ReadAsyncHandsOutChunks) {
    auto stream = open(file);
    unsigned char buffer[4];
    std::vector<unsigned long> counts;
    auto result = stream->readAsync(buffer, sizeof buffer, [&](unsigned char*, unsigned long n) { counts.push_back(n); });
    // Waiting on the result comes before looking at counts, because the callback fills that vector
    // and may still be running until then.
    EXPECT_EQ(result.get(), 10u);
    EXPECT_EQ(counts, (std::vector<unsigned long>{4, 4, 2}));

    // The first pass used up the file. Without this rewind there would be no chunk to hand out, so
    // the throwing callback would not be reached.
    stream->reset();
    auto failing = stream->readAsync(buffer, sizeof buffer,
                                     [](unsigned char*, unsigned long) { throw std::runtime_error("stop"); });
    // An exception from the callback is not lost in the asynchronous work; it comes out where the
    // result is fetched.
    EXPECT_THROW(failing.get(), std::runtime_error);
}

// A stream below a root reads a plain file reached through real folders only; any symbolic link,
// at the file or on the way, is refused like an unreadable file, also one swapped in after the
// stream was made.
struct RootedCase {
    const char* name;
    const char* file;                            // below the root
    std::function<void(const stdfs::path&)> before;  // given the root, before the stream is made
    std::function<void(const stdfs::path&)> after;   // given the root, after it, before the read
    // When false, the test expects no bytes, a failed stream and refusedLink set, so a link can be
    // told from other read errors.
    bool readable;
};

// GoogleTest finds this by argument lookup and prints the case name; otherwise it would dump the
// raw bytes of the struct.
void PrintTo(const RootedCase& c, std::ostream* os) { *os << c.name; }

class RootedStreamTest : public ::testing::TestWithParam<RootedCase> {};

TEST_P(RootedStreamTest, ReadsOnlyWithoutLinks) {
    const RootedCase& c = GetParam();
    TempDir dir;
    const stdfs::path root = dir.path() / "root";
    stdfs::create_directories(root / "D");
    stdfs::create_directories(dir.path() / "outside");
    // The two files hold different text, so the bytes that come back show which one was read.
    writeText(root / "D" / "plain.txt", "inside");
    writeText(dir.path() / "outside" / "secret.txt", "outside");
    // A case without a step passes nullptr, which makes an empty function; calling that would
    // throw.
    if (c.before)
        c.before(root);
    StdoutCapture capture;
    Owned<RVInputFilesStream> stream(
        new RVInputFilesStream(fs::RVPath(root.string() + "/"), fs::RVPath((root / c.file).string()), true));
    // This runs between construction and the first read, so a link check made only in the
    // constructor would miss the swap.
    if (c.after)
        c.after(root);
    unsigned char buffer[16] = {};
    const size_t count = stream->read(buffer, sizeof buffer);
    // Ends the capture and drops the text, since the log is not part of what these cases compare.
    static_cast<void>(capture.finish());
    if (c.readable) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "inside");
        EXPECT_FALSE(stream->failed());
        EXPECT_FALSE(stream->refusedLink());
    } else {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "") << "nothing read through a link";
        EXPECT_TRUE(stream->failed());
        EXPECT_TRUE(stream->refusedLink());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootedStreamTest,
    ::testing::Values(
        RootedCase{"PlainFile", "D/plain.txt", nullptr, nullptr, true},
        RootedCase{"LinkToAFileOutside", "D/link.txt",
                   [](const stdfs::path& root) {
                       // The parent of root is the temporary folder itself, where the "outside"
                       // folder lies next to the root.
                       stdfs::create_symlink(root.parent_path() / "outside" / "secret.txt", root / "D" / "link.txt");
                   },
                   nullptr, false},
        RootedCase{"LinkToAFileInside", "D/link.txt",
                   [](const stdfs::path& root) { stdfs::create_symlink(root / "D" / "plain.txt", root / "D" / "link.txt"); },
                   nullptr, false},
        RootedCase{"FolderOnTheWayIsALinkOutside", "L/secret.txt",
                   [](const stdfs::path& root) { stdfs::create_directory_symlink(root.parent_path() / "outside", root / "L"); },
                   nullptr, false},
        RootedCase{"FileSwappedForALinkBeforeTheRead", "D/plain.txt", nullptr,
                   [](const stdfs::path& root) {
                       // The name must be free first, because creating a symbolic link fails when
                       // the path already exists.
                       stdfs::remove(root / "D" / "plain.txt");
                       stdfs::create_symlink(root.parent_path() / "outside" / "secret.txt", root / "D" / "plain.txt");
                   },
                   false},
        RootedCase{"FolderSwappedForALinkBeforeTheRead", "D/plain.txt", nullptr,
                   [](const stdfs::path& root) {
                       stdfs::rename(root / "D", root.parent_path() / "moved");
                       // A file of the same name is placed behind the coming link, so the path
                       // still leads to readable text. Without it the read would fail as a missing
                       // file and prove nothing about links.
                       writeText(root.parent_path() / "outside" / "plain.txt", "outside");
                       stdfs::create_directory_symlink(root.parent_path() / "outside", root / "D");
                   },
                   false}),
    [](const ::testing::TestParamInfo<RootedCase>& info) { return std::string(info.param.name); });

// Resetting with the stream's own token must rewind without starting a new cancellation group,
// while a foreign token replaces the old one.
TEST_F(RVInputFilesStreamTest, ResetWithATokenKeepsIt) {
    auto stream = open(file);
    const auto own = stream->cancellationToken();
    unsigned char buffer[4];
    ASSERT_EQ(stream->read(buffer, sizeof buffer), 4u);
    stream->reset(own);
    EXPECT_TRUE(stream->cancellationToken().sharesGroupWith(own));
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 4u);
    // A '0' after the second read shows that the reset with a token also rewound the file; going
    // on would have given '4'.
    EXPECT_EQ(buffer[0], '0');

    RVCancellationTokenSource source;
    auto token = source.token();
    stream->reset(token);
    EXPECT_TRUE(stream->cancellationToken().sharesGroupWith(token));
    // The cancellation is requested on the source after the reset, so it reaches the stream only
    // if the stream shares the group and did not copy a state.
    source.cancel();
    EXPECT_TRUE(stream->cancellationToken()->isCancellationRequested());
}

// ---- progress --------------------------------------------------------------------------------

TEST_F(RVInputFilesStreamTest, ProgressAfterEveryReadAndReset) {
    // Held as a raw pointer because its first reference is given up below. That may happen only
    // after the wrapper has taken its own, or the stream would be destroyed before it is wrapped.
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
    // Pairs are total and done. The second {10, 10} comes from the read that returned 0, which
    // reports too, and the last entry comes from the reset.
    EXPECT_EQ(reports, (std::vector<Report>{{10, 4}, {10, 8}, {10, 10}, {10, 10}, {10, 0}}));
    EXPECT_TRUE(progress->isValid());
    EXPECT_FALSE(progress->failed());
    EXPECT_EQ(progress->getFixedSize(), 10u);
}

TEST_F(RVInputFilesStreamTest, ProgressForwardsTheFailureAndTheToken) {
    // Here the test keeps its own reference, so it can compare the inner stream's state with the
    // wrapper's and watch the count go from 1 to 2 and back.
    Owned<RVInputFilesStream> inner = open(file);
    Owned<RVInputProgressStream> progress(new RVInputProgressStream(inner.get(), [](double, double) {}));
    EXPECT_EQ(inner->useCount(), 2);
    RVCancellationTokenSource source;
    progress->reset(source.token());
    EXPECT_TRUE(inner->cancellationToken().sharesGroupWith(progress->cancellationToken()));
    // The file is cut to 3 bytes after the reset, while the stream still expects 10. The failure
    // arises in the inner stream and must be visible through the wrapper.
    ASSERT_EQ(truncate(file.c_str(), 3), 0);
    unsigned char buffer[16];
    while (progress->read(buffer, sizeof buffer) != 0) {
    }
    EXPECT_TRUE(progress->failed());
    // Dropping the wrapper must give back exactly the reference it took; the inner stream stays
    // usable through the test's own pointer.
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
        // A reset on an output stream does not take back what was written: the total stays 3 and
        // the bytes remain in the file.
        stream->reset();
        EXPECT_EQ(stream->getTotalWriteSize(), 3u);
        EXPECT_TRUE(stream->sync());
        EXPECT_TRUE(stream->close());
        EXPECT_FALSE(stream->write("x", 1)) << "written after close";
    }
    {
        // This stream is not closed by hand. The block ends it before the content is read, so the
        // added text must have reached the file by then.
        Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile(path.string()), true));
        EXPECT_TRUE(stream->write("+more", 5));
    }
    EXPECT_EQ(readAll(path), "new+more");
}

// The device /dev/full can be opened, but writes to it fail for lack of space, which gives a write
// error without filling a disk.
TEST(RVOutputFileStreamTest, FullDeviceFailsVisibly) {
    Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile("/dev/full"), false));
    // 64 KiB is large so that the error shows in this write; a few bytes could be held in a buffer
    // and fail later.
    const std::string block(64 * 1024, 'x');
    EXPECT_FALSE(stream->write(block.data(), block.size()));
    EXPECT_TRUE(stream->failed());
    EXPECT_EQ(stream->getTotalWriteSize(), 0u);
    EXPECT_FALSE(stream->write("x", 1)) << "a failed write is sticky";
    // Once a write has failed, sync and close report false as well, so a caller that checks only
    // the final close still learns of the loss.
    EXPECT_FALSE(stream->sync());
    EXPECT_FALSE(stream->close());
}

// The folder no/dir does not exist, so the open fails. The constructor has no return value, which
// leaves write and close to report it.
TEST(RVOutputFileStreamTest, OpenFailureRefusesEveryWrite) {
    TempDir dir;
    Owned<RVOutputFileStream> stream(new RVOutputFileStream(fs::RVFile(dir.str() + "no/dir/f"), false));
    EXPECT_FALSE(stream->write("x", 1));
    EXPECT_FALSE(stream->close());
}

// The stream lives in an inner block, so its destructor has run and logged before the capture is
// finished.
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
    // The old text is longer than the new one, so writing over it in place would leave a visible
    // tail.
    writeText(path, "old content that is longer");
    ASSERT_TRUE(fs::writeFileAtomically(fs::RVPath(path.string()), "new", 0600));
    EXPECT_EQ(readAll(path), "new");
    // Counts the folder's entries: 1 means that the target is there and no temporary file remains
    // beside it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), {}), 1);
}

TEST(RVAtomicFileWriterTest, AbandonedWriterLeavesTheTarget) {
    TempDir dir;
    const stdfs::path path = dir.path() / "settings.ini";
    writeText(path, "old");
    {
        // The writer leaves its scope without commit. Its destructor must then discard the
        // temporary, and the target must not have been touched.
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
    // The size limit applies to a whole process, so it is set in a child. Writing 8192 bytes under
    // a limit of 1024 must fail; the child returns 1 if success was claimed.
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

// ---- modes of a replaced file ------------------------------------------------------------------

constexpr int kNoTarget = -1;
// Includes the set-user-ID, set-group-ID and sticky bits above the nine permission bits, so a
// set-ID bit that was wrongly kept would show up.
constexpr mode_t kModeBits = 07777;

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
public:
    // umask returns the previous mask while setting the new one, so a single call does both.
    explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved); }
    // A copy would restore the mask a second time, possibly while another scope still relies on
    // its own.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved;
};

// Follows symbolic links, so a link reports its target's mode. A failed stat gives 0, which
// matches no expected mode in these tests.
mode_t modeOf(const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & kModeBits) : 0;
}

// With Replace the new file gets mode less the umask. With Keep an existing file's permission bits
// win, and mode is used only when there is nothing to keep.
struct WriterModeCase {
    const char* name;
    int targetMode;  // kNoTarget: there is no file to replace
    mode_t mode;
    fs::RVAtomicFileWriter::ExistingMode existing;
    mode_t umask;
    mode_t expected;
};

class RVAtomicFileWriterModeTest : public ::testing::TestWithParam<WriterModeCase> {};

TEST_P(RVAtomicFileWriterModeTest, NewContentGetsItsMode) {
    const WriterModeCase& c = GetParam();
    TempDir dir;
    const stdfs::path path = dir.path() / "settings.ini";
    if (c.targetMode != kNoTarget) {
        writeText(path, "old");
        // chmod sets the exact mode; the mode given when a file is created would be cut by the
        // umask of the test process.
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.targetMode)), 0);
    }
    // The mask is set after the old file is prepared and before the writer is made, so it covers
    // both creating the temporary and the commit.
    ScopedUmask mask(c.umask);
    fs::RVAtomicFileWriter writer(fs::RVPath(path.string()), c.mode, c.existing);
    ASSERT_TRUE(writer.write("new", 3));
    ASSERT_TRUE(writer.commit());
    EXPECT_EQ(readAll(path), "new");
    EXPECT_EQ(modeOf(path), c.expected) << std::oct << "mode 0" << modeOf(path) << ", expected 0" << c.expected;
}

using Existing = fs::RVAtomicFileWriter::ExistingMode;

// Worked values: 0666 without the bits of 022 is 0644, and 0640 has none of the bits in 027, so it
// stays 0640. With Keep, 0666 survives umask 077 because the mask is not applied to a copied mode.
// 06755 becomes 0755: permissions are kept, set-ID bits are not.
INSTANTIATE_TEST_SUITE_P(
    Table, RVAtomicFileWriterModeTest,
    ::testing::Values(WriterModeCase{"NewFileTakesTheModeLessTheUmask", kNoTarget, 0666, Existing::Replace, 022, 0644},
                      WriterModeCase{"NewFileWhenKeepingHasNothingToKeep", kNoTarget, 0640, Existing::Keep, 027, 0640},
                      WriterModeCase{"ReplacedFileTakesTheNewMode", 0600, 0666, Existing::Replace, 022, 0644},
                      WriterModeCase{"PrivateFileStaysPrivate", 0600, 0666, Existing::Keep, 022, 0600},
                      WriterModeCase{"KeptModeIgnoresTheUmask", 0666, 0600, Existing::Keep, 077, 0666},
                      WriterModeCase{"ReadOnlyFileStaysReadOnly", 0444, 0666, Existing::Keep, 022, 0444},
                      WriterModeCase{"ExecutableStaysExecutable", 0755, 0644, Existing::Keep, 022, 0755},
                      WriterModeCase{"SetIdBitsStayBehind", 06755, 0644, Existing::Keep, 022, 0755}),
    [](const auto& info) { return std::string(info.param.name); });

// Although Keep is asked for, the 0600 of the link's target is not taken over. The link itself is
// replaced, so the result gets 0666 less 022, which is 0644, and the target keeps its text.
TEST(RVAtomicFileWriterTest, LinkIsReplacedByAFileOfTheNewMode) {
    TempDir dir;
    const stdfs::path target = dir.path() / "target";
    writeText(target, "kept");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    stdfs::create_symlink(target, dir.path() / "link");
    ScopedUmask mask(022);
    fs::RVAtomicFileWriter writer(fs::RVPath(dir.str() + "link"), 0666, Existing::Keep);
    ASSERT_TRUE(writer.write("new", 3));
    ASSERT_TRUE(writer.commit());
    // Checked apart from the mode, because reading the mode follows links and could not show
    // whether the link is still there.
    EXPECT_FALSE(stdfs::is_symlink(dir.path() / "link"));
    EXPECT_EQ(modeOf(dir.path() / "link"), 0644u);
    EXPECT_EQ(readAll(target), "kept");
}

// ---- failures of the calls behind commit, planted through the file I/O helpers ------------------

bool isDirectory(int fd) {
    struct stat info {};
    // A descriptor that cannot be examined counts as no folder and would be recorded as a file.
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// The calls that reached the system, in order: "fsync file", "rename", "fsync folder".
std::vector<std::string>& calls() {
    // The list must be shared, because the planted functions are plain function pointers and
    // cannot carry state. It lasts for the whole process, so PlantedCalls empties it before each
    // use.
    static std::vector<std::string> made;
    return made;
}

// Notes the kind of descriptor and then makes the real call, so the result and errno are those of
// the system.
int recordedFsync(int fd) {
    calls().push_back(isDirectory(fd) ? "fsync folder" : "fsync file");
    return ::fsync(fd);
}

int recordedRename(const char* from, const char* to) {
    calls().push_back("rename");
    return ::rename(from, to);
}

// Commit syncs the file and its folder through the same function, so the descriptor's kind decides
// which of the two fails. Folders go on to the real call.
int fsyncFailingOnFiles(int fd) {
    if (isDirectory(fd))
        return recordedFsync(fd);
    calls().push_back("failed fsync file");
    // The return value -1 with errno set is how the real call reports an error, so the writer
    // takes its normal failure path.
    errno = EIO;
    return -1;
}

int fsyncFailingOnFolders(int fd) {
    if (!isDirectory(fd))
        return recordedFsync(fd);
    calls().push_back("failed fsync folder");
    errno = EIO;
    return -1;
}

// Moves nothing, so the target must still hold its old content and the temporary is left for the
// writer to remove.
int renameFailing(const char*, const char*) {
    calls().push_back("failed rename");
    errno = EIO;
    return -1;
}

// Puts decorators in place of the system calls for one test and the originals back afterwards.
class PlantedCalls {
public:
    // The current table is copied before it is overwritten; in the other order the destructor
    // would put the planted functions back.
    explicit PlantedCalls(fs::internal::RVFdSystemCalls planted) : saved(fs::internal::systemCalls()) {
        calls().clear();
        fs::internal::systemCalls() = planted;
    }
    ~PlantedCalls() { fs::internal::systemCalls() = saved; }
    PlantedCalls(const PlantedCalls&) = delete;
    PlantedCalls& operator=(const PlantedCalls&) = delete;

private:
    fs::internal::RVFdSystemCalls saved;
};

// Committed and contentAfter are separate because a failed commit does not imply the old content.
struct CommitCallCase {
    const char* name;
    fs::internal::RVFdSystemCalls planted;
    bool committed;
    const char* contentAfter;
    std::vector<std::string> calls;
};

class RVAtomicFileWriterCommitTest : public ::testing::TestWithParam<CommitCallCase> {};

TEST_P(RVAtomicFileWriterCommitTest, EveryCallIsMadeAndChecked) {
    const CommitCallCase& c = GetParam();
    TempDir dir;
    const stdfs::path path = dir.path() / "settings.ini";
    writeText(path, "old");
    {
        // Declared before the writer, so it is destroyed after it: the writer's clean-up still
        // runs on the planted calls, and the originals come back last.
        PlantedCalls planted(c.planted);
        fs::RVAtomicFileWriter writer(fs::RVPath(path.string()));
        ASSERT_TRUE(writer.write("new", 3));
        EXPECT_EQ(writer.commit(), c.committed);
    }
    // The list is cleared only when calls are planted, so it can still be read after the block.
    // Comparing it whole checks the order and also that nothing ran after a failure.
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(readAll(path), c.contentAfter);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), {}), 1) << "a temporary was left behind";
}

// The order is file sync, rename, folder sync. A failure in the first two stops the sequence and
// leaves "old". When the folder sync fails, commit returns false although "new" is already in
// place, so callers must not read false as "nothing changed".
INSTANTIATE_TEST_SUITE_P(
    Table, RVAtomicFileWriterCommitTest,
    ::testing::Values(
        CommitCallCase{"NothingFails",
                       {recordedFsync, recordedRename, fs::internal::renameNoReplaceSystem, ::read, ::inotify_init1, ::inotify_add_watch},
                       true,
                       "new",
                       {"fsync file", "rename", "fsync folder"}},
        CommitCallCase{"FileSyncFailsBeforeTheRename",
                       {fsyncFailingOnFiles, recordedRename, fs::internal::renameNoReplaceSystem, ::read, ::inotify_init1, ::inotify_add_watch},
                       false,
                       "old",
                       {"failed fsync file"}},
        CommitCallCase{"RenameFails", {recordedFsync, renameFailing, fs::internal::renameNoReplaceSystem, ::read, ::inotify_init1, ::inotify_add_watch}, false, "old", {"fsync file", "failed rename"}},
        // The new content is in place, but a power loss may still undo the rename.
        CommitCallCase{"FolderSyncFails",
                       {fsyncFailingOnFolders, recordedRename, fs::internal::renameNoReplaceSystem, ::read, ::inotify_init1, ::inotify_add_watch},
                       false,
                       "new",
                       {"fsync file", "rename", "failed fsync folder"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rv
