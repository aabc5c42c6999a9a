#include "corelib/xml/RVXmlSAX.h"

#include <cctype>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVString.h"

namespace rv::xml {

namespace {

bool isSpace(unsigned char c) { return std::isspace(c) != 0; }

size_t commonPrefixLength(const std::string& a, const std::string& b) {
    size_t length = 0;
    while (length < a.size() && length < b.size() && a[length] == b[length])
        ++length;
    return length;
}

}  // namespace

RVXmlSAX::RVXmlSAX() : handler(new RVXMLHandler) {}

int RVXmlSAX::start(const char* nspace, const char* name, const char** attributes) {
    if (parentLength.size() >= kMaxDepth)
        throw RVSyntaxException(RVString::format("XML nested deeper than {0} elements", kMaxDepth), 0);
    handler->elementStarted(nspace, name, attributes, parentLength.size() + 1);
    parentLength.push_back(openPath.size());
    openPath += '/';
    openPath += name;
    auto& extractions = handler->extractions;
    const auto registered = extractions.find(openPath);
    if (registered != extractions.end()) {
        registered->second->extractor->reset();  // each record starts from an empty store
        current = registered->second;
        currentPath = openPath;
        currentKeyBytes = 0;
    }
    // The text so far is kept: text before a child element belongs to the child's value.
    return 1;
}

int RVXmlSAX::cdata(const char* data, size_t length) {
    // Only a path extraction ever reads the text kept here; a handler that reads its own way through
    // textRead keeps what it wants under limits of its own.
    if (handler->extractions.empty()) {
        handler->textRead(data, length);
        return 0;
    }
    // Every kept text is trimmed: white space before its first other byte (the layout between
    // elements above all) is never kept, so it counts against no limit.
    size_t skipped = 0;
    if (text.empty())
        while (skipped < length && isSpace(static_cast<unsigned char>(data[skipped])))
            ++skipped;
    if (length - skipped > kMaxTextBytes - text.size())
        throw RVSyntaxException(RVString::format("XML text in {0} longer than {1} bytes", RVString::excerpt(openPath),
                                                 kMaxTextBytes),
                                0);
    handler->textRead(data, length);
    text.append(data + skipped, length - skipped);
    return 0;
}

int RVXmlSAX::end(const char* nspace, const char* name) {
    if (parentLength.empty())
        return 0;
    handler->elementEnded(nspace, name, parentLength.size());
    if (!current.isNull()) {
        auto& extractions = handler->extractions;
        const auto registered = extractions.find(openPath);
        std::string content = std::move(text);
        RVString::trim(content, isSpace);
        const size_t keyStart = commonPrefixLength(openPath, currentPath);
        currentKeyBytes += openPath.size() - keyStart;
        if (currentKeyBytes > kMaxRecordKeyBytes)
            throw RVSyntaxException(
                RVString::format("XML record {0} holds more than {1} bytes of element paths", currentPath,
                                 kMaxRecordKeyBytes),
                0);
        const std::string key = openPath.substr(keyStart);
        current->extractor->addValue(key, content);
        if (registered != extractions.end()) {
            current->extractor->addValue(openPath, content);
            registered->second->extract("");
            current = RVSharedPtr<RVXMLAbstractExtraction>();
            currentPath.clear();
        }
    }
    openPath.resize(parentLength.back());
    parentLength.pop_back();
    text.clear();
    return 0;
}

void RVXmlSAX::keepException(std::exception_ptr exception) noexcept {
    if (!kept)
        kept = std::move(exception);
}

void RVXmlSAX::rethrowParseException() {
    if (kept)
        std::rethrow_exception(std::exchange(kept, nullptr));
}

}  // namespace rv::xml
