// Protects the account password for storage. encryptString puts it into the desktop keyring when one
// answers, else enciphers it with AES-256-CBC under a key derived from the pass phrase
// (RVPassPhrase::get()); the stored text is base64 and names its scheme, so decryptString knows how
// to read it back whatever keyring is available later. Stateless; any thread may call.
//
// Thrown: rv::RVPlatformSpecificException (code 0) when a stored text cannot give back its password:
// not base64, an unknown scheme, a keyring entry that is gone or a keyring that does not answer, a
// cipher text of another pass phrase, truncated or altered. rv::RVInvalidArgumentException for an
// empty pass phrase. std::runtime_error naming the OpenSSL step when the library itself fails.
#pragma once

#include <string>

namespace rv::crypto {

// The empty text gives the empty text at once, without touching the keyring.
std::string encryptString(const std::string& plain, const std::string& passPhrase);
std::string decryptString(const std::string& stored, const std::string& passPhrase);

// The cipher scheme alone, without keyring and without log lines; decryptString reads its output.
std::string encryptStringAES(const std::string& plain, const std::string& passPhrase);
// Reads cipher-scheme texts only; the empty text is refused like any other malformed one.
std::string decryptStringAES(const std::string& stored, const std::string& passPhrase);

}  // namespace rv::crypto
