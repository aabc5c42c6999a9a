// Starts external programs without a shell: the program is looked up on PATH by this process and
// run with an argument vector, so no text we pass can change what runs. Every child is reaped.
// Any thread may call; nothing throws, failures come back in the result.
#pragma once

#include <string>
#include <vector>

namespace rv::platform::internal {

struct RVCommandResult {
    bool started = false;
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string output;   // its standard output; standard error is discarded
};

// The absolute path of an executable file: name itself when it holds a "/", else the first match in
// the absolute directories of PATH. "" when there is none.
std::string findProgram(const std::string& name);

// Runs argv[0] to its end with stdin from /dev/null and collects its standard output.
RVCommandResult runForOutput(const std::vector<std::string>& argv);

// Starts argv[0] as a process of its own (new session, standard streams on /dev/null) and does not
// wait for it to end: an intermediate child is reaped at once, so no zombie stays behind. True when
// the program was executed.
[[nodiscard]] bool startDetached(const std::vector<std::string>& argv);

}  // namespace rv::platform::internal
