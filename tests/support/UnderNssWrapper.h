// Runs one test of this binary again in a child with nss_wrapper preloaded, so that names are
// looked up in the test server's hosts file only and no query leaves the machine. The child test
// runs only when kNssChildVariable is set, and skips itself otherwise.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestServer.h"

namespace brindle::test {

constexpr char kNssChildVariable[] = "BRINDLE_NSS_WRAPPER_CHILD";

struct NssChildRun {
    int status = -1;
    std::string output;
};

inline NssChildRun runUnderNssWrapper(const TestServer& server, const std::string& testName,
                                      std::chrono::seconds deadline = std::chrono::seconds(120)) {
    ScopedEnv env;
    env.set("LD_PRELOAD", "libnss_wrapper.so");
    env.set("NSS_WRAPPER_HOSTS", server.hostsFile());
    // The wrapper opens libc with RTLD_DEEPBIND, which the sanitizer runtime refuses, and comes
    // before that runtime in the library list.
    env.set("NSS_WRAPPER_DISABLE_DEEPBIND", "1");
    env.set("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1");
    // Under ThreadSanitizer the wrapper's own mutexes, locked before the runtime could see them,
    // read as unlocked when its destructor releases them at exit: not ours, and not a data race.
    const char* threadOptions = std::getenv("TSAN_OPTIONS");
    env.set("TSAN_OPTIONS", std::string(threadOptions == nullptr ? "" : threadOptions) + ":report_mutex_bugs=0");
    env.set(kNssChildVariable, "1");
    ChildProcess child({"/proc/self/exe", "--gtest_filter=" + testName});
    NssChildRun run;
    if (!child.started())
        return run;
    // readLine gives "" for an empty line as for a time-out, so read up to gtest's summary line.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        const std::string line = child.readLine(std::chrono::seconds(5));
        run.output += line + "\n";
        if (line.rfind("[  PASSED  ]", 0) == 0 || line.find("FAILED TEST") != std::string::npos)
            break;
    }
    run.status = child.wait();
    return run;
}

}  // namespace brindle::test
