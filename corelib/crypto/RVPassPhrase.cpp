#include "corelib/crypto/RVPassPhrase.h"

#include <mutex>
#include <utility>

#include "corelib/RVException.h"

namespace rv::crypto {

namespace {

// Values stored by earlier installations were written under this phrase; keep it as the default so
// they stay readable.
constexpr const char kDefaultPassPhrase[] = "Quorvel Plinthmark";

std::mutex& phraseMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& currentPhrase() {  // guarded by phraseMutex()
    static std::string phrase = kDefaultPassPhrase;
    return phrase;
}

}  // namespace

std::string RVPassPhrase::get() {
    std::lock_guard<std::mutex> lock(phraseMutex());
    return currentPhrase();
}

void RVPassPhrase::set(std::string phrase) {
    if (phrase.empty())
        throw RVInvalidArgumentException("The pass phrase must not be empty", 0);
    std::lock_guard<std::mutex> lock(phraseMutex());
    currentPhrase() = std::move(phrase);
}

void RVPassPhrase::reset() { set(kDefaultPassPhrase); }

}  // namespace rv::crypto
