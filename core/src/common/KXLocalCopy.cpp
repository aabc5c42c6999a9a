/*
 * Checks the path as text, then the folders on disk, then repeats search and move until a name is
 * won; each refusal logs one line and returns nothing.
 */
#include "core/src/common/KXLocalCopy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "corelib/RVLog.h"
#include "corelib/fs/RVFile.h"

namespace kx {

namespace {

// Names taken one after another by other writers; past this the folder is not worth racing.
constexpr int kMaxAttempts = 64;

}  // namespace

std::optional<std::string> moveToLocalCopy(const rv::fs::RVPath& root, const std::string& relative) {
    rv::fs::RVPath source;
    if (!rv::fs::RVPath::tryJoinInside(root, relative, source) || source.isDirectoryPath()) {
        RV_LOG_ERROR("Local copy of \"{0}\" not made: not a file path inside the sync folder\n", relative);
        return std::nullopt;
    }
    if (const int error = rv::fs::wayBelowError(root, source); error != 0) {
        RV_LOG_ERROR("Local copy of \"{0}\" not made: {1}\n", relative, rv::fs::wayErrorText(error));
        return std::nullopt;
    }
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // Looked at afresh in each round, since the source may have vanished while an earlier name
        // was being lost to another writer.
        struct stat info {};
        if (::lstat(source.toString().c_str(), &info) != 0) {
            RV_LOG_ERROR("Local copy of \"{0}\" not made: {1}\n", relative, std::strerror(errno));
            return std::nullopt;
        }
        const rv::fs::RVPath candidate = rv::fs::RVFile(source).findNameWithSuffix(kLocalCopySuffix);
        if (rv::fs::moveNoReplace(source, candidate)) {
            // The new name lies in the same folder, so only the last part changes: "Docs/a.txt"
            // keeps "Docs/", while "a.txt" has no slash and gets an empty folder part.
            const size_t slash = relative.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
            return folder + candidate.getFileName();
        }
        // Only EEXIST means the name was taken after the search, which the next round answers with
        // a new search; other errors would just repeat.
        if (errno != EEXIST) {
            RV_LOG_ERROR("Local copy of \"{0}\" not made: {1}\n", relative, std::strerror(errno));
            return std::nullopt;
        }
    }
    RV_LOG_ERROR("Local copy of \"{0}\" not made: every free name was taken while moving\n", relative);
    return std::nullopt;
}

}  // namespace kx
