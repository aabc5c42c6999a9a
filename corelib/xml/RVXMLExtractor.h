// The store of one record's texts while its element is parsed: relative element path -> trimmed
// text, the first text for a path kept. The typed extracts report false for a missing path and leave
// their out value alone; a text that is not a number reads as 0. A negative or out-of-range number
// read into an unsigned field throws RVSyntaxException (code 0) rather than wrap to a huge value; a
// malformed URI throws RVSyntaxException (code 0) too. Their messages quote only an excerpt of the
// text. One thread at a time.
#pragma once

#include <map>
#include <string>

#include "corelib/RVURI.h"
#include "corelib/xml/RVXMLNode.h"

namespace rv::xml {

class RVXMLAbstractExtractor {
public:
    virtual ~RVXMLAbstractExtractor() = default;
    virtual bool extract(const std::string& path, std::string& out) = 0;
    virtual bool extract(const std::string& path, bool& out) = 0;
    virtual bool extract(const std::string& path, int& out) = 0;
    virtual bool extract(const std::string& path, unsigned long& out) = 0;
    virtual bool extract(const std::string& path, RVURI& out) = 0;
    virtual bool extract(const std::string& path, RVXMLNode& out) = 0;
    virtual bool exists(const std::string& path, bool& out) = 0;
    virtual bool addValue(const std::string& path, const std::string& value) = 0;
    virtual void reset() = 0;
};

class RVXMLExtractor : public RVXMLAbstractExtractor {
public:
    bool extract(const std::string& path, std::string& out) override;
    bool extract(const std::string& path, bool& out) override;
    bool extract(const std::string& path, int& out) override;
    bool extract(const std::string& path, unsigned long& out) override;
    bool extract(const std::string& path, RVURI& out) override;
    // Builds the children of `out` from the paths below `path`.
    bool extract(const std::string& path, RVXMLNode& out) override;
    bool exists(const std::string& path, bool& out) override;
    bool addValue(const std::string& path, const std::string& value) override;
    void reset() override;

private:
    const std::string* find(const std::string& path) const;

    std::map<std::string, std::string> values;
};

}  // namespace rv::xml
