/*
 * Captures standard output and compares it with what the logger should have printed. The tests
 * cover the header that RV_LOG_INFO puts before a text, the handling of texts that do not format,
 * and setFile, which must leave output on stdout. The last one lets several threads log at once
 * and takes the output apart again to show that no line was torn or lost. A capture has to begin
 * before the logging it checks, and finish() hands over the text.
 */
#include "corelib/RVLog.h"

#include "tests/support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rv {
namespace {

using brindle::test::StdoutCapture;

// Matches one line without its newline, as linesOf returns it. The groups are the thread id and
// the text after the header.
const std::regex kLine(R"(\| \[(\d+)\] \(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\) :> (.*))");

// A newline at the end of the text adds no empty last line, so the result can be counted directly
// against the number of log calls.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(RVLogTest, LineHasTheHeaderOfItsThreadAndTime) {
    StdoutCapture capture;
    RV_LOG_INFO("hello {0} from {1}\n", 42, std::string("{path}"));
    // The output needs a name of its own: the groups in m are iterators into this string and would
    // dangle if it were a temporary.
    const std::string out = capture.finish();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex(R"(\| \[(\d+)\] \(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\) :> (.*)\n)")))
        << out;
    // The header shows pthread_self() as an unsigned long, so the expected id is built by the same
    // cast.
    EXPECT_EQ(m[1], std::to_string(static_cast<unsigned long>(pthread_self())));
    EXPECT_EQ(m[2], "hello 42 from {path}");
}

TEST(RVLogTest, HeaderMarkReplacesTheBar) {
    EXPECT_EQ(logHeader('=').substr(0, 3), "= [");
    EXPECT_EQ(logHeader('/').substr(0, 3), "/ [");
}

struct FormatCase {
    const char* name;
    std::string format;
    std::string printed;
};

class RVLogFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Calls the logger below the macros, where no header is added, so the output can be compared
// exactly. Both info and error must print to stdout, hence the text twice. With no arguments the
// text is still treated as a format: "a {{b}}" comes out as "a {b}", whereas "value {0}" lacks its
// argument and stays as it is.
TEST_P(RVLogFormatTest, PrintsTheFormattedOrTheGivenText) {
    StdoutCapture capture;
    EXPECT_NO_THROW(RVLogBase::info(__FILE__, __LINE__, GetParam().format));
    EXPECT_NO_THROW(RVLogBase::error(__FILE__, __LINE__, GetParam().format));
    EXPECT_EQ(capture.finish(), GetParam().printed + GetParam().printed);
}

// A text that does not format is printed as given rather than thrown into the caller.
INSTANTIATE_TEST_SUITE_P(Texts, RVLogFormatTest,
                         ::testing::Values(FormatCase{"DoubledBraces", "a {{b}}\n", "a {b}\n"},
                                           FormatCase{"MissingArgument", "value {0}\n", "value {0}\n"},
                                           FormatCase{"LoneBrace", "broken { text\n", "broken { text\n"},
                                           FormatCase{"Plain", "plain\n", "plain\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RVLogTest, SetFileKeepsOutputOnStdoutAndCreatesNoFile) {
    const std::string name = ::testing::TempDir() + "brindle-log-setfile.log";
    internal::RVLogUniversal::setFile(name);
    StdoutCapture capture;
    RV_LOG_ERROR("still here\n");
    EXPECT_NE(capture.finish().find("still here"), std::string::npos);
    struct stat st;
    // A nonzero result from stat means that nothing exists under that name, so setFile and the
    // logging after it created no file.
    EXPECT_NE(stat(name.c_str(), &st), 0);
}

TEST(RVLogTest, LinesOfConcurrentThreadsStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 300;
    // Sized before any thread starts, so each thread writes an element of its own and the vector
    // never reallocates under them. The ids are read after the joins.
    std::vector<unsigned long> threadIds(kThreads);
    StdoutCapture capture;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &threadIds] {
                threadIds[t] = static_cast<unsigned long>(pthread_self());
                for (int i = 0; i < kLinesEach; ++i)
                    RV_LOG_INFO("writer {0} line {1} {2}\n", t, i, std::string(100, 'x'));
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    const std::vector<std::string> lines = linesOf(capture.finish());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    std::vector<int> counts(kThreads, 0);
    const std::regex body(R"(writer (\d) line \d+ x{100})");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        // Copied out of the match because b will hold iterators into this string while the body is
        // examined.
        const std::string text = m[2];
        std::smatch b;
        ASSERT_TRUE(std::regex_match(text, b, body)) << line;
        const int writer = std::stoi(b[1]);
        // Looked up by the writer number in the text, so the check still holds if a later thread
        // is given the id of one that has ended.
        EXPECT_EQ(m[1], std::to_string(threadIds[writer]));
        ++counts[writer];
    }
    // The total of 1200 lines alone would not show one writer's line missing and another's printed
    // twice; 300 per writer does.
    for (int count : counts)
        EXPECT_EQ(count, kLinesEach);
}

}  // namespace
}  // namespace rv
