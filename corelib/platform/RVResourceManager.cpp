/*
 * Turns a schema, a folder and a file name into the path of the most specific resource that
 * exists. A lookup builds candidate paths and puts them to the test registered for the schema,
 * while the window manager's theme name supplies the deepest folder. Tests and window manager are
 * state of the one shared instance, so a test has to be registered before the lookups that rely on
 * it.
 */
#include "corelib/platform/RVResourceManager.h"

#include <utility>

#include "corelib/RVException.h"
#include "corelib/fs/RVPath.h"

namespace rv {

namespace {

constexpr char kPlatformFolder[] = "linux";
constexpr char kIconExtension[] = ".ico";

class RVWMDefault : public platform::desktops::RVIWindowManagerBase {
public:
    std::string themeName() const override { return "universal"; }
};

std::string candidate(const std::string& schema, const fs::RVPath& directory, const std::string& fileName) {
    return schema + "/" + fs::RVPath::join(directory, fs::RVPath(fileName)).toString(fs::RVPath::STYLE_UNIX);
}

}  // namespace

RVResourceManager& RVResourceManager::instance() {
    static RVResourceManager manager;
    return manager;
}

// Starting with a default window manager lets lookups under a registered schema work before
// setWindowManager is called.
RVResourceManager::RVResourceManager() : windowManager(new RVWMDefault()) {}

void RVResourceManager::setWindowManager(RVSharedPtr<platform::desktops::RVIWindowManagerBase> manager) {
    windowManager = std::move(manager);
}

void RVResourceManager::registerSchema(const std::string& schema, ExistenceTest test) {
    // Registering a schema again replaces its earlier test.
    schemas[schema] = std::move(test);
}

std::string RVResourceManager::getResourcePath(const std::string& schema, const std::string& folder,
                                               const std::string& fileName) const {
    fs::RVPath directory(folder);
    directory.makeDirectory();
    const auto found = schemas.find(schema);
    if (found == schemas.end())
        return candidate(schema, directory, fileName);
    if (!windowManager)
        throw RVNullPointerException(0);

    fs::RVPath themed = fs::RVPath::join(
        {directory, fs::RVPath(std::string(kPlatformFolder) + "/"), fs::RVPath(windowManager->themeName() + "/")});
    themed.makeDirectory();
    const ExistenceTest& exists = found->second;
    // Most specific first: the theme's folder, the platform's folder, the folder itself.
    for (int level = 0; level < 2; ++level) {
        // With schema ":", folder "icons", theme "universal" and file "a.ico" the loop tries
        // :/icons/linux/universal/a.ico, then :/icons/linux/a.ico, and leaves :/icons/a.ico for
        // after it.
        const std::string path = candidate(schema, themed, fileName);
        if (exists(path))
            return path;
        // Two steps up lead back to the folder itself only while the theme name is a single path
        // component.
        themed.makeParent();
    }
    const std::string last = candidate(schema, themed, fileName);
    exists(last);  // asked like the others, though the answer cannot change the result
    return last;
}

std::string RVResourceManager::getIconPath(const std::string& schema, const std::string& folder,
                                           const std::string& name) const {
    return getResourcePath(schema, folder, name + kIconExtension);
}

}  // namespace rv
