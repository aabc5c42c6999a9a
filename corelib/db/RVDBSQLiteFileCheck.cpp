#include "corelib/db/RVDBSQLiteFileCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"

namespace rv::db {

namespace {

using State = RVDBFileCheck::State;

// As long as the connector waits for a lock another connection holds (ten waits of a second).
constexpr int kBusyTimeoutMs = 10000;
// One finding says enough, and the check ends at the first.
constexpr char kQuickCheckSql[] = "PRAGMA quick_check(1)";
constexpr char kQuickCheckPassed[] = "ok";
constexpr char kDamagedInfix[] = ".damaged-";
constexpr char kStampFormat[] = "%Y%m%d-%H%M%S";
constexpr size_t kStampSize = 32;
// Copies of one second beyond this many mean something else is wrong.
constexpr int kAsideNameAttempts = 100;
// The files SQLite keeps beside a database: its write-ahead log, the log's index, its rollback
// journal. The database file itself comes first.
const char* const kCompanionSuffixes[] = {"", "-wal", "-shm", "-journal"};

class Connection {
public:
    explicit Connection(const std::string& path)
        : result(sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr)) {}
    ~Connection() { sqlite3_close_v2(handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int opened() const { return result; }
    sqlite3* get() const { return handle; }

private:
    sqlite3* handle = nullptr;
    int result;
};

class Statement {
public:
    Statement(sqlite3* connection, const char* sql)
        : result(sqlite3_prepare_v2(connection, sql, -1, &handle, nullptr)) {}
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepared() const { return result; }
    sqlite3_stmt* get() const { return handle; }

private:
    sqlite3_stmt* handle = nullptr;
    int result;
};

// Only these two say that the bytes are not a sound database; a refused permission, an I/O error
// or a lock says nothing about the content, and such a file must not be set aside.
RVDBFileCheck failed(int result, sqlite3* connection) {
    const int primary = result & 0xff;
    const State state = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? State::Damaged : State::Unusable;
    return {state, connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result)};
}

bool present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool companionsFree(const std::string& base) {
    for (const char* suffix : kCompanionSuffixes)
        if (present(base + suffix))
            return false;
    return true;
}

std::string stampOf(const std::tm& when) {
    char text[kStampSize] = {};
    if (std::strftime(text, sizeof text, kStampFormat, &when) == 0)
        throw RVException("Cannot format the time of a damaged database's copy", 0);
    return text;
}

std::string systemWords(int error) { return std::strerror(error); }

// The renames made so far, undone in reverse unless the whole step went through.
class AsideMoves {
public:
    AsideMoves() = default;
    AsideMoves(const AsideMoves&) = delete;
    AsideMoves& operator=(const AsideMoves&) = delete;
    ~AsideMoves() {
        for (auto move = done.rbegin(); move != done.rend(); ++move)
            if (!fs::moveNoReplace(fs::RVPath(move->second), fs::RVPath(move->first)))
                RV_LOG_ERROR("Cannot move {0} back to {1}: {2}\n", move->second, move->first, systemWords(errno));
    }

    // False with errno set when `from` could not be moved.
    [[nodiscard]] bool move(const std::string& from, const std::string& to) {
        if (!fs::moveNoReplace(fs::RVPath(from), fs::RVPath(to)))
            return false;
        done.emplace_back(from, to);
        return true;
    }
    void keep() { done.clear(); }

private:
    std::vector<std::pair<std::string, std::string>> done;
};

}  // namespace

RVDBFileCheck checkDatabaseFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? RVDBFileCheck{State::Missing, std::string()}
                               : RVDBFileCheck{State::Unusable, systemWords(errno)};
    const Connection connection(path);
    if (connection.opened() != SQLITE_OK)
        return failed(connection.opened(), connection.get());
    sqlite3_busy_timeout(connection.get(), kBusyTimeoutMs);
    // The last connection to close would otherwise copy the log into the file it is checking.
    sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    const Statement check(connection.get(), kQuickCheckSql);
    if (check.prepared() != SQLITE_OK)
        return failed(check.prepared(), connection.get());
    const int stepped = sqlite3_step(check.get());
    if (stepped != SQLITE_ROW)
        return failed(stepped, connection.get());
    const unsigned char* finding = sqlite3_column_text(check.get(), 0);
    const std::string first = finding != nullptr ? reinterpret_cast<const char*>(finding) : std::string();
    if (first != kQuickCheckPassed)
        return {State::Damaged, first};
    // SQLite opens a file it may not write for reading only, and every later write would fail.
    if (sqlite3_db_readonly(connection.get(), "main") == 1)
        return {State::ReadOnly, sqlite3_errstr(SQLITE_READONLY)};
    return {State::Sound, std::string()};
}

std::string setDatabaseAside(const std::string& path, const std::tm& when) {
    const std::string stamped = path + kDamagedInfix + stampOf(when);
    for (int attempt = 1; attempt <= kAsideNameAttempts; ++attempt) {
        const std::string aside = attempt == 1 ? stamped : stamped + "-" + std::to_string(attempt);
        if (!companionsFree(aside))
            continue;
        AsideMoves moves;
        bool taken = false;
        for (const char* suffix : kCompanionSuffixes) {
            const std::string from = path + suffix;
            if (*suffix != '\0' && !present(from))
                continue;
            if (moves.move(from, aside + suffix))
                continue;
            const int error = errno;
            // Another copy took the name since it was looked at: the next one.
            if (error == EEXIST) {
                taken = true;
                break;
            }
            throw RVException(RVString::format("Cannot move {0} to {1}: {2}", from, aside + suffix, systemWords(error)),
                              error);
        }
        if (taken)
            continue;
        moves.keep();
        return aside;
    }
    throw RVException(RVString::format("Cannot find a free name for a copy of {0} beside it", path), EEXIST);
}

}  // namespace rv::db
