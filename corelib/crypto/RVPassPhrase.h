// The pass phrase of the stored-secret cipher: a setting shared by every caller of encryptString and
// decryptString, with a built-in default. Callers read it with get() at the moment they encode or
// decode, so a changed setting reaches all of them. Thread-safe. The phrase is a secret: never log it.
#pragma once

#include <string>

namespace rv::crypto {

class RVPassPhrase {
public:
    static std::string get();
    // An empty phrase throws RVInvalidArgumentException (code 0) and keeps the current one.
    static void set(std::string phrase);
    // Back to the built-in default.
    static void reset();
};

}  // namespace rv::crypto
