// Describes the running desktop to the resource lookup: its theme name picks the folder of
// desktop-specific resources. The shell refines it over its window-decoration style; on this
// platform every desktop answers "universal". Implementations keep no changing state.
#pragma once

#include <string>

namespace rv::platform::desktops {

class RVIWindowManagerBase {
public:
    virtual ~RVIWindowManagerBase() = default;
    virtual std::string themeName() const = 0;
};

template <class Style>
class RVIWindowManager : public RVIWindowManagerBase {
public:
    using StyleType = Style;
};

}  // namespace rv::platform::desktops
