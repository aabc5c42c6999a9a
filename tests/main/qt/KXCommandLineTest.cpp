// The command line as the running instance reads it: one table of argument lists, each read as the
// process's own and as forwarded, with and without a ready account, in a release and a debug build;
// and the list a later start forwards, which must ask for the same with absolute paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QDir>

#include "main/qt/KXCommandLine.h"
#include "main/src/AppDelegate.h"
#include "tests/support/StdoutCapture.h"

namespace kx::ui::test {
namespace {

constexpr char kCwd[] = "/home/ann/work";

// What a list does, as a short text: the step, then its paths joined by "|"; "nothing" for none.
std::string describe(const KXCommandDecision& decision) {
    static const char* const kSteps[] = {"nothing", "crash",      "main window", "login",   "widget",
                                         "copy",    "share dialog", "uninstall question", "quit"};
    std::string text = kSteps[static_cast<int>(decision.step)];
    if (!decision.paths.isEmpty())
        text += " " + decision.paths.join(QLatin1Char('|')).toStdString();
    return text;
}

struct LineCase {
    const char* name;
    std::vector<const char*> args;  // after the program
    // What it does as this process's own list / as a forwarded one, with a ready account.
    const char* own;
    const char* forwarded;
    // With the account not ready (the settings state is not 0), for both.
    const char* notReady;
    // In a release build, own and forwarded, ready.
    const char* release;
};

const LineCase kLines[] = {
    {"MoveWithAFollowedByBAndC",
     {"-move", "/d/a", "/d/b", "/d/c"},
     "copy /d/a|/d/b|/d/c",
     "copy /d/a|/d/b|/d/c",
     "login",
     "copy /d/a|/d/b|/d/c"},
    {"MoveRelativeOwnIsResolvedForwardedIsRefused",
     {"-move", "a", "sub/b"},
     "copy /home/ann/work/a|/home/ann/work/sub/b",
     "nothing",
     "login",
     "copy /home/ann/work/a|/home/ann/work/sub/b"},
    {"MoveWithoutAValueDoesNotParse", {"-move"}, "nothing", "nothing", "nothing", "nothing"},
    {"MoveTwiceTakesBothValues",
     {"-move", "/d/a", "-move", "/d/b", "/d/c"},
     "copy /d/a|/d/b|/d/c",
     "copy /d/a|/d/b|/d/c",
     "login",
     "copy /d/a|/d/b|/d/c"},
    {"ShareRelativeOwnIsResolvedForwardedIsRefused",
     {"-share", "Docs/x"},
     "share dialog /home/ann/work/Docs/x",
     "nothing",
     "login",
     "share dialog /home/ann/work/Docs/x"},
    {"ShareAbsolute", {"-share", "/d/x"}, "share dialog /d/x", "share dialog /d/x", "login", "share dialog /d/x"},
    {"ShareTwiceTakesTheLast", {"-share", "/d/x", "-share", "/d/y"}, "share dialog /d/y", "share dialog /d/y", "login",
     "share dialog /d/y"},
    {"ShowOpensTheMainWindowOrTheLogin", {"-show"}, "main window", "main window", "login", "main window"},
    {"WidgetToggles", {"-widget"}, "widget", "widget", "widget", "widget"},
    {"SilentDoesNotParse", {"-silent"}, "nothing", "nothing", "nothing", "nothing"},
    {"UnknownAmongKnownDoesNotParse", {"-show", "-silent"}, "nothing", "nothing", "nothing", "nothing"},
    {"UninstallAsksOwnQuitsForwarded", {"-uninstall"}, "uninstall question", "quit", "uninstall question|quit",
     "uninstall question"},
    {"Quit", {"-quit"}, "quit", "quit", "quit", "quit"},
    {"OnlyNamesDoNothing", {"/d/a", "/d/b"}, "nothing", "nothing", "nothing", "nothing"},
    {"NoArguments", {}, "nothing", "nothing", "nothing", "nothing"},
    // The first option set in the fixed order wins, wherever it stands.
    {"ShowBeforeMove", {"-move", "/d/a", "-show"}, "main window", "main window", "login", "main window"},
    {"WidgetBeforeShare", {"-share", "/d/x", "-widget"}, "widget", "widget", "widget", "widget"},
    {"MoveBeforeShare", {"-share", "/d/x", "-move", "/d/a"}, "copy /d/a", "copy /d/a", "login", "copy /d/a"},
    {"ShareBeforeUninstallAndQuit", {"-quit", "-uninstall", "-share", "/d/x"}, "share dialog /d/x",
     "share dialog /d/x", "login", "share dialog /d/x"},
    {"UninstallBeforeQuit", {"-quit", "-uninstall"}, "uninstall question", "quit", "uninstall question|quit",
     "uninstall question"},
    // Parsed and first of all, but it ends only a debug build, and only for its own arguments.
    {"CrashMe", {"-crashme"}, "crash", "nothing", "crash|nothing", "nothing"},
    {"CrashMeBeforeQuit", {"-quit", "-crashme"}, "crash", "nothing", "crash|nothing", "nothing"},
};

class CommandLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTable, ActsOnTheFirstOptionSet) {
    const LineCase& row = GetParam();
    QStringList arguments{QStringLiteral("kestrixbr")};
    for (const char* arg : row.args)
        arguments.append(QString::fromUtf8(arg));
    const QString cwd = QString::fromLatin1(kCwd);
    auto decide = [&](bool own, bool ready, bool debug) {
        return describe(decideCommandLine(arguments, own, ready, debug, cwd));
    };
    EXPECT_EQ(decide(true, true, true), row.own);
    EXPECT_EQ(decide(false, true, true), row.forwarded);
    // One text when own and forwarded agree, else "own|forwarded".
    const std::string ownNotReady = decide(true, false, true);
    const std::string forwardedNotReady = decide(false, false, true);
    EXPECT_EQ(ownNotReady == forwardedNotReady ? ownNotReady : ownNotReady + "|" + forwardedNotReady, row.notReady);
    EXPECT_EQ(decide(true, true, false), row.release);
    EXPECT_EQ(decide(false, true, false), row.forwarded);
    // What a later start forwards asks for the same, with its relative paths resolved.
    const QStringList sent = withAbsolutePaths(arguments, cwd);
    EXPECT_EQ(describe(decideCommandLine(sent, true, true, true, QStringLiteral("/elsewhere"))), row.own)
        << sent.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTable, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineForwarding, NamesThatLookLikeOptionsStayNames) {
    const QStringList sent = withAbsolutePaths(
        {QStringLiteral("kestrixbr"), QStringLiteral("-move"), QStringLiteral("a"), QStringLiteral("--"),
         QStringLiteral("-show")},
        QStringLiteral("/w"));
    EXPECT_EQ(sent.join(QLatin1Char(' ')).toStdString(), "kestrixbr -move /w/a -- /w/-show");
    EXPECT_EQ(describe(decideCommandLine(sent, false, true, true, QStringLiteral("/x"))), "copy /w/a|/w/-show");
}

TEST(CommandLineForwarding, ListsThatDoNotParseGoUnchanged) {
    const QStringList silent{QStringLiteral("kestrixbr"), QStringLiteral("-silent"), QStringLiteral("rel")};
    EXPECT_EQ(withAbsolutePaths(silent, QStringLiteral("/w")), silent);
}

// The program's own build: a forwarded "crashme" is logged and ends nothing; its own ends a debug
// build at once and is ignored by a release build.
TEST(CommandLineCrashMe, OwnEndsOnlyADebugBuildForwardedNever) {
    AppDelegate application;
    const QStringList crash{QStringLiteral("kestrixbr"), QStringLiteral("-crashme")};
    brindle::test::StdoutCapture log;
    application.checkCommandLineParameters(crash, false);
    const std::string output = log.finish();
    EXPECT_NE(output.find("The command line does nothing: crashme is ignored"), std::string::npos) << output;
#ifdef NDEBUG
    application.checkCommandLineParameters(crash, true);
#else
    // The log goes to standard output: the death itself is the check.
    EXPECT_DEATH(application.checkCommandLineParameters(crash, true), "");
#endif
}

}  // namespace
}  // namespace kx::ui::test
