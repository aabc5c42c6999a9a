// Looks at an SQLite database file before its owner opens it for good, and sets a damaged one aside.
// checkDatabaseFile writes nothing into the file and leaves a write-ahead log as it found it (only
// SQLite's own recovery of a transaction a crash cut short may write, as any opening would; a file
// in the write-ahead mode gets the log and index files SQLite makes beside it), so a file it finds
// damaged is still whole when setDatabaseAside moves it and the user keeps what was in it. Plain
// functions without state; any thread.
#pragma once

#include <ctime>
#include <string>

namespace rv::db {

struct RVDBFileCheck {
    enum class State {
        Missing,   // no file: its owner makes a new one
        Sound,     // opens for writing and passes SQLite's quick_check
        Damaged,   // SQLite reads no database in it, or quick_check finds a fault
        ReadOnly,  // passes the check, but this process may not write it
        Unusable,  // cannot be read for another reason (no permission, an I/O error, a lock held on)
    };
    State state = State::Missing;
    // SQLite's or the system's words, or quick_check's first finding; empty when Missing or Sound.
    std::string detail;
};

RVDBFileCheck checkDatabaseFile(const std::string& path);

// Renames the database file, and each of its "-wal", "-shm" and "-journal" companions that exists,
// to "<path>.damaged-<stamp>" plus the companion's suffix, so that SQLite opens the kept copy with
// its own log. The stamp is `when` as "YYYYMMDD-HHMMSS"; a name taken by an earlier copy gets "-2",
// "-3", ... Nothing is ever replaced. A log left beside the database would be played into the new
// file made in its place, so all move or none: a rename that fails puts back those made before it.
// Returns the new path of the database file; throws RVException with the system's words on failure.
std::string setDatabaseAside(const std::string& path, const std::tm& when);

}  // namespace rv::db
