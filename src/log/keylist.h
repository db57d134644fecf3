// A list of trusted public keys, as KEYS/signing.pub and quellor.img.pub
// hold them: one key a line, 64 hex digits (the Ed25519 public key),
// optionally a blank and a label to the line's end. Blank lines and lines
// starting with '#' are no keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log/signkey.h"

namespace cert {

struct TrustedKey {
    uint8_t publicKey[kPublicKeyBytes] = {};
    std::string hex;    // the key in lower-case hex, as certificates name it
    std::string label;  // "" when the line has none
};

// Reads one line (without its line end; a CR before it is dropped). False
// with the reason when it is not a key line.
bool parseKeyLine(const std::string& line, TrustedKey& key, std::string& why);

// Reads a whole list. False with the reason, naming the line ("line 3: ..."),
// at the first line that is neither a key, blank nor a comment.
bool parseKeyList(const std::string& text, std::vector<TrustedKey>& keys, std::string& why);

}  // namespace cert
