// Finds resource files, preferring the variant made for this platform and desktop theme:
// <folder>/linux/<theme>/, then <folder>/linux/, then <folder> itself. A schema (":" for the Qt
// resources) is registered with a test that says whether a candidate exists. One process-wide
// instance (thread-safe creation); registering and looking up happen on the interface thread.
// A lookup under a registered schema throws RVNullPointerException when no window manager is set,
// and std::bad_function_call when the registered test is empty.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "corelib/RVSharedPtr.h"
#include "corelib/platform/RVWindowManager.h"

namespace rv {

class RVResourceManager {
public:
    using ExistenceTest = std::function<bool(const std::string&)>;

    static RVResourceManager& instance();
    virtual ~RVResourceManager() = default;

    void setWindowManager(RVSharedPtr<platform::desktops::RVIWindowManagerBase> manager);
    void registerSchema(const std::string& schema, ExistenceTest test);

    // "<schema>/<path>"; without a registered test the plain folder/fileName, untested.
    std::string getResourcePath(const std::string& schema, const std::string& folder,
                                const std::string& fileName) const;
    // The same for name + ".ico".
    std::string getIconPath(const std::string& schema, const std::string& folder, const std::string& name) const;

protected:
    RVResourceManager();

private:
    std::map<std::string, ExistenceTest> schemas;
    RVSharedPtr<platform::desktops::RVIWindowManagerBase> windowManager;
};

}  // namespace rv
