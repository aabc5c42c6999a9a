/*
 * Runs a streamed SQL text as a small state machine and forwards the handle's calls to it.
 * execute() takes the statements of the text in turn: compile, bind, then fetch rows, with the
 * database's own part in virtual calls. The state starts at kInitial, alternates between kCompiled
 * and kBound, and ends at kDone, from which the next run passes through kReset.
 */
#include "corelib/db/RVDBStatement.h"

#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/db/RVDBSession.h"

namespace rv::db {

RVIDBStatement::RVIDBStatement(RVIDBSessionProvider& provider) : provider(provider) {}

RVIDBStatement::~RVIDBStatement() = default;

std::size_t RVIDBStatement::execute() {
    // An exception leaves run() before kDone is set. A failure after compiling therefore leaves
    // kCompiled or kBound, and a rerun that fails to compile leaves kReset, so the next call is
    // refused here.
    if (currentState == kCompiled || currentState == kBound || currentState == kReset)
        throw RVException("Statement still executing.", 0);
    if (currentState == kDone)
        reset();
    if (!provider.isConnected()) {
        // kDone is not an unfinished state, so the same handle can run once the provider is
        // connected again.
        currentState = kDone;
        throw RVException(provider.connectionString(), 0);
    }
    const std::size_t total = run();
    currentState = kDone;
    return total;
}

std::size_t RVIDBStatement::run() {
    std::size_t total = 0;
    // Row counts add up over the text: two queries that give 3 and 2 rows return 5.
    do {
        compile();
        total += executeWithoutLimit();
    } while (canCompile());
    return total;
}

std::size_t RVIDBStatement::executeWithoutLimit() {
    std::size_t rows = 0;
    do {
        bind();
        while (hasNext())
            rows += next();
    } while (canBind());
    return rows;
}

void RVIDBStatement::compile() {
    // kBound is where the previous statement of the same text ended; kDone is not accepted, which
    // is why execute() resets first.
    if (currentState != kInitial && currentState != kBound && currentState != kReset)
        return;
    compileInternal();
    currentState = kCompiled;
    // A compile may bring a new extractor, so the targets are pointed at it before a row is read.
    fixupExtraction();
}

void RVIDBStatement::bind() {
    if (currentState != kCompiled)
        return;
    bindInternal();
    currentState = kBound;
}

void RVIDBStatement::reset() {
    resetInternal();
    currentState = kReset;
}

void RVIDBStatement::fixupExtraction() {
    const RVSharedPtr<RVDBAbstractExtractor> reader = extractor();
    for (const auto& target : targets) {
        if (!target)
            throw RVNullPointerException(0);
        target->setExtractor(reader);
    }
}

void RVIDBStatement::addExtract(const RVSharedPtr<RVDBAbstractExtraction>& target) {
    if (!target)
        throw RVNullPointerException(0);
    targets.push_back(target);
}

void RVIDBStatement::addBinding(RVDBBinding value) {
    values.push_back(std::move(value));
    // Text and values grow together, so the n-th placeholder written here belongs to the n-th
    // value.
    sql << '?';
}

void RVIDBStatement::replaceBinding(std::size_t index, RVDBBinding value) {
    if (index >= values.size())
        throw RVException(RVString::format("No value {0} to replace: the text has {1}", index, values.size()), 0);
    values[index] = std::move(value);
}

RVDBStatement::RVDBStatement(RVDBSession& session) { reset(session); }

RVDBStatement::RVDBStatement(RVAutoPtr<RVIDBStatement> impl) : statement(std::move(impl)) {}

RVDBStatement::RVDBStatement(const RVDBStatement& other) : statement(other.statement) {}

RVDBStatement::RVDBStatement(RVDBStatement&& other) noexcept : statement(std::move(other.statement)) {}

RVDBStatement::~RVDBStatement() = default;

void RVDBStatement::swap(RVDBStatement& other) noexcept { statement.swap(other.statement); }

RVDBStatement& RVDBStatement::reset(RVDBSession& session) {
    RVIDBSessionProvider* provider = session.provider();
    if (provider == nullptr)
        throw RVNullPointerException(0);
    statement = RVAutoPtr<RVIDBStatement>(provider->createStatement());
    return *this;
}

RVDBStatement& RVDBStatement::operator<<(const RVDBBinding& value) {
    implementation().addBinding(value);
    return *this;
}

RVDBStatement& RVDBStatement::rebind(std::size_t index, RVDBBinding value) {
    implementation().replaceBinding(index, std::move(value));
    return *this;
}

RVDBStatement& RVDBStatement::operator<<(void (*manipulator)(RVDBStatement&)) {
    manipulator(*this);
    return *this;
}

std::size_t RVDBStatement::execute(bool /*reset*/) {
    // Copies lock their own mutexes, so this keeps apart only calls through the same handle.
    std::lock_guard<std::mutex> lock(mutex);
    return implementation().execute();
}

RVIDBStatement& RVDBStatement::implementation() const {
    if (!statement)
        throw RVNullPointerException(0);
    return *statement;
}

void now(RVDBStatement& statement) { static_cast<void>(statement.execute(true)); }

}  // namespace rv::db
