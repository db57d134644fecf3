/*
 * Turns a site policy into signed text and back. policyText writes one setting a line, signPolicy
 * adds a last line with a detached Ed25519 signature in hex, and verifyPolicy checks that line
 * against the public key before it hands the text above to parsePolicyText. The parser refuses a
 * line whose key it does not know, so a setting added to the writer has to be added there too.
 * Failures return false with the reason in why.
 */
#include "log/policy.h"

#include <sodium.h>

#include <cstring>

namespace cert {

namespace {

constexpr const char* kSignatureLine = "SIGNATURE=";

// A method file's name as the catalog keeps it: 1 to 8 of A-Z 0-9 _ -, a
// dot, 1 to 3 more; never a path.
bool isMethodName(const std::string& s) {
    const size_t dot = s.find('.');
    // A.B.C passes these length checks, with its first dot at 1 and three characters after it; the
    // loop then refuses the second dot.
    if (dot == std::string::npos || dot == 0 || dot > 8 || s.size() - dot - 1 < 1 || s.size() - dot - 1 > 3)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == dot) continue;
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

// Leaves on untouched when the value is neither 0 nor 1.
bool onOff(const std::string& v, bool& on) {
    if (v != "0" && v != "1") return false;
    on = v == "1";
    return true;
}

}  // namespace

const std::vector<std::string>& policyOptionKeys() {
    // The keys keep their equals sign because parsePolicyText cuts a line's key just after it.
    static const std::vector<std::string> keys = {"VERIFY=",        "DIRECTION=",      "ZEROPASS=",
                                                  "REPORT=",        "DODSTYLEREPORT=", "ALLOWINTERRUPT=",
                                                  "NOINTERVENTION=", "AUTOPAUSE="};
    return keys;
}

std::string policyText(const SitePolicy& p) {
    std::string t;
    // An empty method gets no line, since isMethodName would refuse the empty value on reading.
    if (!p.method.empty()) t += "METHOD=" + p.method + "\n";
    for (const auto& [key, on] : p.options) t += key + (on ? "1" : "0") + "\n";
    t += std::string("ALL_AT_ONCE=") + (p.allAtOnce ? "1" : "0") + "\n";
    t += std::string("UNATTENDED=") + (p.unattended ? "1" : "0") + "\n";
    t += "COUNTDOWN=" + std::to_string(p.countdown) + "\n";
    return t;
}

// Text that is not empty must end in a line feed, as policyText's does, because verifyPolicy
// accepts the signature only at the start of a line.
std::string signPolicy(const std::string& text, const uint8_t (&secretKey)[kSecretKeyBytes]) {
    uint8_t signature[kSignatureBytes];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(), secretKey);
    return text + kSignatureLine + toHex(signature, sizeof signature) + "\n";
}

// The policy is reset and then filled line by line, so after false it may hold part of the
// settings and is not to be used.
bool parsePolicyText(const std::string& text, SitePolicy& policy, std::string& why) {
    policy = SitePolicy{};
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // A closing line feed starts no further line, but an empty line between settings gives an
        // empty key and is refused.
        at = end + 1;
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq + 1);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        bool on = false, taken = false;
        if (key == "METHOD=") {
            taken = isMethodName(value);
            policy.method = value;
        } else if (key == "ALL_AT_ONCE=") {
            taken = onOff(value, policy.allAtOnce);
        } else if (key == "UNATTENDED=") {
            taken = onOff(value, policy.unattended);
        } else if (key == "COUNTDOWN=") {
            // At most four digits keep std::stoi in range: 0060 gives 60, while 0 and 3601 fail
            // the bounds below.
            taken = !value.empty() && value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
            if (taken) policy.countdown = std::stoi(value);
            taken = taken && policy.countdown >= 1 && policy.countdown <= 3600;
        } else {
            for (const std::string& k : policyOptionKeys())
                if (key == k && onOff(value, on)) {
                    policy.options.emplace_back(k, on);
                    taken = true;
                }
        }
        if (!taken) {
            why = "line " + std::to_string(number) + ": not a setting of a policy";
            return false;
        }
    }
    if (policy.unattended && policy.method.empty()) {
        why = "a policy that starts by itself names its METHOD=";
        return false;
    }
    return true;
}

bool verifyPolicy(const std::string& document, const uint8_t (&publicKey)[kPublicKeyBytes], SitePolicy& policy,
                  std::string& why) {
    if (!cryptoReady()) {
        why = "the crypto library cannot be set up";
        return false;
    }
    const std::string tail = std::string(kSignatureLine);
    // The last marker counts, so the signed text is everything before it, its final line feed
    // included.
    size_t line = document.rfind(tail);
    if (line == std::string::npos || (line > 0 && document[line - 1] != '\n')) {
        why = "the policy is not signed";
        return false;
    }
    std::string hex = document.substr(line + tail.size());
    // One closing line feed may follow the digits; a carriage return or further text makes the
    // length wrong.
    if (!hex.empty() && hex.back() == '\n') hex.pop_back();
    std::vector<uint8_t> signature;
    if (hex.size() != 2 * kSignatureBytes || !fromHex(hex, signature)) {
        why = "the policy's signature is not 128 hex digits";
        return false;
    }
    const std::string text = document.substr(0, line);
    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    publicKey) != 0) {
        why = "the policy's signature does not verify with the depot's key";
        return false;
    }
    return parsePolicyText(text, policy, why);
}

}  // namespace cert
