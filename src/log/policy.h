// A site's policy, as its depot hands it out: which method, which options,
// all drives at once, and whether a PC starts by itself after a countdown.
// The depot signs it with its own Ed25519 key; a PC takes it only when the
// signature verifies with the public key it holds for that depot.
//
// The document is text, one setting a line, then the line
// `SIGNATURE=<128 hex digits>`: the detached signature of every byte before
// that line.
//
//   METHOD=ZERO.MET        the method file in METHODS
//   VERIFY=1 ...           any of sanit.ini's option lines (REPORT=, ...)
//   ALL_AT_ONCE=1          the drives at the same time
//   UNATTENDED=1           the final warning starts by itself
//   COUNTDOWN=60           after this many seconds (1 to 3600)
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "log/signkey.h"

namespace cert {

struct SitePolicy {
    std::string method;  // a method file's name, upper case 8.3; "" keeps the operator's choice
    std::vector<std::pair<std::string, bool>> options;  // sanit.ini keys with '=' ("VERIFY="), on or off
    bool allAtOnce = false;
    bool unattended = false;
    int countdown = 60;  // seconds
};

// The option keys a policy may set: sanit.ini's.
const std::vector<std::string>& policyOptionKeys();

// The policy's lines, unsigned.
std::string policyText(const SitePolicy& policy);

// The text with its SIGNATURE= line, signed by `secretKey`.
std::string signPolicy(const std::string& text, const uint8_t (&secretKey)[kSecretKeyBytes]);

// Reads a signed document: true with `policy` only when its signature
// verifies with `publicKey` and every line is a setting of the list above;
// else false with the reason, one line.
bool verifyPolicy(const std::string& document, const uint8_t (&publicKey)[kPublicKeyBytes], SitePolicy& policy,
                  std::string& why);

// Reads the settings of an unsigned text (for the depot's own commands):
// false with the reason, naming the line, at the first it cannot take.
bool parsePolicyText(const std::string& text, SitePolicy& policy, std::string& why);

}  // namespace cert
