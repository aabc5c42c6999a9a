/*
 * Runs SQL texts through statement handles on SQLite files and checks what comes back: row counts,
 * values read into targets, errors and the table left behind. A statement collects text pieces,
 * bound values from use() and targets from into(), and execute() or now then runs the
 * semicolon-separated statements in order. Tables of cases cover the execution rules, column
 * conversions and declared types, while single tests cover value ranges, paths and handles that
 * are kept and run again. Some checks go past the wrapper to the SQLite library, to see compiled
 * statements or to write without the wrapper's lock retries.
 */
#include "corelib/db/RVDBStatement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/db/RVDBStatementSQLite.h"
#include "tests/corelib/db/DbTestSupport.h"

namespace rv::db::test {
namespace {

// The table every case starts from; rendered as "k=v" pairs in key order.
constexpr char kSchema[] =
    "CREATE TABLE t(k INTEGER PRIMARY KEY, v VARCHAR(64));"
    "INSERT INTO t VALUES(1, 'a'); INSERT INTO t VALUES(2, 'b'); INSERT INTO t VALUES(3, NULL);";
const std::string kInitialTable = "1=a,2=b,3=NULL";

// SQLite builds the whole text in one row. ifnull is needed because joining NULL with || gives
// NULL, which group_concat would skip, hiding the row. A stored text 'NULL' would therefore look
// the same as a real NULL.
std::string renderTable(RVDBSession& session) {
    std::string table;
    session << "SELECT group_concat(k || '=' || ifnull(v, 'NULL'), ',') FROM (SELECT * FROM t ORDER BY k)"
            << into(table) << now;
    return table;
}

// The separator is left out while the result is still empty, so leading empty items vanish: "",
// "a" gives "a". Later empty items stay visible: "x", "" gives "x,". The target vector starts with
// "x" for this reason to matter less.
template <class Items, class Render>
std::string join(const Items& items, Render render) {
    std::string joined;
    for (const auto& item : items)
        joined += (joined.empty() ? "" : ",") + render(item);
    return joined;
}

enum class Target { None, Text, Number, TextVector, Map, TextAndNumber };

// The targets a case reads into, with recognisable values before the run.
struct Targets {
    std::string text = "init";
    unsigned int number = 7;
    std::vector<std::string> texts{"x"};
    std::map<std::string, std::string> map{{"0", "x"}};

    // The statement writes into these members when it runs, so this object must stay alive and in
    // place until the last execute().
    void attach(RVDBStatement& statement, Target kind) {
        switch (kind) {
            case Target::None: break;
            case Target::Text: statement << into(text); break;
            case Target::Number: statement << into(number); break;
            case Target::TextVector: statement << into(texts); break;
            case Target::Map: statement << into(map); break;
            // The order of the into() calls is the order of the columns: text takes the first and
            // number the second.
            case Target::TextAndNumber: statement << into(text) << into(number); break;
        }
    }

