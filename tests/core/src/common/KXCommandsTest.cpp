/*
 * Runs every command kind through a recording visitor and checks that accept picks the matching
 * process overload, hands on the token and lets progress reach the listener. A command has two
 * base parts, KXICommand and KXILocalCommand, with a progress slot on each, so the dispatch tests
 * run once per part. KXCDeletePath is the exception and has no local part. Further tests cover
 * exceptions leaving accept, sizes of commands over empty or missing files, and destruction: a
 * file command takes over one stream reference and must give it back once without touching file
 * times.
 */
#include "core/src/common/KXCommands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/src/common/KXCommandVisitor.h"
#include "corelib/RVException.h"
#include "corelib/fs/RVInputFilesStream.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace kx::cmd {
namespace {

using Stream = rv::RVIInputStreamBase<unsigned char>;

// gtest forms the test's name from this string, so the names within one suite must be unique and
// made of letters and digits.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// A power of two, so it has an exact double value and the tests may compare the recorded progress
// with plain equality.
constexpr double kEmittedFraction = 0.25;
// Eleven characters, so a command that carries this content must report the size 11.
const std::string kContent = "eleven byte";

// What one process call saw.
struct Call {
    std::string operation;
    const void* command = nullptr;               // the most derived object
    const rv::RVCancellationToken* token = nullptr;  // null for operations without a token
};

// Records every call and reports progress through the helper of its own interface, as a real
// executor does. Part is the base part that interface's queue holds a command by.
template <class Visitor, class Part>
class Recording : public Visitor {
public:
    // The command is passed twice on purpose: once under its own type, which gives the address to
    // record, and once converted to Part, which decides through which base part the progress goes
    // out.
    void process(const KXCCreateDir& c) override { record("CreateDir", c, c); }
    void process(const KXCDeleteDir& c) override { record("DeleteDir", c, c); }
    // The raw token pointer is recorded, so a test can tell that the very token given to accept
    // arrived and not merely an equal one.
    void process(const KXCCreateFile& c, KXCancellationToken t) override { record("CreateFile", c, c, t.get()); }
    void process(const KXCUpdateFile& c, KXCancellationToken t) override { record("UpdateFile", c, c, t.get()); }
    void process(const KXCDeleteFile& c) override { record("DeleteFile", c, c); }
    void process(const KXCMovePath& c) override { record("MovePath", c, c); }

    std::vector<Call> calls;

protected:
    template <class Command>
    void record(const char* operation, const Command& command, const Part& part,
                const rv::RVCancellationToken* token = nullptr) {
        // The address is taken from the concrete command type, not from Part: with two bases a
        // base part may lie at another address than the whole object.
        calls.push_back({operation, &command, token});
        // Emitting from inside process means the listener has run by the time accept returns, so
        // the tests can check the progress right after it. The qualifier is needed because the
        // base class is a template parameter.
        Visitor::emitProgress(part, kEmittedFraction);
    }
};

class RecordingServerVisitor : public Recording<KXICommandVisitor, KXICommand> {
public:
    using Recording::process;
    // The server interface has this one operation more than the local one. Declaring a process
    // overload here would hide the inherited ones, which is why the using declaration above brings
    // them back.
    void process(const KXCDeletePath& c) override { record("DeletePath", c, c); }
};

using RecordingLocalVisitor = Recording<KXILocalCommandVisitor, KXILocalCommand>;

KXFile recordAt(const std::string& path) {
    return KXFile(rv::fs::RVPath(path));
}

// --- dispatch over every command, through both visitor kinds ---

struct DispatchCase {
    const char* name;
    // Makes the command with its server part's count at 1.
    std::function<KXICommand*(Stream* stream)> make;
    // The name the server visitor records for this command; it has to match the text passed to
    // record above.
    std::string serverOperation;
    std::string localOperation;  // empty: not a local command
    // When false, the recorded token must be null although accept was given one.
    bool takesToken;
    // The expected getType(): "ud" for the two commands that carry content, empty for the other
    // five.
    std::string type;
    bool sizeIsContent;  // else the fixed size of a command without content
};

class KXCommandDispatchTest : public ::testing::TestWithParam<DispatchCase> {
protected:
    // The content has to be on disk before a case opens its stream, because the expected size of
    // 11 comes from that file.
    void SetUp() override {
        contentPath = dir.path() / "content.txt";
        brindle::test::writeText(contentPath, kContent);
        source.cancel();
    }

    // A fresh file stream over the content; the caller holds its one reference.
    Stream* openStream() { return new rv::RVInputFilesStream(rv::fs::RVFile(contentPath.string()), false); }

