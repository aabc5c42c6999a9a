/*
 * Opens a library under the first of several file names that works and looks up symbols in it. The
 * handle, the loaded flag and the opened name change together in load and unload, and resolve
 * calls load itself when nothing is loaded yet.
 */
#include "corelib/platform/RVSharedLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"

namespace rv {

std::vector<std::string> sysPrefixes() { return {"lib"}; }

std::vector<std::string> sysSuffixes(const std::string& version) {
    if (version.empty())
        return {".so"};
    return {RVString::format(".so.{0}", version)};
}

RVSharedLibrary::RVSharedLibrary(std::string baseName, std::string soVersion, int extraOpenFlags)
    : baseName(std::move(baseName)), soVersion(std::move(soVersion)), extraOpenFlags(extraOpenFlags) {}

RVSharedLibrary::~RVSharedLibrary() {
    if (!unload()) {
        // dlerror describes the latest failure and may return null, hence the fallback. openedName
        // is still set here, because unload clears it only after dlclose succeeds.
        const char* reason = dlerror();
        RV_LOG_ERROR("Cannot unload shared library {0}: {1}\n", openedName, std::string(reason ? reason : ""));
    }
}

// For base name "foo" and version "0" the order is libfoo.so.0, libfoo.so, libfoo, foo.so.0,
// foo.so, foo.
std::vector<std::string> RVSharedLibrary::candidateNames() const {
    std::vector<std::string> prefixes = sysPrefixes();
    prefixes.emplace_back();
    std::vector<std::string> suffixes;
    if (!soVersion.empty())
        suffixes = sysSuffixes(soVersion);
    for (const std::string& suffix : sysSuffixes(std::string()))
        suffixes.push_back(suffix);
    suffixes.emplace_back();

    std::vector<std::string> names;
    for (const std::string& prefix : prefixes)
        for (const std::string& suffix : suffixes)
            names.push_back(prefix + baseName + suffix);
    return names;
}

bool RVSharedLibrary::load() {
    if (handle != nullptr && !unload())
        return false;
    for (const std::string& name : candidateNames()) {
        // RTLD_NOW makes a library with unresolvable functions fail here, where the next name can
        // be tried, and not at a later call.
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL | extraOpenFlags);
        if (handle != nullptr) {
            openedName = name;
            loaded = true;
            return true;
        }
    }
    loaded = false;
    return false;
}

// A failed load is not remembered, so each further call tries all the names again.
void* RVSharedLibrary::resolve(const char* symbol) {
    if (!loaded && !load())
        return nullptr;
    return dlsym(handle, symbol);
}

bool RVSharedLibrary::unload() {
    if (handle != nullptr) {
        if (dlclose(handle) != 0)
            return false;
        handle = nullptr;
    }
    loaded = false;
    openedName.clear();
    return true;
}

}  // namespace rv
