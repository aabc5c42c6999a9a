// A small element tree read out of an extraction (a resource's type below its resourcetype element):
// children by element name, each with its trimmed text. Plain value, one thread at a time.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "corelib/RVSharedPtr.h"

namespace rv::xml {

class RVXMLNode {
public:
    // Writes "<name>...</name>" for each child of `node` in name order, its own children inside;
    // values are left out. An empty `node` throws RVNullPointerException (code 0).
    void toString(const RVSharedPtr<RVXMLNode>& node, std::stringstream& out) const;

    std::map<std::string, RVSharedPtr<RVXMLNode>> children;
    std::string value;
};

}  // namespace rv::xml
