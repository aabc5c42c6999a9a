/*
 * Checks how child programs are found through PATH, started, and read back. The fixture makes a
 * temporary bin folder the whole PATH, so a bare name can only match a script the test wrote
 * there. Running for output is judged by exit status and text, the detached start by whether it
 * reports a failed launch.
 */
#include "corelib/platform/internal/RVProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

using namespace rv::platform::internal;

class RVProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "bin");
        env.set("PATH", (dir.path() / "bin").string());
    }
    // The interpreter is given by absolute path because PATH holds only the test folder. For the
    // same reason a body should keep to what the shell has built in, such as printf.
    void writeScript(const std::string& relative, const std::string& body) const {
        const std::string file = (dir.path() / relative).string();
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        chmod(file.c_str(), 0755);
    }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv env;
};

TEST_F(RVProcessTest, ArgumentsReachTheProgramUnchanged) {
    writeScript("bin/echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; exit 3");
    // The script puts brackets around each argument. A shell in between would split "a b", run id
    // and lose the empty argument; passed on directly, all four arrive as written, the last one as
    // [].
    const RVCommandResult result = runForOutput({"echoargs", "a b", "$(id)", "`id`;x", ""});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "[a b][$(id)][`id`;x][]");
}

TEST_F(RVProcessTest, ProgramsAreFoundOnlyInAbsolutePathFolders) {
    writeScript("bin/tool", "printf ok");
    EXPECT_EQ(findProgram("tool"), (dir.path() / "bin" / "tool").string());
    EXPECT_EQ(findProgram("missing-tool"), "");
    EXPECT_FALSE(runForOutput({"missing-tool"}).started);
    EXPECT_FALSE(startDetached({"missing-tool"}));
    // An empty command has no program name to look up and is refused like an unknown one.
    EXPECT_FALSE(startDetached({}));

    // A relative PATH entry would depend on where the process stands.
    std::filesystem::create_directories(dir.path() / "rel");
    writeScript("rel/reltool", "printf ok");
    env.set("PATH", "rel");
    const std::string cwd = std::filesystem::current_path().string();
    // From this folder "rel" would lead to an executable reltool, so the empty result below shows
    // that the entry itself is skipped.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(findProgram("reltool"), "");
    // The working directory belongs to the whole process, so it is put back for whatever runs
    // next.
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    // A name with a slash is taken as it is, if it can be executed.
    EXPECT_EQ(findProgram((dir.path() / "bin" / "tool").string()), (dir.path() / "bin" / "tool").string());
    std::ofstream(dir.path() / "bin" / "plain") << "not a program";
    EXPECT_EQ(findProgram("plain"), "");
}

TEST_F(RVProcessTest, DetachedStartThatCannotExecReportsFalse) {
    // Executable bit set, but no interpreter: exec fails in the child and the parent hears of it.
    const std::string file = (dir.path() / "bin" / "broken").string();
    std::ofstream(file) << "#!/nonexistent/interpreter\n";
    chmod(file.c_str(), 0755);
    EXPECT_FALSE(startDetached({"broken"}));
}

}  // namespace
