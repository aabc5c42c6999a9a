// A message of the notification connection as the server sends it, split into notify elements.
// Invariants: no crash and no exception; a message that is not well-formed gives nothing; otherwise
// one notification per notify element of service "GW", in document order, each carrying exactly the
// values of the attributes it names (absent ones empty), whether the XML reader gets the message in
// one piece or in two; written back as notify elements, the notifications split into themselves.
// The log line of the message holds only names that follow a "<" in it, within the logged bound, and
// its size: nothing of its text (a reply may quote a login).
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "webdav/KXNotificationClient.h"
#include "webdav/KXWebsocketClient.h"

namespace {

using brindle::fuzz::printable;
using Notification = KXNotificationClient::KXNotification;
using Attributes = std::map<std::string, std::string>;

void onStart(void* userData, const char* name, const char** attributes) {
    if (std::strcmp(name, "notify") != 0)
        return;
    Attributes found;
    for (const char** attribute = attributes; attribute[0]; attribute += 2)
        found[attribute[0]] = attribute[1];
    static_cast<std::vector<Attributes>*>(userData)->push_back(std::move(found));
}

// Every notify element's attributes, the text fed in two parts cut at `cut`; false when the text is
// not well-formed.
bool notifyElements(const std::string& text, size_t cut, std::vector<Attributes>& elements) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    FUZZ_CHECK(parser != nullptr, std::string("no XML parser"));
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, &onStart);
    const bool parsed =
        XML_Parse(parser, text.data(), static_cast<int>(cut), XML_FALSE) == XML_STATUS_OK &&
        XML_Parse(parser, text.data() + cut, static_cast<int>(text.size() - cut), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

std::string value(const Attributes& attributes, const char* name) {
    const auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

std::string describe(const Notification& n) {
    return "service " + printable(n.service) + " email " + printable(n.email) + " action " + printable(n.action) +
           " type " + printable(n.type) + " item " + printable(n.item) + " folder " + printable(n.folder) +
           " folder-type " + printable(n.folderType);
}

bool same(const Notification& a, const Notification& b) {
    return a.service == b.service && a.email == b.email && a.action == b.action && a.type == b.type &&
           a.item == b.item && a.folder == b.folder && a.folderType == b.folderType;
}

std::string attributeText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        // Kept as written: a literal tab or line end in an attribute reads back as a space.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string written(const std::vector<Notification>& notifications) {
    std::string text = "<iq xmlns=\"http://kestrix.com/api/\">";
    for (const Notification& n : notifications)
        text += "<notify service=\"" + attributeText(n.service) + "\" email=\"" + attributeText(n.email) +
                "\" action=\"" + attributeText(n.action) + "\" type=\"" + attributeText(n.type) + "\" item=\"" +
                attributeText(n.item) + "\" folder=\"" + attributeText(n.folder) + "\" folder-type=\"" +
                attributeText(n.folderType) + "\"/>";
    return text + "</iq>";
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
}

void checkLogLine(const std::string& text) {
    const std::string line = KXWebsocketClient::describeIncoming(text);
    const std::string size = " (" + std::to_string(text.size()) + " bytes)";
    FUZZ_CHECK(line.size() >= size.size() && line.compare(line.size() - size.size(), size.size(), size) == 0,
               "log line " + printable(line) + " does not end with the size of " + printable(text));
    std::string names = line.substr(0, line.size() - size.size());
    if (names.size() >= 4 && names.compare(names.size() - 4, 4, " ...") == 0)
        names.resize(names.size() - 4);
    FUZZ_CHECK(names.size() <= KXWebsocketClient::kLoggedIncomingBytes,
               "log line " + printable(line) + " over the bound");
    size_t at = 0;
    while (at < names.size()) {
        size_t end = names.find(' ', at);
        if (end == std::string::npos)
            end = names.size();
        const std::string name = names.substr(at, end - at);
        FUZZ_CHECK(!name.empty(), "empty name in log line " + printable(line));
        for (const char c : name)
            FUZZ_CHECK(isNameChar(c), "log line " + printable(line) + " holds more than names");
        const size_t found = text.find("<" + name);
        FUZZ_CHECK(found != std::string::npos, "name " + printable(name) + " is not in " + printable(text));
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkLogLine(text);
    const std::vector<Notification> notifications = KXNotificationClient::KXNotificationParser::parseNotifications(text);

    std::vector<Attributes> elements;
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    if (!notifyElements(text, cut, elements)) {
        FUZZ_CHECK(notifications.empty(), std::to_string(notifications.size()) +
                                              " notifications from a message that is not well-formed: " +
                                              printable(text));
        return 0;
    }
    std::vector<Notification> expected;
    for (const Attributes& element : elements) {
        if (value(element, "service") != KXNotificationClient::kServiceFilter)
            continue;
        Notification n;
        n.service = value(element, "service");
        n.email = value(element, "email");
        n.action = value(element, "action");
        n.type = value(element, "type");
        n.item = value(element, "item");
        n.folder = value(element, "folder");
        n.folderType = value(element, "folder-type");
        expected.push_back(std::move(n));
    }
    FUZZ_CHECK(notifications.size() == expected.size(),
               std::to_string(notifications.size()) + " notifications where the message holds " +
                   std::to_string(expected.size()) + ": " + printable(text));
    for (size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(same(notifications[i], expected[i]),
                   "notification " + std::to_string(i) + " is " + describe(notifications[i]) + ", the message says " +
                       describe(expected[i]));

    const std::string again = written(notifications);
    const std::vector<Notification> reread = KXNotificationClient::KXNotificationParser::parseNotifications(again);
    FUZZ_CHECK(reread.size() == notifications.size(),
               std::to_string(reread.size()) + " notifications read back from " + printable(again));
    for (size_t i = 0; i < reread.size(); ++i)
        FUZZ_CHECK(same(reread[i], notifications[i]),
                   "notification " + describe(notifications[i]) + " reads back as " + describe(reread[i]));
    return 0;
}
