// A statement is built by streaming into a session: fixed SQL text, values marked with use(), result
// targets, and last the manipulator `now`, which executes it:
//     session << "INSERT INTO t(name) VALUES(" << use(name) << ")" << now;
// use() writes a placeholder into the text and binds the value when the statement runs; values from
// outside (file names, server paths, user names) must travel this way, never inside the text. In a
// text of several statements each one takes the next values in order, as many as it has
// placeholders; values left over or missing throw before the statement that shows it is stepped.
// A statement refers to its session's provider without counting it, so it must not outlive the
// session; a handle and its copies belong to one thread. Failures throw RVException.
//
// A handle may be kept and executed again: a finished text runs again from its first statement,
// with the values given by rebind() since, and a text of one statement is not compiled again (a
// lookup made for every file of a tree pays the library's parsing and planning once). Between runs
// it holds no lock on the database. A run that failed leaves the handle unable to run again: drop
// it (its statement goes with it) and build a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/db/RVDBExtraction.h"
#include "corelib/fs/RVPath.h"

namespace rv::db {

class RVDBSession;
class RVIDBSessionProvider;

// One value for one placeholder: an integer or a text.
class RVDBBinding {
public:
    explicit RVDBBinding(std::string text) : value(std::move(text)) {}
    explicit RVDBBinding(int64_t number) : value(number) {}

    bool isText() const noexcept { return std::holds_alternative<std::string>(value); }
    const std::string& text() const { return std::get<std::string>(value); }
    int64_t number() const { return std::get<int64_t>(value); }

private:
    std::variant<int64_t, std::string> value;
};

inline RVDBBinding use(std::string text) { return RVDBBinding(std::move(text)); }
inline RVDBBinding use(const char* text) {
    if (text == nullptr)
        throw RVNullPointerException(0);
    return RVDBBinding(std::string(text));
}
// Paths are stored as their texts.
inline RVDBBinding use(const rv::fs::RVPath& path) { return RVDBBinding(path.toString()); }
// Unsigned 64-bit values above the signed range are stored as their two's-complement pattern and
// read back unchanged by an unsigned target.
template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
RVDBBinding use(T number) {
    return RVDBBinding(static_cast<int64_t>(number));
}

// The implementation behind a statement handle; one per database kind.
class RVIDBStatement : public RVRef {
public:
    enum State : int { kInitial = 0, kCompiled = 1, kBound = 2, kDone = 4, kReset = 5 };

    explicit RVIDBStatement(RVIDBSessionProvider& provider);
    ~RVIDBStatement() override;

    virtual RVSharedPtr<RVDBAbstractExtractor> extractor() = 0;
    virtual bool canCompile() const = 0;
    virtual void compileInternal() = 0;
    virtual bool hasNext() = 0;
    virtual std::size_t next() = 0;
    virtual bool canBind() const = 0;
    virtual void bindInternal() = 0;

    // Runs the whole text; returns the number of rows handed to the targets.
    std::size_t execute();
    std::size_t executeWithoutLimit();
    void compile();
    void bind();
    void reset();
    void fixupExtraction();

    const std::vector<RVSharedPtr<RVDBAbstractExtraction>>& extractions() const { return targets; }
    void addExtract(const RVSharedPtr<RVDBAbstractExtraction>& target);
    void addBinding(RVDBBinding value);
    // The value of the index-th use() of the text, counted from 0, for the runs that follow; throws
    // RVException when there is no such value.
    void replaceBinding(std::size_t index, RVDBBinding value);

    std::ostream& sqlStream() { return sql; }
    std::string sqlText() const { return sql.str(); }
    int state() const noexcept { return currentState; }

protected:
    // Runs every statement of the text; a database kind may wrap it to clean up after a failure.
    virtual std::size_t run();
    // Makes the next run start again at the first statement of the text and the first value.
    virtual void resetInternal() {}

    const std::vector<RVDBBinding>& bindings() const { return values; }
    RVIDBSessionProvider& provider;

private:
    std::ostringstream sql;
    std::vector<RVSharedPtr<RVDBAbstractExtraction>> targets;
    std::vector<RVDBBinding> values;
    int currentState = kInitial;
};

// The handle a caller holds. Copies share the implementation; each has its own mutex.
class RVDBStatement {
public:
    explicit RVDBStatement(RVDBSession& session);
    explicit RVDBStatement(RVAutoPtr<RVIDBStatement> impl);
    RVDBStatement(const RVDBStatement& other);
    RVDBStatement(RVDBStatement&& other) noexcept;
    RVDBStatement& operator=(const RVDBStatement&) = delete;
    ~RVDBStatement();

    void swap(RVDBStatement& other) noexcept;
    RVDBStatement& reset(RVDBSession& session);

    // Fixed program text and numbers; outside values go through use().
    template <class T>
    RVDBStatement& operator<<(const T& value) {
        implementation().sqlStream() << value;
        return *this;
    }
    RVDBStatement& operator<<(const RVDBBinding& value);
    template <class E>
    RVDBStatement& operator<<(const RVSharedPtr<E>& target) {
        implementation().addExtract(RVSharedPtr<RVDBAbstractExtraction>(target));
        return *this;
    }
    RVDBStatement& operator<<(void (*manipulator)(RVDBStatement&));
    // Gives the index-th use() of the text, counted from 0, a new value for the runs that follow.
    RVDBStatement& rebind(std::size_t index, RVDBBinding value);

    // Runs the statement; returns the number of rows handed to the targets. The flag is not used.
    std::size_t execute(bool reset = true);

    RVIDBStatement* impl() const noexcept { return statement.get(); }

private:
    RVIDBStatement& implementation() const;

    std::mutex mutex;  // held by execute
    RVAutoPtr<RVIDBStatement> statement;
};

// Executes the statement it is streamed into.
void now(RVDBStatement& statement);

}  // namespace rv::db
