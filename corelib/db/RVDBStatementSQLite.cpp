#include "corelib/db/RVDBStatementSQLite.h"

#include <cctype>
#include <map>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/db/RVDBSQLiteConnector.h"

namespace rv::db {

namespace {

using Type = RVDBColumnMetadata::RVColumnDataType;

const std::map<std::string, Type>& typeNames() {
    static const std::map<std::string, Type> names = {
        {"", Type::FDT_STRING},
        {"BOOL", Type::FDT_BOOL},         {"BOOLEAN", Type::FDT_BOOL},       {"BIT", Type::FDT_BOOL},
        {"INT8", Type::FDT_INT8},         {"TINY", Type::FDT_INT8},          {"INTEGER8", Type::FDT_INT8},
        {"TINYINT", Type::FDT_INT8},      {"UINT8", Type::FDT_UINT8},        {"UTINY", Type::FDT_UINT8},
        {"UINTEGER8", Type::FDT_UINT8},   {"INT16", Type::FDT_INT16},        {"SHORT", Type::FDT_INT16},
        {"INTEGER16", Type::FDT_INT16},   {"SMALLINT", Type::FDT_INT16},     {"UINT16", Type::FDT_UINT16},
        {"USHORT", Type::FDT_UINT16},     {"UINTEGER16", Type::FDT_UINT16},  {"INT", Type::FDT_INT32},
        {"INT32", Type::FDT_INT32},       {"INTEGER", Type::FDT_INT32},      {"INTEGER32", Type::FDT_INT32},
        {"UINT", Type::FDT_UINT32},       {"UINT32", Type::FDT_UINT32},      {"UINTEGER32", Type::FDT_UINT32},
        {"INT64", Type::FDT_INT64},       {"LONG", Type::FDT_INT64},         {"INTEGER64", Type::FDT_INT64},
        {"BIGINT", Type::FDT_INT64},      {"LONGINT", Type::FDT_INT64},      {"ULONG", Type::FDT_INT64},
        {"UINT64", Type::FDT_UINT64},     {"UINTEGER64", Type::FDT_UINT64},  {"COUNTER", Type::FDT_UINT64},
        {"AUTOINCREMENT", Type::FDT_UINT64},
        {"REAL", Type::FDT_FLOAT},        {"FLOA", Type::FDT_FLOAT},         {"FLOAT", Type::FDT_FLOAT},
        {"DOUB", Type::FDT_FLOAT},        {"DOUBLE", Type::FDT_FLOAT},       {"DECIMAL", Type::FDT_FLOAT},
        {"NUMERIC", Type::FDT_FLOAT},
        {"CHAR", Type::FDT_STRING},       {"CLOB", Type::FDT_STRING},        {"TEXT", Type::FDT_STRING},
        {"VARCHAR", Type::FDT_STRING},    {"NCHAR", Type::FDT_STRING},       {"NCLOB", Type::FDT_STRING},
        {"NTEXT", Type::FDT_STRING},      {"NVARCHAR", Type::FDT_STRING},    {"LONGVARCHAR", Type::FDT_STRING},
        {"BLOB", Type::FDT_BLOB},
        {"DATE", Type::FDT_DATE},
        {"TIME", Type::FDT_TIME},
        {"DATETIME", Type::FDT_TIMESTAMP}, {"TIMESTAMP", Type::FDT_TIMESTAMP},
    };
    return names;
}

// Holds a connection's own mutex for a scope; for a connection opened without one it does nothing.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* connection) : mutex(sqlite3_db_mutex(connection)) { sqlite3_mutex_enter(mutex); }
    ~ConnectionLock() { sqlite3_mutex_leave(mutex); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex;
};

}  // namespace

Type RVDBSQLiteUtils::getColumnType(sqlite3_stmt* statement, std::size_t pos) {
    const char* declared = sqlite3_column_decltype(statement, static_cast<int>(pos));
    std::string name;
    for (const char* c = declared; c != nullptr && *c != '\0' && *c != ' ' && *c != '('; ++c)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    const auto& names = typeNames();
    const auto found = names.find(name);
    return found == names.end() ? Type::FDT_STRING : found->second;
}

// A column's value is taken once, and its type and content are read from it: each sqlite3_column_*
// call takes the connection's mutex, which cost more than the reading itself. The value calls take
// no mutex; next() holds the connection's mutex while a row is read, which makes them safe.
sqlite3_value* RVDBSQLiteExtractor::column(std::size_t pos) const {
    return sqlite3_column_value(statement, static_cast<int>(pos));
}

bool RVDBSQLiteExtractor::isNull(std::size_t pos, std::size_t /*row*/) {
    return sqlite3_value_type(column(pos)) == SQLITE_NULL;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, std::string& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(read));
    // The length, not the first zero byte, ends the text: what was bound is read back whole.
    if (bytes == nullptr)
        value.clear();
    else
        value.assign(bytes, static_cast<std::size_t>(sqlite3_value_bytes(read)));
    return true;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, std::string_view& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(read));
    value = bytes == nullptr ? std::string_view()
                             : std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(read)));
    return true;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, bool& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    value = sqlite3_value_int(read) != 0;
    return true;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, unsigned int& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    value = static_cast<unsigned int>(sqlite3_value_int(read));
    return true;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, int& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    value = sqlite3_value_int(read);
    return true;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, unsigned long& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    value = static_cast<unsigned long>(sqlite3_value_int64(read));
    return true;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, long& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    value = static_cast<long>(sqlite3_value_int64(read));
    return true;
}

