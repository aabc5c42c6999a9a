// The single-instance guard between real processes: the test starts its own binary again, once as
// the first instance and once as a later start, each with the guard's key in a temporary
// configuration folder and a runtime folder of its own (GuardChild below is what those processes
// run). Lines that begin with "guard: " on a child's standard output say what it did.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QTimer>

#include "main/qt/KXForwardedArguments.h"
#include "main/qt/SingleApplication.h"
#include "main/qt/internal/KXInstanceLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

constexpr char kKeyVariable[] = "BRINDLE_GUARD_KEY";
constexpr char kArgsVariable[] = "BRINDLE_GUARD_ARGS";
constexpr char kQuitDelayVariable[] = "BRINDLE_GUARD_QUIT_DELAY_MS";
constexpr char kFolderVariable[] = "BRINDLE_GUARD_FOLDER";
constexpr char kLinePrefix[] = "guard: ";
constexpr char kProgram[] = "kestrixbr";
constexpr auto kChildDeadline = std::chrono::seconds(60);

void say(const std::string& line) {
    std::printf("%s%s\n", kLinePrefix, line.c_str());
    std::fflush(stdout);
}

std::string joined(const QStringList& list) { return list.join(QLatin1Char('|')).toStdString(); }

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (size_t end; (end = text.find(separator, begin)) != std::string::npos; begin = end + 1)
        parts.push_back(text.substr(begin, end - begin));
    parts.push_back(text.substr(begin));
    return parts;
}

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace

// What a child process runs; the test starts it by name (disabled, so that no run of the suite
// runs it by itself).
TEST(GuardChild, DISABLED_Run) {
    const std::string key = env(kKeyVariable);
    if (key.empty())
        GTEST_SKIP() << "only started by the guard tests";
    std::vector<std::string> args = split(env(kArgsVariable), '\n');
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    const int quitDelay = std::atoi(env(kQuitDelayVariable).c_str());
    // A start in another folder than the first instance's.
    const std::string folder = env(kFolderVariable);
    if (!folder.empty())
        std::filesystem::current_path(folder);

    SingleApplication app(argc, argv.data(), QString::fromStdString(key));
    if (app.isRunning() && !app.hasForwarded()) {
        say("unreachable");
        return;
    }
    if (app.isRunning()) {
        if (args.size() == 2 && args[1] == "-quit") {
            app.waitForFirstInstanceExit();
            say(app.isRunning() ? "waited, another runs" : "waited, first");
        }
        say("forwarded");
        return;
    }
    say("first");
    QObject::connect(&app, &SingleApplication::commandlineParamsReceived, &app, [&](const QStringList& list) {
        say("list " + joined(list));
        if (list.contains(QStringLiteral("-quit")))
            QTimer::singleShot(quitDelay, &app, &QCoreApplication::quit);
    });
    QCoreApplication::exec();
    say("exit");
}

namespace {

class SingleApplicationTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    SingleApplicationTest() {
        // Private to the user, as the runtime folder must be; this process reads it too, for the
        // socket's path.
        std::filesystem::create_directory(runtimeFolder());
        std::filesystem::permissions(runtimeFolder(), std::filesystem::perms::owner_all);
        runtimeVariable.set("XDG_RUNTIME_DIR", runtimeFolder().string());
    }

