// A reply of the account API connection, read by each of its parsers, and a message of the
// notification connection answered as a login challenge. Invariants: no crash, no recursion that a long
// line could exhaust (inputs reach 128 KiB), no exception but the documented ones; the refusal is
// reported exactly when the message holds it; an avatar is exactly the text of a base64data element
// on one line (or empty for an empty element); a quota is exactly the digits of the leftmost
// mailboxsize element and the last mailboxquota element behind it, or not read at all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "webdav/KXNotificationClient.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/KXSyncKestrixWSAPI.h"
#include "webdav/KXUserQuota.h"

namespace {

using brindle::fuzz::printable;
using kx::KXSyncKestrixWSAPI;

constexpr char kRefusal[] =
    "<iq xmlns=\"http://kestrix.com/api/\"><failure type=\"error\"><status>User not authenticated</status></failure></iq>";
constexpr char kImageOpen[] = "<base64data>";
constexpr char kImageClose[] = "</base64data>";

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

void checkRefusal(const std::string& text) {
    bool refused = false;
    try {
        FUZZ_CHECK(KXSyncKestrixWSAPI::checkResponse(text), "checkResponse returned false on " + printable(text));
    } catch (const KXAuthenticationException& e) {
        refused = true;
        FUZZ_CHECK(e.getCode() == 400, "refusal with code " + std::to_string(e.getCode()));
    }
    FUZZ_CHECK(refused == (text.find(kRefusal) != std::string::npos),
               std::string(refused ? "refusal reported for " : "refusal missed in ") + printable(text));
}

void checkAvatar(const std::string& text) {
    std::string image = "unchanged";
    if (!KXSyncKestrixWSAPI::parseAvatar(text, image))
        return;
    FUZZ_CHECK(text.find("<classname>TAccountImage</classname>") != std::string::npos,
               "an avatar from a reply of another class: " + printable(text));
    if (image.empty()) {
        FUZZ_CHECK(text.find("<base64data/>") != std::string::npos, "an empty avatar from " + printable(text));
        return;
    }
    // The image stands between an opening and a closing tag, on one line, and no closing tag follows
    // it on that line (the element text is greedy within its line).
    bool found = false;
    const std::string opened = std::string(kImageOpen) + image + kImageClose;
    for (size_t at = text.find(opened); at != std::string::npos && !found; at = text.find(opened, at + 1)) {
        size_t lineEnd = at + opened.size();
        while (lineEnd < text.size() && !isLineEnd(text[lineEnd]))
            ++lineEnd;
        const std::string rest = text.substr(at + opened.size(), lineEnd - at - opened.size());
        found = rest.find(kImageClose) == std::string::npos;
    }
    FUZZ_CHECK(found, "the avatar " + printable(image) + " is not the text of an element of " + printable(text));
    for (const char c : image)
        FUZZ_CHECK(!isLineEnd(c), "the avatar " + printable(image) + " crosses a line end");
}

// The digits of a "<name>digits</name>" element at `at`, or false.
bool numberAt(const std::string& text, size_t at, const std::string& name, std::string& digits, size_t& end) {
    const std::string open = "<" + name + ">";
    if (text.compare(at, open.size(), open) != 0)
        return false;
    size_t last = at + open.size();
    while (last < text.size() && text[last] >= '0' && text[last] <= '9')
        ++last;
    const std::string close = "</" + name + ">";
    if (last == at + open.size() || text.compare(last, close.size(), close) != 0)
        return false;
    digits = text.substr(at + open.size(), last - at - open.size());
    end = last + close.size();
    return true;
}

// The value of decimal digits, or -1 beyond 64 bits.
int64_t valueOf(const std::string& digits) {
    int64_t value = 0;
    for (const char c : digits) {
        if (value > (INT64_MAX - (c - '0')) / 10)
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

void checkQuota(const std::string& text) {
    kx::api::KXUserQuota quota;
    const bool parsed = KXSyncKestrixWSAPI::parseQuota(text, quota);

    // Found by a forward scan: the last quota element, and the first size element ending before it.
    bool expected = false;
    std::string sizeDigits;
    std::string quotaDigits;
    if (text.find("<classname>TAccountQuota</classname>") != std::string::npos) {
        size_t lastQuota = std::string::npos;
        for (size_t at = text.find("<mailboxquota>"); at != std::string::npos; at = text.find("<mailboxquota>", at + 1)) {
            std::string digits;
            size_t end = 0;
            if (numberAt(text, at, "mailboxquota", digits, end)) {
                lastQuota = at;
                quotaDigits = digits;
            }
        }
        for (size_t at = text.find("<mailboxsize>"); lastQuota != std::string::npos && at != std::string::npos && !expected;
             at = text.find("<mailboxsize>", at + 1)) {
            size_t end = 0;
            expected = numberAt(text, at, "mailboxsize", sizeDigits, end) && end <= lastQuota;
        }
    }
    FUZZ_CHECK(parsed == expected, std::string(parsed ? "a quota read from " : "no quota read from ") + printable(text));
    if (!parsed) {
        FUZZ_CHECK(quota.size == -1 && quota.quota == -1, "a quota set by a reply that gave none: " + printable(text));
        return;
    }
    const int64_t size = valueOf(sizeDigits);
    const int64_t limit = valueOf(quotaDigits);
    const bool fits = size >= 0 && limit >= 0;
    FUZZ_CHECK(quota.size == (fits ? size : -1) && quota.quota == (fits ? limit : -1),
               "quota " + quota.toString() + " from the digits " + sizeDigits + " and " + quotaDigits);
}

// The answer to a login challenge: nothing, the empty response, or a digest response; a message
// that holds no challenge of the right form is refused with the documented exception.
void checkChallenge(const std::string& text) {
    std::string answer;
    bool refused = false;
    try {
        answer = KXNotificationClient::challengeAnswer(text, "alice@example.test", "alice-secret");
    } catch (const KXException&) {
        refused = true;
    }
    FUZZ_CHECK(refused || text.find("</challenge>") != std::string::npos,
               "an answer to a message without a challenge: " + printable(text));
    if (refused || answer.empty())
        return;
    const std::string start = "<iq xmlns=\"http://kestrix.com/api/\" id=\"\"><response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"";
    FUZZ_CHECK(answer.compare(0, start.size(), start) == 0, "the answer " + printable(answer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkRefusal(text);
    checkAvatar(text);
    checkQuota(text);
    checkChallenge(text);
    return 0;
}