bool RVDBSQLiteExtractor::extract(std::size_t pos, rv::fs::RVPath& value) {
    sqlite3_value* const read = column(pos);
    if (sqlite3_value_type(read) == SQLITE_NULL)
        return false;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(read));
    if (bytes == nullptr)
        value.clear();
    else
        value.assign(std::string(bytes, static_cast<std::size_t>(sqlite3_value_bytes(read))));
    return true;
}

RVDBStatementSQLite::RVDBStatementSQLite(RVDBSessionProviderSQLite& provider)
    : RVIDBStatement(provider), sqliteProvider(provider), connection(provider.handle()) {
    if (!provider.isConnected())
        throw RVException(provider.connectionString(), 0);
}

RVDBStatementSQLite::~RVDBStatementSQLite() {
    // finalize repeats the error of the last step, which has been reported already.
    if (current != nullptr)
        sqlite3_finalize(current);
}

std::size_t RVDBStatementSQLite::run() {
    connection = sqliteProvider.handle();
    const bool outsideTransaction = sqlite3_get_autocommit(connection) != 0;
    try {
        const std::size_t rows = RVIDBStatement::run();
        // A handle kept for another run would otherwise hold the read lock of a query it did not
        // step to its end, and another connection's write would wait for it.
        if (current != nullptr)
            sqlite3_reset(current);
        return rows;
    } catch (...) {
        // A text such as "BEGIN; INSERT ...; COMMIT" that fails half way would otherwise leave the
        // connection inside its transaction, and every later write would be lost when it closes.
        if (outsideTransaction && sqlite3_get_autocommit(connection) == 0)
            rollbackOpenedTransaction();
        throw;
    }
}

