// The process-wide application object: the process entry constructs the shell's subclass, calls
// getInstance()->run(argc, argv), destroys it, and starts again while run returns the restart code.
// One object exists at a time; it is made, run and destroyed on the main thread.
#pragma once

#include <cstdint>

namespace rv {

class RVApplication {
public:
    // run's answer that asks the process entry for a fresh application object.
    static constexpr int kRestartCode = INT32_MIN;

    RVApplication();
    virtual ~RVApplication();
    RVApplication(const RVApplication&) = delete;
    RVApplication& operator=(const RVApplication&) = delete;

    virtual int run(int argc, char** argv) = 0;

    // The object now alive, or null.
    static RVApplication* getInstance();

private:
    static RVApplication* _instance;
};

}  // namespace rv
