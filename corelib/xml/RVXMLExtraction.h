// An extraction builds one record, or appends one more record to a vector, from the texts that the
// SAX handler collected for a registered element. The caller owns the target and keeps it alive
// for the whole parse; the extraction only points at it. A null target or an empty extractor throws
// RVNullPointerException (code 0). One thread at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "corelib/RVSharedPtr.h"
#include "corelib/xml/RVXMLExtractor.h"
#include "corelib/xml/RVXMLTypeMetadata.h"

namespace rv::xml {

class RVXMLAbstractExtraction {
public:
    RVXMLAbstractExtraction() : extractor(new RVXMLExtractor) {}
    virtual ~RVXMLAbstractExtraction() = default;
    virtual bool extract(const std::string& path) = 0;

    RVSharedPtr<RVXMLAbstractExtractor> extractor;
};

template <class T>
class RVXMLExtraction : public RVXMLAbstractExtraction {
public:
    explicit RVXMLExtraction(T* target, T defaults = T()) : target(target), defaults(std::move(defaults)) {}

    bool extract(const std::string& path) override {
        if (target == nullptr)
            throw RVNullPointerException("RVXMLExtraction without a target", 0);
        return RVXMLTypeMetadata<T>::extract(path, *target, defaults, extractor);
    }

    T* target;
    T defaults;
};

// One record per occurrence of the registered element, appended in document order.
template <class T>
class RVXMLExtraction<std::vector<T>> : public RVXMLAbstractExtraction {
public:
    explicit RVXMLExtraction(std::vector<T>* target, T defaults = T()) : target(target), defaults(std::move(defaults)) {}

    bool extract(const std::string& path) override {
        if (target == nullptr)
            throw RVNullPointerException("RVXMLExtraction without a target", 0);
        // Built aside and appended whole, so a record whose reading throws never joins the vector.
        T record(defaults);
        const bool extracted = RVXMLTypeMetadata<T>::extract(path, record, defaults, extractor);
        target->push_back(std::move(record));
        return extracted;
    }

    std::vector<T>* target;
    T defaults;
};

}  // namespace rv::xml