    // Gives 11 for CreateFile and UpdateFile, and the shared constant for the commands that have
    // no content to measure.
    uint64_t expectedSize() const {
        return GetParam().sizeIsContent ? kContent.size() : kCommandWithoutContentSize;
    }

    brindle::test::TempDir dir;
    std::filesystem::path contentPath;
    // Cancelled on purpose: accept hands the token on without looking at it.
    rv::RVCancellationTokenSource source;
    // Filled by the listener through a captured this. The commands are locals of the test bodies,
    // so they are gone before this vector is.
    std::vector<double> progress;
};

TEST_P(KXCommandDispatchTest, ServerVisitorGetsTheMatchingProcessAndProgressReachesTheQueueSlot) {
    const DispatchCase& c = GetParam();
    // The smart pointer takes over the count of 1 the command was made with, so leaving the test
    // destroys the command.
    rv::RVAutoPtr<KXICommand> command(c.make(openStream()));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->getType(), c.type);
    EXPECT_EQ(command->getSize(), expectedSize());

    // The slot has to be filled before accept, since the visitor emits during that call.
    command->setSlotProgress([this](double value) { progress.push_back(value); });
    rv::RVAutoPtr<RecordingServerVisitor> visitor(new RecordingServerVisitor);
    const KXCancellationToken token = source.token();
    command->accept(visitor.get(), token);

    // Fatal on failure, because the next lines read element 0.
    ASSERT_EQ(visitor->calls.size(), 1u);
    EXPECT_EQ(visitor->calls[0].operation, c.serverOperation);
    // A dynamic_cast to void gives the start of the most derived object, the same address the
    // visitor recorded, wherever the KXICommand part lies within it.
    EXPECT_EQ(visitor->calls[0].command, dynamic_cast<const void*>(command.get()));
    EXPECT_EQ(visitor->calls[0].token, c.takesToken ? token.get() : nullptr);
    EXPECT_EQ(progress, std::vector<double>{kEmittedFraction});

    // An empty function clears the slot. The emit of 0.5 that follows must add nothing, so the
    // count stays at the 1 from accept.
    command->setSlotProgress({});
    command->emitSignalProgress(0.5);
    EXPECT_EQ(progress.size(), 1u) << "a cleared slot reaches nobody";
}

TEST_P(KXCommandDispatchTest, LocalVisitorGetsTheMatchingProcessAndProgressReachesTheQueueSlot) {
    const DispatchCase& c = GetParam();
    KXICommand* made = c.make(openStream());
    // A cast sideways, from one base part to the other. It yields null when the command does not
    // have the local part, and that is how a server-only command is recognised.
    auto* local = dynamic_cast<KXILocalCommand*>(made);
    if (c.localOperation.empty()) {
        EXPECT_EQ(local, nullptr);
        // The command still has to be owned on this path, or it and its reference would leak.
        rv::RVAutoPtr<KXICommand> owner(made);
        return;
    }
    ASSERT_NE(local, nullptr);
    // From here the command is held by its local part, as the input queue holds it, and its
    // release goes through that part's count.
    rv::RVAutoPtr<KXILocalCommand> command(local);
    EXPECT_EQ(command->getType(), c.type);
    EXPECT_EQ(command->getSize(), expectedSize());

    // This fills the slot of the local part. RecordingLocalVisitor emits through KXILocalCommand,
    // so the value has to arrive here and not in the server part's slot.
    command->setSlotProgress([this](double value) { progress.push_back(value); });
    rv::RVAutoPtr<RecordingLocalVisitor> visitor(new RecordingLocalVisitor);
    const KXCancellationToken token = source.token();
    command->accept(visitor.get(), token);

    ASSERT_EQ(visitor->calls.size(), 1u);
    EXPECT_EQ(visitor->calls[0].operation, c.localOperation);
    EXPECT_EQ(visitor->calls[0].command, dynamic_cast<const void*>(command.get()));
    EXPECT_EQ(visitor->calls[0].token, c.takesToken ? token.get() : nullptr);
    EXPECT_EQ(progress, std::vector<double>{kEmittedFraction});
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, KXCommandDispatchTest,
    ::testing::Values(
        DispatchCase{"CreateDir",
                     [](Stream* s) {
                         // This command takes no stream, so the reference opened for the case is
                         // given back here. The other commands without content do the same.
                         s->releaseRef();
                         return new KXCCreateDir(recordAt("Docs/"));
                     },
                     "CreateDir", "CreateDir", false, "", false},
        DispatchCase{"DeleteDir",
                     [](Stream* s) {
                         s->releaseRef();
                         return new KXCDeleteDir(recordAt("Docs/"));
                     },
                     "DeleteDir", "DeleteDir", false, "", false},
        DispatchCase{"DeleteFile",
                     [](Stream* s) {
                         s->releaseRef();
                         return new KXCDeleteFile(recordAt("Docs/a.txt"));
                     },
                     "DeleteFile", "DeleteFile", false, "", false},
        DispatchCase{"CreateFile", [](Stream* s) { return new KXCCreateFile(recordAt("Docs/a.txt"), s); },
                     "CreateFile", "CreateFile", true, "ud", true},
        DispatchCase{"UpdateFile", [](Stream* s) { return new KXCUpdateFile(recordAt("Docs/a.txt"), s); },
                     "UpdateFile", "UpdateFile", true, "ud", true},
        DispatchCase{"DeletePath",
                     [](Stream* s) {
                         // The server-only command: its empty local name sends the local test into
                         // the branch that expects the cast to fail.
                         s->releaseRef();
                         return new KXCDeletePath(recordAt("Docs/a.txt"));
                     },
                     "DeletePath", "", false, "", false},
        DispatchCase{"MovePath",
                     [](Stream* s) {
                         s->releaseRef();
                         return new KXCMovePath(recordAt("Docs/a.txt"), recordAt("Docs/b.txt"));
                     },
                     "MovePath", "MovePath", false, "", false}),
    caseName);

