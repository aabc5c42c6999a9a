/*
 * Converts between architecture values and their names through one table, and picks the value of
 * the running build from macros the compiler predefines.
 */
#include "corelib/RVArch.h"

#include <utility>

namespace rv {

namespace {

struct ArchName {
    RVArch::RVArchType type;
    const char* name;
};

constexpr ArchName kNames[] = {
    {RVArch::X86, "x86"}, {RVArch::X64, "x64"}, {RVArch::ARMV7, "ARMV7"},
    {RVArch::ARMV7A, "ARMV7A"}, {RVArch::MIPS, "MIPS"},
};

constexpr const char* kUnknownName = "UNKNOWN";

constexpr RVArch::RVArchType compiledArchType() {
#if defined(__x86_64__)
    return RVArch::X64;
#elif defined(__i386__)
    return RVArch::X86;
#elif defined(__ARM_ARCH_7A__)
    // Tested before __arm__, which compilers for ARMv7-A define as well; the other order would
    // never reach this branch.
    return RVArch::ARMV7A;
#elif defined(__arm__)
    return RVArch::ARMV7;
#elif defined(__mips__)
    return RVArch::MIPS;
#else
    return RVArch::UNKNOWN;
#endif
}

}  // namespace

// Constant initialisation: other static initialisers may read it safely.
const RVArch RVArch::CompiledArch{compiledArchType()};

RVArch::RVArch(const std::string& name) {
    // Without a match, value keeps its UNKNOWN default from the header.
    for (const ArchName& entry : kNames)
        if (name == entry.name)
            value = entry.type;
}

std::string RVArch::toString() const {
    for (const ArchName& entry : kNames)
        if (value == entry.type)
            return entry.name;
    return kUnknownName;
}

}  // namespace rv
