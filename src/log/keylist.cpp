/*
 * Turns a key list into entries: the text is cut at its line ends, blank and comment lines are
 * passed over, and the first other line that is no key stops the reading.
 */
#include "log/keylist.h"

#include <cstring>

namespace cert {

bool parseKeyLine(const std::string& line, TrustedKey& key, std::string& why) {
    std::string s = line;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    std::vector<uint8_t> bytes;
    const std::string hex = s.substr(0, 2 * kPublicKeyBytes);
    // A line that is too short gives a short substr, which the length test refuses.
    if (hex.size() != 2 * kPublicKeyBytes || !fromHex(hex, bytes)) {
        why = "not a public key of 64 hex digits";
        return false;
    }
    if (s.size() > hex.size() && s[hex.size()] != ' ') {
        why = "the key is not followed by a blank and its label";
        return false;
    }
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            why = "a control character in the line";
            return false;
        }
    // Reached only after every check, so a refused line leaves `key` unchanged.
    std::memcpy(key.publicKey, bytes.data(), kPublicKeyBytes);
    key.hex = toHex(key.publicKey, kPublicKeyBytes);
    key.label = s.size() > hex.size() ? s.substr(hex.size() + 1) : std::string();
    return true;
}

bool parseKeyList(const std::string& text, std::vector<TrustedKey>& keys, std::string& why) {
    keys.clear();
    size_t at = 0;
    // Skipped lines are counted too, so the number told is the line's place in the text.
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        TrustedKey key;
        if (!parseKeyLine(line, key, why)) {
            why = "line " + std::to_string(number) + ": " + why;
            // The keys read before this line stay in `keys`; a caller must go by the result.
            return false;
        }
        keys.push_back(std::move(key));
    }
    return true;
}

}  // namespace cert
