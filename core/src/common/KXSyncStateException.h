// A sync-state database the program refuses to use, and why: the user must act before the program
// syncs again. The file is left exactly as it was found, since what it holds may still be needed
// (a newer program's state, or a sound journal that only lacks a permission). Thrown by value.
#pragma once

#include <string>

#include "corelib/RVException.h"

namespace kx {

class KXSyncStateException : public rv::RVExceptionImpl<KXSyncStateException> {
public:
    enum class Reason {
        NewerVersion,  // written by a newer program, whose state an older one would spoil
        ReadOnly,      // this user may not write it, so nothing could be recorded
        Unusable,      // cannot be read, or could not be set aside although damaged
    };

    // `detail`: the words of SQLite or the system, or the two schema versions.
    KXSyncStateException(Reason reason, std::string file, std::string detail);

    Reason reason;
    std::string file;
    std::string detail;
};

}  // namespace kx
