// The process's own memory figures, for the benchmarks that hold a transfer's peak against what the
// process used before it: the kernel's high-water mark, restarted at the present resident size.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace brindle::bench {

// A figure of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline int64_t statusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    int64_t value = -1;
    while (status >> name) {
        if (name == key + ":") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// Starts a new high-water mark at the present resident size.
inline bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace brindle::bench