// --- the two progress slots ---

TEST(KXCommandProgressTest, OnlyThePartTheQueueHoldsReachesItsListener) {
    // Three emits with different values, so a failure shows which one leaked: 0.1 and 0.2 go out
    // through the local part and must stay unseen, 0.3 goes through the KXICommand part, which
    // holds the listener.
    rv::RVAutoPtr<KXICommand> queued(new KXCCreateDir(recordAt("Docs/")));
    std::vector<double> seen;
    queued->setSlotProgress([&seen](double value) { seen.push_back(value); });

    auto& command = dynamic_cast<KXCCreateDir&>(*queued);
    // The cast chooses the part whose slot is used; both parts have a function of this name.
    static_cast<const KXILocalCommand&>(command).emitSignalProgress(0.1);
    EXPECT_TRUE(seen.empty()) << "the other part has a slot of its own";
    KXILocalCommandVisitor::emitProgress(command, 0.2);
    EXPECT_TRUE(seen.empty()) << "the local helper emits through the input queue's part";
    KXICommandVisitor::emitProgress(command, 0.3);
    EXPECT_EQ(seen, std::vector<double>{0.3});
}

// Covers a slot that was never filled and one that was cleared. The test passes when neither emit
// throws or crashes.
TEST(KXCommandProgressTest, EmittingWithoutASlotDoesNothing) {
    rv::RVAutoPtr<KXILocalCommand> command(new KXCDeleteFile(recordAt("a.txt")));
    command->emitSignalProgress(0.5);
    command->setSlotProgress({});
    command->emitSignalProgress(0.5);
}

// --- failures pass through accept ---

class ThrowingLocalVisitor : public RecordingLocalVisitor {
public:
    using RecordingLocalVisitor::process;
    // Stands for an executor that is cancelled during an update; the other operations still record
    // as in the base class.
    void process(const KXCUpdateFile&, KXCancellationToken) override {
        throw rv::RVOperationCanceledException("Operation canceled", 0);
    }
};

TEST(KXCommandFailureTest, WhatTheExecutorThrowsReachesTheWorkerUnchanged) {
    brindle::test::TempDir dir;
    brindle::test::writeText(dir.path() / "a.txt", kContent);
    rv::RVAutoPtr<KXILocalCommand> command(
        new KXCUpdateFile(recordAt("a.txt"), new rv::RVInputFilesStream(rv::fs::RVFile(dir.str() + "a.txt"), false)));
    rv::RVAutoPtr<ThrowingLocalVisitor> visitor(new ThrowingLocalVisitor);
    // The token is not cancelled, so the exception can come only from the visitor, and accept must
    // let it through with its type intact.
    EXPECT_THROW(command->accept(visitor.get(), rv::RVCancellationToken::None), rv::RVOperationCanceledException);
}

// --- sizes of file commands ---

TEST(KXCommandSizeTest, AStreamWithoutFixedSizeCountsAsNothing) {
    brindle::test::TempDir dir;
    brindle::test::writeText(dir.path() / "empty", "");
    rv::RVAutoPtr<KXICommand> empty(
        new KXCCreateFile(recordAt("empty"), new rv::RVInputFilesStream(rv::fs::RVFile(dir.str() + "empty"), false)));
    EXPECT_EQ(empty->getSize(), 0u);
    rv::RVAutoPtr<KXICommand> missing(new KXCUpdateFile(
        recordAt("gone"), new rv::RVInputFilesStream(rv::fs::RVFile(dir.str() + "gone"), false)));
    EXPECT_EQ(missing->getSize(), 0u);
}

