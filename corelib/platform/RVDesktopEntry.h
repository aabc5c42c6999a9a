// The Exec line of a desktop entry turned into an argument vector, by the quoting and escaping rules
// of the Desktop Entry Specification, with its field codes filled in for one item. Pure functions
// of their input; any thread may call; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rv::platform::desktops {

class RVDesktopEntry {
public:
    // The arguments, quotes removed; nullopt for an unterminated quote or a dangling escape.
    static std::optional<std::vector<std::string>> splitExec(const std::string& exec);

    // Fills the field codes of split arguments for one item: the first file or URL code (%f %F %u
    // %U) becomes selectOption (when not empty) followed by the item as arguments of their own; %c
    // becomes an empty argument; %i and every other code go; "%%" is a "%". A code inside a longer
    // argument takes the item without the option.
    static std::vector<std::string> expandFieldCodes(const std::vector<std::string>& arguments,
                                                     const std::string& selectOption, const std::string& item);
};

}  // namespace rv::platform::desktops
