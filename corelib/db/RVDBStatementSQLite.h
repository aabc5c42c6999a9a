// The SQLite statement: compiles the text one statement at a time, binds each its share of the
// values, steps it and hands every row to the targets. A text that opened a transaction and then
// failed rolls that transaction back, so the connection is never left inside it. Lives no longer
// than the session it came from; one thread at a time. Failures throw RVException with the
// library's message and result code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBStatement.h"

namespace rv::db {

class RVDBSessionProviderSQLite;

class RVDBColumnMetadata {
public:
    enum RVColumnDataType : int {
        FDT_BOOL = 0,
        FDT_INT8 = 1,
        FDT_UINT8 = 2,
        FDT_INT16 = 3,
        FDT_UINT16 = 4,
        FDT_INT32 = 5,
        FDT_UINT32 = 6,
        FDT_INT64 = 7,
        FDT_UINT64 = 8,
        FDT_FLOAT = 10,
        FDT_STRING = 11,
        FDT_BLOB = 13,
        FDT_DATE = 15,
        FDT_TIME = 16,
        FDT_TIMESTAMP = 17,
    };

    RVDBColumnMetadata(std::size_t position, std::string name, RVColumnDataType type)
        : columnName(std::move(name)), columnPosition(position), columnType(type) {}

    const std::string& name() const noexcept { return columnName; }
    std::size_t position() const noexcept { return columnPosition; }
    RVColumnDataType type() const noexcept { return columnType; }

private:
    std::string columnName;
    std::size_t columnPosition;
    RVColumnDataType columnType;
};

class RVDBSQLiteUtils {
public:
    // The declared type of a result column; undeclared and unknown types read as text.
    static RVDBColumnMetadata::RVColumnDataType getColumnType(sqlite3_stmt* statement, std::size_t pos);
};

// Reads columns of the current row of one prepared statement, while the connection's mutex is held
// (RVDBStatementSQLite::next holds it).
class RVDBSQLiteExtractor : public RVDBAbstractExtractor {
public:
    explicit RVDBSQLiteExtractor(sqlite3_stmt* statement) : statement(statement) {}

    bool extract(std::size_t pos, std::string& value) override;
    bool extract(std::size_t pos, bool& value) override;
    bool extract(std::size_t pos, unsigned int& value) override;
    bool extract(std::size_t pos, int& value) override;
    bool extract(std::size_t pos, unsigned long& value) override;
    bool extract(std::size_t pos, long& value) override;
    bool extract(std::size_t pos, rv::fs::RVPath& value) override;
    bool extract(std::size_t pos, std::string_view& value) override;
    bool isNull(std::size_t pos, std::size_t row) override;

private:
    sqlite3_value* column(std::size_t pos) const;

    sqlite3_stmt* statement;
};

class RVDBStatementSQLite : public RVIDBStatement {
public:
    // Throws RVException with the connection string when the provider is closed.
    explicit RVDBStatementSQLite(RVDBSessionProviderSQLite& provider);
    ~RVDBStatementSQLite() override;

    RVSharedPtr<RVDBAbstractExtractor> extractor() override { return currentExtractor; }
    bool canCompile() const override { return compileMore; }
    void compileInternal() override;
    bool hasNext() override;
    std::size_t next() override;
    bool canBind() const override { return bindMore; }
    void bindInternal() override;

    const std::vector<RVDBColumnMetadata>& columns() const { return resultColumns; }

protected:
    std::size_t run() override;
    void resetInternal() override;

private:
    [[noreturn]] void throwLibraryError(int result) const;
    void bindValue(int index, const RVDBBinding& value);
    void rollbackOpenedTransaction() noexcept;

    RVDBSessionProviderSQLite& sqliteProvider;
    std::vector<RVDBColumnMetadata> resultColumns;
    std::string text;           // the whole text, taken at the first compile
    std::size_t remaining = 0;  // offset of the text after the statement compiled last
    std::size_t nextValue = 0;  // index of the first value not yet bound
    RVSharedPtr<RVDBAbstractExtractor> currentExtractor;
    sqlite3* connection;
    sqlite3_stmt* current = nullptr;
    int lastResult = 0;
    bool stepped = false;
    bool compileMore = true;
    bool bindMore = false;
    bool singleStatement = false;  // `current` is the whole text, compiled
};

}  // namespace rv::db