// --- destruction of file commands ---

static_assert(std::is_nothrow_destructible_v<KXCCreateFile>);
// Commands are destroyed by smart pointers, also while an exception unwinds the stack, where a
// second exception would end the program. The compiler checks this promise for both file commands.
static_assert(std::is_nothrow_destructible_v<KXCUpdateFile>);

// A time the file is given before the test, and one the record claims: they must differ.
constexpr time_t kFileTime = 978307200;  // 2001-01-01 00:00:00 UTC
const std::string kRecordTime = "2020-05-05 10:00:00";

struct DestroyCase {
    const char* name;
    bool withAbsolutePath;
    bool withModified;
    // Chooses only where the record points: at a.txt, or at gone.txt, which is never made. The
    // file whose time is watched exists in every case.
    bool fileExists;
};

class KXFileCommandDestroyTest : public ::testing::TestWithParam<DestroyCase> {
protected:
    // The time is set after the writing, since writing would move it to the present.
    void SetUp() override {
        filePath = dir.path() / "a.txt";
        brindle::test::writeText(filePath, kContent);
        const utimbuf times{kFileTime, kFileTime};
        ASSERT_EQ(::utime(filePath.c_str(), &times), 0);

        record = recordAt("a.txt");
        if (GetParam().withAbsolutePath)
            record.absolutePath = GetParam().fileExists ? filePath.string() : (dir.path() / "gone.txt").string();
        if (GetParam().withModified)
            record.modified = kRecordTime;
    }

    // If stat fails, the zeroed struct gives 0, which differs from kFileTime, so the comparison in
    // the test fails as well.
    time_t fileTime() const {
        struct stat info {};
        EXPECT_EQ(::stat(filePath.c_str(), &info), 0);
        return info.st_mtime;
    }

    // A stream the test keeps a reference of its own to, so a second release shows as a count of 0
    // (and an ASan report once the test drops its own) and a missing one as a count of 2.
    Stream* sharedStream() {
        Stream* stream = new rv::RVInputFilesStream(rv::fs::RVFile(filePath.string()), false);
        // The new stream starts at 1 and this makes it 2: one reference for the command to take
        // over, one for the test.
        stream->addRef();
        return stream;
    }

    brindle::test::TempDir dir;
    std::filesystem::path filePath;
    KXFile record;
};

TEST_P(KXFileCommandDestroyTest, ReleasesTheStreamOnceAndLeavesEveryFileTimeAlone) {
    using Make = std::function<void(const KXFile&, Stream*)>;
    // Both file commands, each dropped through either base part. The two parts count separately,
    // so each of the four routes has to reach the full destructor.
    const std::vector<std::pair<const char*, Make>> holders = {
        {"CreateFile through the output queue",
         [](const KXFile& r, Stream* s) { rv::RVAutoPtr<KXICommand> c(new KXCCreateFile(r, s)); }},
        {"CreateFile through the input queue",
         [](const KXFile& r, Stream* s) { rv::RVAutoPtr<KXILocalCommand> c(new KXCCreateFile(r, s)); }},
        {"UpdateFile through the output queue",
         [](const KXFile& r, Stream* s) { rv::RVAutoPtr<KXICommand> c(new KXCUpdateFile(r, s)); }},
        {"UpdateFile through the input queue",
         [](const KXFile& r, Stream* s) { rv::RVAutoPtr<KXILocalCommand> c(new KXCUpdateFile(r, s)); }},
    };
    for (const auto& [label, makeAndDrop] : holders) {
        SCOPED_TRACE(label);
        Stream* stream = sharedStream();
        // The command takes over one of these two without adding its own, so dropping it must
        // leave exactly 1.
        ASSERT_EQ(stream->useCount(), 2);
        // The last release through the queued part deletes the command although the other part
        // still counts 1: the command's reference to the stream is gone.
        makeAndDrop(record, stream);
        EXPECT_EQ(stream->useCount(), 1);
        // Drops the test's own reference, the last one, before the next holder gets a fresh
        // stream.
        stream->releaseRef();
        EXPECT_EQ(fileTime(), kFileTime);
    }
}

// The first case gives the record everything needed to set a file's time: a path, a time and an
// existing file. Each of the others takes one of these away.
INSTANTIATE_TEST_SUITE_P(Records, KXFileCommandDestroyTest,
                         ::testing::Values(DestroyCase{"PathAndTimeOfAnExistingFile", true, true, true},
                                           DestroyCase{"NoAbsolutePath", false, true, true},
                                           DestroyCase{"NoModificationTime", true, false, true},
                                           DestroyCase{"NoFileAtThePath", true, true, false}),
                         caseName);

}  // namespace
}  // namespace kx::cmd
