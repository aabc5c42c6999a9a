// Typed extraction of result rows into the caller's variables. A statement hands every row to its
// targets in the order they were streamed in; each target reads its columns, left to right, through
// the extractor of the statement compiled last. Targets write into variables the caller owns, so they
// must not outlive them; they are shared with the statement through RVSharedPtr (atomic counts).
// A NULL column gives the target's default value. An empty extractor throws RVNullPointerException.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/fs/RVPath.h"

namespace rv::db {

// Reads one column of the current row; each reader returns false for NULL and leaves the value alone.
class RVDBAbstractExtractor {
public:
    virtual ~RVDBAbstractExtractor() = default;

    [[nodiscard]] virtual bool extract(std::size_t pos, std::string& value) = 0;
    [[nodiscard]] virtual bool extract(std::size_t pos, bool& value) = 0;
    [[nodiscard]] virtual bool extract(std::size_t pos, unsigned int& value) = 0;
    [[nodiscard]] virtual bool extract(std::size_t pos, int& value) = 0;
    [[nodiscard]] virtual bool extract(std::size_t pos, unsigned long& value) = 0;
    [[nodiscard]] virtual bool extract(std::size_t pos, long& value) = 0;
    [[nodiscard]] virtual bool extract(std::size_t pos, rv::fs::RVPath& value) = 0;
    // The column's text where the library holds it, for a reader that keeps only part of it or
    // parses it: valid until the statement steps again or the column is read as another type.
    [[nodiscard]] virtual bool extract(std::size_t pos, std::string_view& value) = 0;
    virtual bool isNull(std::size_t pos, std::size_t row) = 0;
    virtual void reset() {}
};

// How a value type reads itself from the columns starting at `pos`. Record types specialise it and
// declare how many columns they take.
template <class T>
struct RVDBTypeMetadata {
    static constexpr std::size_t kColumns = 1;

    static void extract(std::size_t pos, T& target, const T& defaultValue,
                        const RVSharedPtr<RVDBAbstractExtractor>& extractor) {
        if (!extractor)
            throw RVNullPointerException(0);
        if (!extractor->extract(pos, target))
            target = defaultValue;
    }
};

// A result target: receives rows from a statement.
class RVDBAbstractExtraction {
public:
    virtual ~RVDBAbstractExtraction() = default;

    virtual std::size_t numOfColumnsHandled() const = 0;
    virtual std::size_t numOfRowsHandled() const = 0;
    virtual std::size_t numOfRowsAllowed() const = 0;
    // Reads the current row from column `pos` on; returns the number of rows taken.
    virtual std::size_t extract(std::size_t pos) = 0;
    virtual void reset() {}

    void setExtractor(const RVSharedPtr<RVDBAbstractExtractor>& reader) { extractor = reader; }
    const RVSharedPtr<RVDBAbstractExtractor>& getExtractor() const { return extractor; }

protected:
    RVSharedPtr<RVDBAbstractExtractor> extractor;
};

// A single value: every row overwrites it, so after several rows it holds the last one.
template <class T>
class RVDBExtraction : public RVDBAbstractExtraction {
public:
    explicit RVDBExtraction(T& target, T defaultValue = T())
        : target(&target), defaultValue(std::move(defaultValue)) {}

    std::size_t numOfColumnsHandled() const override { return RVDBTypeMetadata<T>::kColumns; }
    std::size_t numOfRowsHandled() const override { return rowHandled ? 1 : 0; }
    std::size_t numOfRowsAllowed() const override { return 1; }
    std::size_t extract(std::size_t pos) override {
        rowHandled = true;
        RVDBTypeMetadata<T>::extract(pos, *target, defaultValue, extractor);
        return 1;
    }
    void reset() override { rowHandled = false; }

    // Points the extraction at another variable for the runs that follow, so that a statement kept
    // for repeated lookups reads each result into its caller's variable.
    void setTarget(T& newTarget) { target = &newTarget; }

private:
    T* target;
    T defaultValue;
    bool rowHandled = false;
};

// A vector: rows are appended; elements it already held stay.
template <class T, class A>
class RVDBExtraction<std::vector<T, A>> : public RVDBAbstractExtraction {
public:
    explicit RVDBExtraction(std::vector<T, A>& target, T defaultValue = T())
        : target(&target), defaultValue(std::move(defaultValue)) {}

    std::size_t numOfColumnsHandled() const override { return RVDBTypeMetadata<T>::kColumns; }
    std::size_t numOfRowsHandled() const override { return target->size(); }
    std::size_t numOfRowsAllowed() const override { return std::numeric_limits<int>::max(); }
    std::size_t extract(std::size_t pos) override {
        target->push_back(defaultValue);
        RVDBTypeMetadata<T>::extract(pos, target->back(), defaultValue, extractor);
        return 1;
    }

private:
    std::vector<T, A>* target;
    T defaultValue;
};

// Key and value from two adjacent columns; the first row of a key wins.
template <>
class RVDBExtraction<std::map<std::string, std::string>> : public RVDBAbstractExtraction {
public:
    explicit RVDBExtraction(std::map<std::string, std::string>& target) : target(&target) {}

    std::size_t numOfColumnsHandled() const override { return 2; }
    std::size_t numOfRowsHandled() const override { return target->size(); }
    std::size_t numOfRowsAllowed() const override { return std::numeric_limits<int>::max(); }
    std::size_t extract(std::size_t pos) override {
        const std::string none;
        std::string key;
        std::string value;
        RVDBTypeMetadata<std::string>::extract(pos, key, none, extractor);
        RVDBTypeMetadata<std::string>::extract(pos + 1, value, none, extractor);
        target->emplace(std::move(key), std::move(value));
        return 1;
    }

private:
    std::map<std::string, std::string>* target;
};

}  // namespace rv::db
