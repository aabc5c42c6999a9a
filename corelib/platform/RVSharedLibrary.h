// Loads a shared library at run time (dlopen) and resolves its symbols, so an optional desktop
// service can be used where it is installed and skipped where it is not. A subclass names the
// library and says when it is usable. Load and unload on one thread; once loaded, resolve may be
// called from any thread. Nothing here throws: failures come back as false or null.
#pragma once

#include <string>
#include <vector>

namespace rv {

// File name pieces of this platform's shared libraries: {"lib"}.
std::vector<std::string> sysPrefixes();
// {".so." + version} for a version, else {".so"}.
std::vector<std::string> sysSuffixes(const std::string& version);

class RVSharedLibrary {
public:
    virtual ~RVSharedLibrary();
    RVSharedLibrary(const RVSharedLibrary&) = delete;
    RVSharedLibrary& operator=(const RVSharedLibrary&) = delete;

    // Tries candidateNames() in order and keeps the first that opens; a held handle is released
    // first.
    [[nodiscard]] bool load();
    // Loads on first use; null when the library or the symbol is missing.
    void* resolve(const char* symbol);
    // False (the handle kept) only when dlclose fails; true when nothing was loaded.
    [[nodiscard]] bool unload();
    virtual bool isEnabled() const = 0;

    bool isLoaded() const { return loaded; }
    // The versioned run-time name first, since distributions ship the unversioned one only with
    // their development packages; then the plain names with and without prefix and suffix.
    std::vector<std::string> candidateNames() const;
    // The candidate that opened, or "" when none did.
    const std::string& loadedName() const { return openedName; }

protected:
    // soVersion: the major version of the run-time file ("0" for libfoo.so.0), or "" for none.
    // extraOpenFlags are added to RTLD_NOW | RTLD_GLOBAL; RTLD_NODELETE keeps a library mapped after
    // unload, for one that starts threads of its own.
    RVSharedLibrary(std::string baseName, std::string soVersion, int extraOpenFlags = 0);

private:
    std::string baseName;
    std::string soVersion;
    std::string openedName;
    int extraOpenFlags;
    void* handle = nullptr;
    bool loaded = false;
};

}  // namespace rv
