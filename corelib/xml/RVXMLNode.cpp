/*
 * Recurses over the node passed in, not this object; a leaf yields just its empty tag pair.
 */
#include "corelib/xml/RVXMLNode.h"

namespace rv::xml {

void RVXMLNode::toString(const RVSharedPtr<RVXMLNode>& node, std::stringstream& out) const {
    for (const auto& [name, child] : node->children) {
        out << '<' << name << '>';
        toString(child, out);
        out << "</" << name << '>';
    }
}

}  // namespace rv::xml
