// One entry of a dirty diff's conflict table: how the conflict on a path is settled and, when a
// local copy is kept, its new file name (name only, no folder).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kx {

// The kind of conflict offered to a listener; the engine defines no values and never asks.
enum class KXConflictType : int32_t {};

struct KXConflictSolutionItem {
    int32_t solution = 0;
    std::string newName;
};

// From a record's path (exact text) to its solution.
using KXConflictTable = std::map<std::string, KXConflictSolutionItem>;

}  // namespace kx