    // Starts the test binary as one start of the program with these arguments (program first).
    std::unique_ptr<brindle::test::ChildProcess> start(const std::vector<std::string>& args, int quitDelayMs = 0,
                                                       const std::string& folder = std::string()) {
        std::string joinedArgs = kProgram;
        for (const std::string& arg : args)
            joinedArgs += "\n" + arg;
        brindle::test::ScopedEnv variables;
        variables.set(kKeyVariable, key);
        variables.set(kArgsVariable, joinedArgs);
        variables.set(kQuitDelayVariable, std::to_string(quitDelayMs));
        variables.set(kFolderVariable, folder);
        // Headless; Debian's offscreen platform leaks its screen when the application ends, which
        // LeakSanitizer would report on every process.
        variables.set("QT_QPA_PLATFORM", "minimal");
        variables.set("XDG_CONFIG_HOME", dir.str());
        auto child = std::make_unique<brindle::test::ChildProcess>(std::vector<std::string>{
            selfPath(), "--gtest_filter=GuardChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
        EXPECT_TRUE(child->started());
        return child;
    }

    // The child's next "guard: " line, without the prefix; "" when none came in time.
    static std::string next(brindle::test::ChildProcess& child) {
        const auto deadline = Clock::now() + kChildDeadline;
        while (Clock::now() < deadline) {
            const std::string line =
                child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (line.rfind(kLinePrefix, 0) == 0)
                return line.substr(sizeof kLinePrefix - 1);
            if (line.empty())
                return std::string();
        }
        return std::string();
    }

    std::unique_ptr<brindle::test::ChildProcess> startFirst(int quitDelayMs = 0) {
        auto first = start({}, quitDelayMs);
        EXPECT_EQ(next(*first), "first");
        return first;
    }

    // Connects to the first instance's socket as a start would, without being one.
    int connectRaw() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to " << socketPath();
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }

    // A peer that closed the connection is a failure here, not a signal that ends the test.
    static void send(int fd, const QByteArray& bytes) {
        ASSERT_EQ(::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }

    std::string socketPath() const { return SingleApplication::socketNameFor(QString::fromStdString(key)).toStdString(); }
    std::filesystem::path runtimeFolder() const { return dir.path() / "runtime"; }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv runtimeVariable;
    std::string key = dir.str() + "tarq.ravik.kestrix.lock";
};

struct ForwardCase {
    const char* name;
    std::vector<std::string> args;  // after the program
    // The list the first instance emits, joined by "|"; "{dir}" is the folder the later start ran
    // in, which is not the first instance's.
    const char* received;
};

const ForwardCase kForwardCases[] = {
    {"NoArgumentsAsksToShow", {}, "kestrixbr|-show"},
    {"ShareWithARelativePathMadeAbsolute", {"-share", "Docs/plan b.txt"}, "kestrixbr|-share|{dir}/Docs/plan b.txt"},
    {"ShareRelative", {"-share", "rel/x"}, "kestrixbr|-share|{dir}/rel/x"},
    {"MoveAAndB", {"-move", "a", "b"}, "kestrixbr|-move|{dir}/a|--|{dir}/b"},
    {"AbsolutePathsStay", {"-move", "/d/a", "/d/b"}, "kestrixbr|-move|/d/a|--|/d/b"},
    {"OneArgument", {"-widget"}, "kestrixbr|-widget"},
    // Not a list the first instance acts on: it goes as it came.
    {"ListThatDoesNotParse", {"-silent", "rel"}, "kestrixbr|-silent|rel"},
};

class SingleApplicationForward : public SingleApplicationTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(SingleApplicationForward, LaterStartHandsItsArgumentsToTheFirst) {
    const ForwardCase& row = GetParam();
    auto first = startFirst();
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    auto second = start(row.args, 0, elsewhere.string());
    EXPECT_EQ(next(*second), "forwarded");
    EXPECT_EQ(second->wait(), 0);
    std::string received = row.received;
    for (size_t at; (at = received.find("{dir}")) != std::string::npos;)
        received.replace(at, 5, elsewhere.string());
    EXPECT_EQ(next(*first), "list " + received);
}

INSTANTIATE_TEST_SUITE_P(Table, SingleApplicationForward, ::testing::ValuesIn(kForwardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleApplicationTest, AfterTheFirstWasKilledTheNextStartIsFirst) {
    auto first = startFirst();
    ASSERT_TRUE(std::filesystem::exists(socketPath()));
    ASSERT_EQ(kill(first->pid(), SIGKILL), 0);
    EXPECT_EQ(first->wait(), -1);
    // The killed instance left its socket file behind.
    ASSERT_TRUE(std::filesystem::exists(socketPath()));

    auto restarted = start({});
    EXPECT_EQ(next(*restarted), "first");
    auto later = start({"-widget"});
    EXPECT_EQ(next(*later), "forwarded");
    EXPECT_EQ(next(*restarted), "list kestrixbr|-widget");
}

TEST_F(SingleApplicationTest, QuitWaitsUntilTheFirstHasGone) {
    constexpr int kShutdownMs = 3000;
    auto first = startFirst(kShutdownMs);
    const auto begin = Clock::now();
    auto quitter = start({"-quit"});
    EXPECT_EQ(next(*first), "list kestrixbr|-quit");
    EXPECT_EQ(next(*quitter), "waited, first");
    // The first instance took its time to end: the waiting start never ends before it.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(kShutdownMs));
    EXPECT_EQ(next(*first), "exit");
    EXPECT_EQ(first->wait(), 0);
    EXPECT_EQ(next(*quitter), "forwarded");
    EXPECT_EQ(quitter->wait(), 0);
}

// What arrives on the socket is read as it comes: a list cut in two arrives whole, and garbage, a
// half list and a list that never ends are dropped while other starts keep being served.
TEST_F(SingleApplicationTest, ReadsWholeListsAndDropsTheRest) {
    auto first = startFirst();

    const int garbage = connectRaw();
    send(garbage, QByteArray("\x00\x00\x7f\xff garbage", 12));
    const int half = connectRaw();
    const QByteArray halfList = kx::ui::writeForwardedArguments({QStringLiteral("kestrixbr"), QStringLiteral("-x")});
    send(half, halfList.left(halfList.size() / 2));  // and left open: it never ends

    const QByteArray list = kx::ui::writeForwardedArguments(
        {QStringLiteral("kestrixbr"), QStringLiteral("-share"), QStringLiteral("two parts")});
    const int parts = connectRaw();
    send(parts, list.left(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send(parts, list.mid(7));
    EXPECT_EQ(next(*first), "list kestrixbr|-share|two parts");

    const int cut = connectRaw();
    send(cut, halfList.left(halfList.size() - 1));
    close(cut);  // gone before the list ended

    auto second = start({"-widget"});
    EXPECT_EQ(next(*second), "forwarded");
    EXPECT_EQ(next(*first), "list kestrixbr|-widget");

    // The first instance still answers, and said nothing of the dropped connections but its log.
    close(garbage);
    close(half);
    close(parts);
    auto third = start({"-show"});
    EXPECT_EQ(next(*third), "forwarded");
    EXPECT_EQ(next(*first), "list kestrixbr|-show");
}

// Application folders of any length: the socket's path stays short (a Unix socket's path ends at
// 107 bytes, and the key's folder alone may be longer), so later starts always find the first.
struct FolderCase {
    const char* name;
    size_t configLength;  // of the configuration folder the key lies in, as XDG_CONFIG_HOME
};

const FolderCase kFolderCases[] = {
    {"Config70Bytes", 70},
    {"Config200Bytes", 200},
};

class SingleApplicationFolder : public SingleApplicationTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SingleApplicationFolder, LaterStartsFindTheFirstAndQuitWaitsForIt) {
    const std::string base = dir.str();
    ASSERT_LT(base.size() + 1, GetParam().configLength);
    const std::filesystem::path config = base + std::string(GetParam().configLength - base.size(), 'c');
    ASSERT_EQ(config.string().size(), GetParam().configLength);
    std::filesystem::create_directories(config / "Kestrix" / "Brindle");
    key = (config / "Kestrix" / "Brindle" / "tarq.ravik.kestrix.lock").string();
    EXPECT_LE(socketPath().size(), 107u) << socketPath();

    auto first = startFirst();
    auto second = start({"-widget"});
    EXPECT_EQ(next(*second), "forwarded");
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(next(*first), "list kestrixbr|-widget");

    auto quitter = start({"-quit"});
    EXPECT_EQ(next(*first), "list kestrixbr|-quit");
    EXPECT_EQ(next(*first), "exit");
    EXPECT_EQ(next(*quitter), "waited, first");
    EXPECT_EQ(first->wait(), 0);
    EXPECT_EQ(quitter->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SingleApplicationFolder, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two starts at the same moment with no instance running: the lock lets exactly one become the
// first, and the other hands its arguments to it.
TEST_F(SingleApplicationTest, TwoStartsAtOnceMakeOneFirstInstance) {
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        auto one = start({});
        auto other = start({});
        const std::string saidOne = next(*one);
        const std::string saidOther = next(*other);
        ASSERT_TRUE((saidOne == "first" && saidOther == "forwarded") ||
                    (saidOne == "forwarded" && saidOther == "first"))
            << "round " << round << ": " << saidOne << " / " << saidOther;
        brindle::test::ChildProcess& first = saidOne == "first" ? *one : *other;
        brindle::test::ChildProcess& later = saidOne == "first" ? *other : *one;
        EXPECT_EQ(next(first), "list kestrixbr|-show");
        EXPECT_EQ(later.wait(), 0);
        auto quitter = start({"-quit"});
        EXPECT_EQ(next(first), "list kestrixbr|-quit");
        EXPECT_EQ(next(*quitter), "waited, first");
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(quitter->wait(), 0);
    }
}

// An instance holds the lock but cannot be reached (here the test holds it, with no socket): a
// start neither runs beside it nor says it handed anything over, "-quit" included.
TEST_F(SingleApplicationTest, HolderThatDoesNotAnswerKeepsEveryStartFromRunning) {
    kx::ui::internal::KXInstanceLock held(QString::fromStdString(key));
    ASSERT_EQ(held.tryLock(), kx::ui::internal::KXInstanceLock::Result::Taken) << held.errorString().toStdString();
    auto plain = start({});
    auto quitter = start({"-quit"});
    EXPECT_EQ(next(*plain), "unreachable");
    EXPECT_EQ(next(*quitter), "unreachable");
    EXPECT_EQ(plain->wait(), 0);
    EXPECT_EQ(quitter->wait(), 0);
}

}  // namespace
