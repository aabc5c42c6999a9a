// Redirects the process's standard output into a temporary file for the lifetime of the object, so
// a test can read back exactly what was printed.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace brindle::test {

class StdoutCapture {
public:
    StdoutCapture() {
        char name[] = "/tmp/brindle-stdout-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            ADD_FAILURE() << "mkstemp failed";
        path_ = name;
        std::fflush(stdout);
        savedFd_ = dup(STDOUT_FILENO);
        if (savedFd_ < 0 || dup2(fd, STDOUT_FILENO) < 0)
            ADD_FAILURE() << "cannot redirect stdout";
        close(fd);
    }

    ~StdoutCapture() {
        restore();
        unlink(path_.c_str());
    }

    // Stops capturing and returns everything printed since construction.
    std::string finish() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void restore() {
        if (savedFd_ < 0)
            return;
        std::fflush(stdout);
        dup2(savedFd_, STDOUT_FILENO);
        close(savedFd_);
        savedFd_ = -1;
    }

    std::string path_;
    int savedFd_ = -1;
};

}  // namespace brindle::test
