// A processor architecture as a small value; the start banner names the one this build runs on.
// Plain value type: copy freely, use from any thread; nothing throws.
#pragma once

#include <cstdint>
#include <string>

namespace rv {

class RVArch {
public:
    enum RVArchType : int32_t {
        UNKNOWN = 0,
        X86 = 1,
        X64 = 2,
        ARMV7 = 3,
        ARMV7A = 4,
        // 5 is not assigned.
        MIPS = 6,
    };

    constexpr RVArch() = default;
    constexpr RVArch(RVArchType type) : value(type) {}
    // Exact, case-sensitive names ("x86", "x64", "ARMV7", "ARMV7A", "MIPS"); anything else is UNKNOWN.
    explicit RVArch(const std::string& name);

    constexpr RVArchType type() const { return value; }
    constexpr bool operator==(const RVArch& other) const { return value == other.value; }
    constexpr bool operator!=(const RVArch& other) const { return value != other.value; }

    // "UNKNOWN" for any value outside the table, including 5.
    std::string toString() const;
    operator std::string() const { return toString(); }

    // The architecture of the running build, set before any dynamic initialisation runs.
    static const RVArch CompiledArch;

private:
    RVArchType value = UNKNOWN;
};

}  // namespace rv