void RVDBStatementSQLite::rollbackOpenedTransaction() noexcept {
    if (current != nullptr)
        sqlite3_reset(current);
    if (sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        RV_LOG_ERROR("Cannot roll back a failed statement's transaction: {0}\n",
                     std::string(sqlite3_errmsg(connection)));
}

void RVDBStatementSQLite::resetInternal() {
    remaining = 0;
    nextValue = 0;
    compileMore = true;
    stepped = false;
    lastResult = 0;
}

void RVDBStatementSQLite::compileInternal() {
    // A text of one statement running again: the compiled statement serves as it is (bindInternal
    // resets it). The library compiles it again by itself when the schema changed meanwhile.
    if (remaining == 0 && current != nullptr && singleStatement && sqlText() == text) {
        compileMore = false;
        return;
    }
    const bool wholeText = remaining == 0;
    if (remaining == 0)
        text = sqlText();
    const char* source = text.c_str() + remaining;
    if (*source == '\0')
        throw RVException("Empty statements are illegal", 0);

    sqlite3_stmt* prepared = nullptr;
    const char* tail = source;
    const char* from = source;
    for (;;) {
        from = tail;
        const int result = sqlite3_prepare_v2(connection, from, -1, &prepared, &tail);
        if (result != SQLITE_OK) {
            sqlite3_finalize(prepared);
            throwLibraryError(result);
        }
        // Blanks, comments and lone semicolons compile to no statement: go on to what follows them.
        if (prepared != nullptr || tail == nullptr || *tail == '\0' || tail == from)
            break;
    }

    resultColumns.clear();
    if (current != nullptr)
        sqlite3_finalize(current);
    current = prepared;

    // A round that consumed nothing must not be repeated, or the text would never end.
    const bool stuck = prepared == nullptr && tail == from;
    compileMore = !stuck && tail != nullptr && *tail != '\0';
    if (compileMore)
        remaining = static_cast<std::size_t>(tail - text.c_str());
    singleStatement = wholeText && !compileMore;

    currentExtractor = RVSharedPtr<RVDBAbstractExtractor>(new RVDBSQLiteExtractor(current));
    const int columnCount = current != nullptr ? sqlite3_column_count(current) : 0;
    for (int i = 0; i < columnCount; ++i) {
        const char* name = sqlite3_column_name(current, i);
        resultColumns.emplace_back(static_cast<std::size_t>(i), name != nullptr ? name : "",
                                   RVDBSQLiteUtils::getColumnType(current, static_cast<std::size_t>(i)));
    }
}

void RVDBStatementSQLite::bindInternal() {
    stepped = false;
    lastResult = 0;
    bindMore = false;
    if (current != nullptr)
        sqlite3_reset(current);

    const std::vector<RVDBBinding>& values = bindings();
    const std::size_t placeholders =
        current != nullptr ? static_cast<std::size_t>(sqlite3_bind_parameter_count(current)) : 0;
    // Checked before the statement steps, so a miscounted text changes nothing from here on.
    if (placeholders > values.size() - nextValue)
        throw RVException(RVString::format("Missing values to bind: {0} placeholders, {1} values left",
                                           placeholders, values.size() - nextValue),
                          0);
    for (std::size_t i = 0; i < placeholders; ++i)
        bindValue(static_cast<int>(i + 1), values[nextValue++]);
    if (!compileMore && nextValue != values.size())
        throw RVException(RVString::format("Values left over after binding: {0} of {1} unused",
                                           values.size() - nextValue, values.size()),
                          0);
}

void RVDBStatementSQLite::bindValue(int index, const RVDBBinding& value) {
    // The values stay in this statement until it is finalized or bound again, so no copy is needed.
    const int result =
        value.isText()
            ? sqlite3_bind_text64(current, index, value.text().data(), value.text().size(), SQLITE_STATIC,
                                  SQLITE_UTF8)
            : sqlite3_bind_int64(current, index, value.number());
    if (result != SQLITE_OK)
        throwLibraryError(result);
}

bool RVDBStatementSQLite::hasNext() {
    if (stepped)
        return lastResult == SQLITE_ROW;
    stepped = true;
    if (current == nullptr) {
        lastResult = SQLITE_DONE;
        return false;
    }
    lastResult = sqlite3_step(current);
    if (lastResult != SQLITE_OK && lastResult != SQLITE_ROW && lastResult != SQLITE_DONE)
        throwLibraryError(lastResult);
    if (!currentExtractor)
        throw RVNullPointerException(0);
    currentExtractor->reset();
    return lastResult == SQLITE_ROW;
}

std::size_t RVDBStatementSQLite::next() {
    if (lastResult == SQLITE_ROW) {
        if (extractions().empty()) {
            // Without targets a query only tells whether it found a row.
            stepped = true;
            lastResult = SQLITE_DONE;
            return 1;
        }
        // Held for the whole row (the columns' own calls then only enter it again): the extractor
        // reads the row's values through calls that do not take it themselves.
        const ConnectionLock lock(connection);
        std::size_t pos = 0;
        for (const auto& target : extractions()) {
            target->extract(pos);
            pos += target->numOfColumnsHandled();
        }
        stepped = false;
        return 1;
    }
    if (lastResult == SQLITE_DONE)
        throw RVException("No data received", 0);
    throw RVException("Iterator Error: trying to access the next value", lastResult);
}

void RVDBStatementSQLite::throwLibraryError(int result) const {
    throw RVException(sqlite3_errmsg(connection), result);
}

}  // namespace rv::db