    std::string render(Target kind) const {
        switch (kind) {
            case Target::None: return "";
            case Target::Text: return text;
            case Target::Number: return std::to_string(number);
            case Target::TextVector: return join(texts, [](const std::string& s) { return s; });
            case Target::Map:
                return join(map, [](const auto& pair) { return pair.first + "=" + pair.second; });
            case Target::TextAndNumber: return text + "|" + std::to_string(number);
        }
        // Each enumerator returns above. This line covers a value outside the enumeration, so that
        // control cannot run off the end of the function.
        return "";
    }
};

using Piece = std::variant<std::string, RVDBBinding>;

// One text, given in pieces, with its expected outcome. Strings and bound values are fed to the
// statement in the order listed, so a value stands exactly where it appears between its
// neighbours.
struct StatementCase {
    const char* name;
    std::vector<Piece> pieces;
    Target target;
    long rows;                // -1: the run throws
    std::string read;         // the targets afterwards
    std::string error;        // part of the message when the run throws
    int code;                 // the exception's code when the run throws
    // The default means that the case expects an unchanged table. Cases that write append their
    // rows to it.
    std::string table = kInitialTable;
};

// Rows are summed over all statements of a text. In the map case the first query gives two rows
// and the second one, so 3 is expected although the repeated key "a" adds no entry. Values are
// matched when their statement's turn comes: a shortage in the second statement leaves the first
// one's insert in place, unless the text opened a transaction, which is then rolled back. A value
// between SQL quotes is part of a literal and no parameter, hence it is left over.
const StatementCase kStatementCases[] = {
    {"ThreeStatementsShareTheTargets",
     {"SELECT v FROM t WHERE k = 1; SELECT v FROM t WHERE k = 2; SELECT v FROM t WHERE k = 1"},
     Target::TextVector, 3, "x,a,b,a", "", 0},
    {"TrailingCommentRunsNothingMore", {"SELECT v FROM t WHERE k = 2; -- the end"}, Target::TextVector, 1,
     "x,b", "", 0},
    {"TrailingSemicolonsAndLineBreaks", {"SELECT v FROM t WHERE k = 2;\n;\n"}, Target::TextVector, 1, "x,b",
     "", 0},
    {"BlankTextRunsNothing", {" \n\t "}, Target::None, 0, "", "", 0},
    {"EmptyTextIsIllegal", {""}, Target::None, -1, "", "Empty statements are illegal", 0},
    {"SingleTargetHoldsTheLastRow", {"SELECT k FROM t ORDER BY k"}, Target::Number, 3, "3", "", 0},
    {"SingleTargetWithoutRowsIsUntouched", {"SELECT v FROM t WHERE k = 99"}, Target::Text, 0, "init", "", 0},
    {"NullGivesTheDefaultToASingleTarget", {"SELECT v FROM t WHERE k = 3"}, Target::Text, 1, "", "", 0},
    {"VectorKeepsItsElementsAndGetsTheDefaultForNull", {"SELECT v FROM t ORDER BY k"}, Target::TextVector,
     3, "x,a,b,", "", 0},
    {"MapKeepsTheFirstRowOfAKey", {"SELECT v, k FROM t WHERE k < 3 ORDER BY k; SELECT 'a', 'later'"},
     Target::Map, 3, "0=x,a=1,b=2", "", 0},
    {"TwoTargetsTakeTheColumnsLeftToRight", {"SELECT v, k FROM t WHERE k = 2"}, Target::TextAndNumber, 1,
     "b|2", "", 0},
    {"QueryWithoutTargetsCountsOne", {"SELECT k FROM t"}, Target::None, 1, "", "", 0},
    {"InsertCountsNothing", {"INSERT INTO t VALUES(4, 'd')"}, Target::None, 0, "", "", 0,
     kInitialTable + ",4=d"},
    {"FailingSecondStatementKeepsTheFirstOnesEffect",
     {"INSERT INTO t VALUES(4, 'd'); INSERT INTO t VALUES(1, 'again')"}, Target::None, -1, "",
     "UNIQUE constraint failed", 19, kInitialTable + ",4=d"},
    {"SyntaxErrorCarriesTheLibrarysMessageAndCode", {"SELEC v FROM t"}, Target::None, -1, "",
     "syntax error", 1},
    {"FailedTransactionTextIsRolledBack",
     {"BEGIN TRANSACTION; INSERT INTO t VALUES(4, 'd'); INSERT INTO t VALUES(1, 'again'); COMMIT TRANSACTION;"},
     Target::None, -1, "", "UNIQUE constraint failed", 19},
    // Bound values.
    {"BoundValuesGoToTheirStatementsInOrder",
     {"BEGIN TRANSACTION; INSERT INTO t VALUES(", use(4), ", ", use("d"), "); INSERT INTO t VALUES(", use(5),
      ", ", use("e"), "); COMMIT TRANSACTION;"},
     Target::None, 0, "", "", 0, kInitialTable + ",4=d,5=e"},
    {"BoundValueSelectsRows", {"SELECT v FROM t WHERE k >= ", use(2), " ORDER BY k"}, Target::TextVector, 2,
     "x,b,", "", 0},
    {"BoundNullTextIsATextNotNull", {"SELECT count(*) FROM t WHERE v = ", use("NULL")}, Target::Number, 1,
     "0", "", 0},
    {"MissingValueFailsBeforeTheStatementRuns", {"INSERT INTO t VALUES(4, ?)"}, Target::None, -1, "",
     "Missing values to bind", 0},
    {"ValueLeftOverFailsBeforeTheStatementRuns", {"INSERT INTO t VALUES(4, '", use("d"), "')"},
     Target::None, -1, "", "Values left over", 0},
    {"ValueLeftOverInATransactionTextRollsItBack",
     {"BEGIN TRANSACTION; INSERT INTO t VALUES(4, 'd'); INSERT INTO t VALUES(5, '", use("e"),
      "'); COMMIT TRANSACTION;"},
     Target::None, -1, "", "Values left over", 0},
    {"MissingValueInTheSecondStatementKeepsTheFirst",
     {"INSERT INTO t VALUES(4, ", use("d"), "); INSERT INTO t VALUES(5, ?)"}, Target::None, -1, "",
     "Missing values to bind", 0, kInitialTable + ",4=d"},
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

// DbTest is already a test fixture, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class RVDBStatementTableTest : public DbTest, public ::testing::WithParamInterface<StatementCase> {};

TEST_P(RVDBStatementTableTest, RunsTheTextIntoTheTargets) {
    const StatementCase& c = GetParam();
    RVDBSession session = open();
    session << kSchema << now;

    RVDBStatement statement(session);
    for (const Piece& piece : c.pieces) {
        if (const auto* text = std::get_if<std::string>(&piece))
            statement << *text;
        else
            statement << std::get<RVDBBinding>(piece);
    }
    Targets targets;
    targets.attach(statement, c.target);

    // The marker must be tested before rows is cast to an unsigned type, where -1 would become a
    // huge count.
    if (c.rows < 0) {
        try {
            statement.execute();
            FAIL() << "the run did not throw";
        } catch (const RVException& e) {
            // Only a part is compared, because SQLite adds details such as the column to its
            // message. Codes 1 and 19 are SQLite's own, for a general error and a constraint
            // violation; the wrapper's own errors carry 0.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_EQ(e.getCode(), c.code);
        }
    } else {
        EXPECT_EQ(statement.execute(), static_cast<std::size_t>(c.rows));
        EXPECT_EQ(targets.render(c.target), c.read);
    }
    // Checked after success and failure alike, as a failed text may keep the effect of its earlier
    // statements.
    EXPECT_EQ(renderTable(session), c.table);

    // Whatever happened, the connection is not left inside a transaction: a write is seen at once
    // by another connection.
    session << "INSERT INTO t VALUES(100, 'z')" << now;
    // No case uses key 100, so the insert above cannot collide. If a transaction were still open,
    // that row would be invisible to this second connection.
    RVDBSession other = open();
    int seen = 0;
    other << "SELECT count(*) FROM t WHERE k = 100" << into(seen) << now;
    EXPECT_EQ(seen, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RVDBStatementTableTest, ::testing::ValuesIn(kStatementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values that would change the statement if they were pasted into its text.
class RVDBHostileValueTest : public DbTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RVDBHostileValueTest, ReadsBackUnchangedAndLeavesTheTable) {
    const std::string& value = GetParam();
    RVDBSession session = open();
    // The row 'ab' is a control. If the value "%_" were treated as a pattern it would match this
    // row as well, and the lookup below would return three keys.
    session << "CREATE TABLE t(k INTEGER PRIMARY KEY, v VARCHAR(255)); INSERT INTO t VALUES(3, 'ab')" << now;

    session << "INSERT INTO t VALUES(1, " << use(value) << ")" << now;
    // The few places that need a literal write it through escape.
    RVDBStatement literal(session);
    literal << "INSERT INTO t VALUES(2, '" << RVDBSQLiteConnector::escape(value) << "')" << now;

    std::vector<std::string> all;
    session << "SELECT v FROM t ORDER BY k" << into(all) << now;
    EXPECT_EQ(all, (std::vector<std::string>{value, value, "ab"}));

    std::vector<int> keys;
    // Leaving out now keeps the statement unexecuted, so that execute() can run it here and hand
    // back the row count.
    EXPECT_EQ((session << "SELECT k FROM t WHERE v = " << use(value) << " ORDER BY k" << into(keys)).execute(),
              2u);
    EXPECT_EQ(keys, (std::vector<int>{1, 2}));

    int tables = 0;
    session << "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 't'" << into(tables) << now;
    EXPECT_EQ(tables, 1);
}

// The last literal is split after \x9F because a hexadecimal escape takes in every hex digit that
// follows, and the "e" would become part of it.
INSTANTIATE_TEST_SUITE_P(Values, RVDBHostileValueTest,
                         ::testing::Values("it's", "'); DROP TABLE t; --", "%_", "", "''", "{0}",
                                           "a\\b\"c;", "Gr\xC3\xBC\xC3\x9F" "e/\xE3\x83\x95.txt"));

// What each kind of target reads from one column value: NULL leaves the target's default (set to
// something no value here gives), every other value is converted as the library converts it.
struct ColumnValueCase {
    const char* name;
    const char* literal;   // the column's value, as SQL text
    std::string expected;  // length:text|bool|uint|int|ulong|long|path
};

// Reads one SQL value into seven target types with a single row and renders the results in a fixed
// order. The literal is pasted into the text unescaped, so it must be valid SQL.
std::string readAsEveryTarget(RVDBSession& session, const std::string& literal) {
    std::string text;
    bool flag = false;
    unsigned int uint = 0;
    int sint = 0;
    unsigned long ulong = 0;
    long slong = 0;
    rv::fs::RVPath path;
    // Builds the extraction directly to give it an explicit default. The fallback is converted to
    // the target's own type and differs from the value the variable starts with, so a default that
    // was applied can be told from a target left untouched.
    const auto target = [](auto& value, auto fallback) {
        using T = std::decay_t<decltype(value)>;
        return RVSharedPtr<RVDBAbstractExtraction>(new RVDBExtraction<T>(value, T(fallback)));
    };
    RVDBStatement statement(session);
    // The inner query names the value v once, and the outer one repeats it in seven columns, one
    // for each target.
    statement << "SELECT v, v, v, v, v, v, v FROM (SELECT " << literal << " AS v)" << target(text, "default")
              << target(flag, true) << target(uint, 42u) << target(sint, 42) << target(ulong, 42ul)
              << target(slong, 42l) << target(path, rv::fs::RVPath("default"));
    EXPECT_EQ(statement.execute(), 1u);
    std::ostringstream shown;
    // The length comes first so that texts with zero bytes, or none at all, can be told apart.
    shown << text.size() << ":" << text << "|" << flag << "|" << uint << "|" << sint << "|" << ulong << "|" << slong
          << "|" << path.toString();
    return shown.str();
}

class RVDBColumnValueTest : public DbTest, public ::testing::WithParamInterface<ColumnValueCase> {};

TEST_P(RVDBColumnValueTest, EveryTargetReadsTheValueAsTheLibraryConvertsIt) {
    RVDBSession session = open();
    EXPECT_EQ(readAsEveryTarget(session, GetParam().literal), GetParam().expected);
}

// 32-bit targets keep the low 32 bits: 4294967299 is 2^32 + 3 and reads as 3, while the largest
// 64-bit value has all low bits set and reads as 4294967295 or -1. Reals lose their fraction, and
// 1e30 is first limited to the largest 64-bit value. Text counts as its leading number, or 0
// without one. The blob's expectation needs the explicit length 19, since its zero bytes would
// otherwise end the string early.
INSTANTIATE_TEST_SUITE_P(
    Values, RVDBColumnValueTest,
    ::testing::Values(
        ColumnValueCase{"Null", "NULL", "7:default|1|42|42|42|42|default"},
        ColumnValueCase{"Zero", "0", "1:0|0|0|0|0|0|0"},
        ColumnValueCase{"MinusOne", "-1", "2:-1|1|4294967295|-1|18446744073709551615|-1|-1"},
        ColumnValueCase{"Above32Bits", "4294967299", "10:4294967299|1|3|3|4294967299|4294967299|4294967299"},
        ColumnValueCase{"Largest", "9223372036854775807",
                        "19:9223372036854775807|1|4294967295|-1|9223372036854775807|9223372036854775807|"
                        "9223372036854775807"},
        ColumnValueCase{"Real", "2.75", "4:2.75|1|2|2|2|2|2.75"},
        ColumnValueCase{"HugeReal", "1e30",
                        "7:1.0e+30|1|4294967295|-1|9223372036854775807|9223372036854775807|1.0e+30"},
        ColumnValueCase{"EmptyText", "''", "0:|0|0|0|0|0|"},
        ColumnValueCase{"TextWithNumberFirst", "'12abc'", "5:12abc|1|12|12|12|12|12abc"},
        ColumnValueCase{"Text", "'yes'", "3:yes|0|0|0|0|0|yes"},
        ColumnValueCase{"EmptyBlob", "X''", "0:|0|0|0|0|0|"},
        ColumnValueCase{"BlobWithZeroByte", "X'410042'", std::string("3:A\0B|0|0|0|0|0|A\0B", 19)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbTest, BoundTextKeepsBytesAfterAZeroByte) {
    RVDBSession session = open();
    session << "CREATE TABLE t(v VARCHAR)" << now;
    // The length has to be given, as construction from a plain literal would stop at the zero byte
    // and test only "a".
    const std::string value("a\0b", 3);
    session << "INSERT INTO t VALUES(" << use(value) << ")" << now;
    std::string read;
    session << "SELECT v FROM t" << into(read) << now;
    EXPECT_EQ(read, value);
}

TEST_F(DbTest, BoundIntegersKeepTheirFullRange) {
    RVDBSession session = open();
    session << "CREATE TABLE t(k INTEGER, v INTEGER)" << now;
    // SQLite integers are signed with 64 bits, so this value can only survive as the same bit
    // pattern, which is -1, and be turned back on reading.
    const unsigned long big = 18446744073709551615ul;
    // Written as a subtraction because 9223372036854775808 does not fit into a long, so the
    // minimum cannot be written as a negated literal.
    const long negative = -9223372036854775807l - 1;
    session << "INSERT INTO t VALUES(1, " << use(big) << "); INSERT INTO t VALUES(2, " << use(negative) << ")"
            << now;
    unsigned long readBig = 0;
    long readNegative = 0;
    session << "SELECT v FROM t WHERE k = " << use(1) << into(readBig) << now;
    session << "SELECT v FROM t WHERE k = " << use(2) << into(readNegative) << now;
    EXPECT_EQ(readBig, big);
    EXPECT_EQ(readNegative, negative);
}

TEST_F(DbTest, PathsAreStoredAsTheirTextsAndReadBackIntoPaths) {
    RVDBSession session = open();
    session << "CREATE TABLE t(k INTEGER, p VARCHAR)" << now;
    const rv::fs::RVPath directory("/sync/it's a folder/");
    const rv::fs::RVPath file("docs/'); DROP TABLE t; --.txt");
    session << "INSERT INTO t VALUES(1, " << use(directory) << "); INSERT INTO t VALUES(2, " << use(file)
            << "); INSERT INTO t VALUES(3, NULL)" << now;

    // Reading into a plain string shows the stored form: the trailing slash is kept and the quote
    // is not doubled.
    std::string stored;
    session << "SELECT p FROM t WHERE k = 1" << into(stored) << now;
    EXPECT_EQ(stored, "/sync/it's a folder/");

    std::vector<rv::fs::RVPath> paths;
    session << "SELECT p FROM t ORDER BY k" << into(paths) << now;
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], directory);
    EXPECT_TRUE(paths[0].isDirectoryPath());
    EXPECT_EQ(paths[1], file);
    EXPECT_EQ(paths[1].getFileName(), "'); DROP TABLE t; --.txt");
    // The third row is NULL, which gives an empty path and still takes its place in the vector.
    EXPECT_TRUE(paths[2].isEmpty());

    // The starting value would remain if the lookup matched no row, so a bound path that compares
    // unequal to its stored text is noticed.
    rv::fs::RVPath single("/before");
    session << "SELECT p FROM t WHERE p = " << use(file) << into(single) << now;
    EXPECT_EQ(single.toString(), file.toString());
}

TEST_F(DbTest, FinishedTextRunsAgainFromItsFirstStatementWithTheSameValues) {
    RVDBSession session = open();
    session << "CREATE TABLE t(v INTEGER)" << now;
    RVDBStatement statement(session);
    // Both values stay with the statement after a run. The second execute() starts at the first
    // insert again and reuses them, giving 1, 2, 1, 2 in rowid order.
    statement << "INSERT INTO t VALUES(" << use(1) << "); INSERT INTO t VALUES(" << use(2) << ")";
    statement.execute();
    statement.execute();
    std::vector<int> values;
    session << "SELECT v FROM t ORDER BY rowid" << into(values) << now;
    EXPECT_EQ(values, (std::vector<int>{1, 2, 1, 2}));
}

// --- a handle kept and run again ---

// The statements the library holds for the session's connection.
std::vector<sqlite3_stmt*> compiledStatements(RVDBSession& session) {
    // The static cast is valid only for a session opened through the SQLite connector. The
    // collected pointers stay owned by their statements: they must not be finalized here, nor used
    // once the statement is gone.
    sqlite3* connection = static_cast<RVDBSessionProviderSQLite*>(session.provider())->handle();
    std::vector<sqlite3_stmt*> statements;
    for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s != nullptr; s = sqlite3_next_stmt(connection, s))
        statements.push_back(s);
    return statements;
}

TEST_F(DbTest, KeptLookupRunsAgainWithItsNewValueAndIsCompiledOnce) {
    RVDBSession session = open();
    session << kSchema << now;
    std::string found;
    RVDBStatement lookup(session);
    lookup << "SELECT v FROM t WHERE k = " << use(1) << into(found);
    EXPECT_EQ(lookup.execute(), 1u);
    EXPECT_EQ(found, "a");
    // The lookup is alive and the setup statements are finished, so exactly one compiled statement
    // may remain. Its pointer is kept to compare after the later runs.
    const std::vector<sqlite3_stmt*> compiled = compiledStatements(session);
    ASSERT_EQ(compiled.size(), 1u);

    // Values are numbered from zero in the order they were added. Only the value changes; the text
    // and the target stay attached.
    lookup.rebind(0, use(2));
    EXPECT_EQ(lookup.execute(), 1u);
    EXPECT_EQ(found, "b");
    lookup.rebind(0, use(9));
    EXPECT_EQ(lookup.execute(), 0u);
    EXPECT_EQ(found, "b") << "no row leaves the target alone";
    EXPECT_EQ(compiledStatements(session), compiled);
    // The final 0 reads the counter without resetting it. The three runs are those for keys 1, 2
    // and 9.
    EXPECT_EQ(sqlite3_stmt_status(compiled[0], SQLITE_STMTSTATUS_RUN, 0), 3) << "one compiled statement ran thrice";
    EXPECT_THROW(lookup.rebind(1, use(1)), RVException) << "the text has one value";
}

TEST_F(DbTest, KeptQueryHoldsNoLockBetweenRuns) {
    RVDBSession session = open();
    session << kSchema << now;
    RVDBStatement exists(session);
    exists << "SELECT v FROM t";  // without targets it stops at the first row
    // Stopping early leaves the query unfinished inside SQLite, and it would keep its read lock if
    // the run did not reset it.
    EXPECT_EQ(exists.execute(), 1u);

    sqlite3* other = nullptr;
    // A plain library connection is used because the wrapper would wait and retry, which could
    // hide a lock held for a while.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // No busy wait: a lock still held fails at once.
    const int written = sqlite3_exec(other, "INSERT INTO t VALUES(4, 'd')", nullptr, nullptr, nullptr);
    // This check must not abort the test, so that the connection is closed below. The message is
    // read before the close, while the handle is still valid.
    EXPECT_EQ(written, SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
    EXPECT_EQ(renderTable(session), kInitialTable + ",4=d");
    EXPECT_EQ(exists.execute(), 1u);
}

TEST_F(DbTest, KeptLookupFollowsASchemaChangedByAnotherConnection) {
    RVDBSession session = open();
    session << kSchema << now;
    std::string found;
    RVDBStatement lookup(session);
    lookup << "SELECT v FROM t WHERE k = " << use(1) << into(found);
    EXPECT_EQ(lookup.execute(), 1u);
    {
        RVDBSession other = open();
        // The new table moves v from the second column to the third and puts another value first,
        // so a lookup that kept its old column positions would not read 'new'.
        other << "DROP TABLE t; CREATE TABLE t(extra INTEGER, k INTEGER, v VARCHAR); INSERT INTO t VALUES(0, 1, 'new')"
              << now;
    }
    EXPECT_EQ(lookup.execute(), 1u);
    EXPECT_EQ(found, "new");
}

TEST_F(DbTest, StatementThatFailedHalfWayIsNotRunAgain) {
    RVDBSession session = open();
    RVDBStatement statement(session);
    statement << "SELECT no_such_column";
    EXPECT_THROW(statement.execute(), RVException);
    RVDBStatement second(session);
    // The CREATE succeeds and the INSERT fails, which leaves the text stopped between its
    // statements. Another execute() must be refused, rather than start over or carry on from the
    // middle.
    second << "CREATE TABLE t(v INTEGER); INSERT INTO no_such_table VALUES(1)";
    EXPECT_THROW(second.execute(), RVException);
    try {
        second.execute();
        FAIL() << "ran again";
    } catch (const RVException& e) {
        EXPECT_EQ(std::string(e.what()), "Statement still executing.");
    }
}

struct ColumnTypeCase {
    const char* name;
    std::string declared;
    std::string select;
    RVDBColumnMetadata::RVColumnDataType type;
};

void PrintTo(const ColumnTypeCase& c, std::ostream* os) { *os << c.name; }

class RVDBColumnTypeTest : public DbTest, public ::testing::WithParamInterface<ColumnTypeCase> {};

TEST_P(RVDBColumnTypeTest, DeclaredTypeIsCutAndLookedUp) {
    RVDBSession session = open();
    RVDBStatement create(session);
    create << "CREATE TABLE c(x " << GetParam().declared << ")" << now;
    RVDBStatement query(session);
    query << GetParam().select;
    // The table is empty, so no row is read; the column description has to be available from the
    // compiled query alone.
    query.execute();
    const auto* sqlite = dynamic_cast<RVDBStatementSQLite*>(query.impl());
    // Stops the test here if the cast failed, since the following lines dereference the pointer.
    // The size check likewise guards the access to the first column.
    ASSERT_NE(sqlite, nullptr);
    ASSERT_EQ(sqlite->columns().size(), 1u);
    EXPECT_EQ(sqlite->columns()[0].type(), GetParam().type);
}

// Length and constraints do not affect the result: "INTEGER NOT NULL" gives the same type as
// INTEGER. An expression such as x + 1 has no declared type in SQLite, so it falls back to string
// even though x is an integer, as does a type name the lookup does not know.
INSTANTIATE_TEST_SUITE_P(
    Types, RVDBColumnTypeTest,
    ::testing::Values(
        ColumnTypeCase{"Varchar", "varchar(64)", "SELECT x FROM c", RVDBColumnMetadata::FDT_STRING},
        ColumnTypeCase{"IntegerNotNull", "INTEGER NOT NULL", "SELECT x FROM c", RVDBColumnMetadata::FDT_INT32},
        ColumnTypeCase{"DatetimeWithDefault", "DATETIME DEFAULT CURRENT_TIMESTAMP", "SELECT x FROM c",
                       RVDBColumnMetadata::FDT_TIMESTAMP},
        ColumnTypeCase{"Computed", "INTEGER", "SELECT x + 1 FROM c", RVDBColumnMetadata::FDT_STRING},
        ColumnTypeCase{"DoublePrecision", "DOUBLE PRECISION", "SELECT x FROM c", RVDBColumnMetadata::FDT_FLOAT},
        ColumnTypeCase{"UnknownReadsAsText", "unsigned big int", "SELECT x FROM c",
                       RVDBColumnMetadata::FDT_STRING}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rv::db::test
