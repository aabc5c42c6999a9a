// A crash reporter's interface: writes a minidump of the running process on request.
#pragma once

namespace rv::platform::desktops {

class RVICrashManager {
public:
    virtual ~RVICrashManager() = default;
    // 0 when no dump was written.
    virtual int createMinidump() = 0;
};

}  // namespace rv::platform::desktops
