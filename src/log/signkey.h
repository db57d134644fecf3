// The key that signs the run's certificates: an Ed25519 key pair whose
// secret half lives in KEYS/signing.key in the program's home, readable by
// its owner only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cert {

constexpr size_t kPublicKeyBytes = 32, kSecretKeyBytes = 64, kSignatureBytes = 64;

struct SigningKey {
    bool usable = false;
    uint8_t publicKey[kPublicKeyBytes] = {};
    uint8_t secretKey[kSecretKeyBytes] = {};
    std::string fingerprint;  // of the public key; "" when not usable
    std::string why;          // when not usable: why, one line
};

// The key of the program whose home is `home`, made when it is missing
// (KEYS 0700, the key 0600, synced), its public half written beside it as
// KEYS/signing.pub (a line of publicKeyLine) when that does not hold it.
// Not usable, with the reason, when it cannot be made or read; when KEYS or
// the key belongs to another user than the program's, or KEYS can be
// changed by its group or others; when the key is a link, not an ordinary
// file of 32 bytes, or can be read or changed by anyone but its owner (the
// modes the file system shows, which on a file system without modes are its
// mount's). Each is judged on what was opened, never on a name looked up
// again.
SigningKey loadSigningKey(const std::string& home);

// A line of a list of trusted public keys: the key in 64 lower-case hex
// digits, then a blank and `label` when there is one, then a line feed.
std::string publicKeyLine(const uint8_t (&publicKey)[kPublicKeyBytes], const std::string& label);

// Keeps a secret the operator will need (a password a drive was left with)
// as the new file KEYS/name in the program's home, readable by its owner
// only, synced. False, with the reason, when it cannot be made.
bool keepSecret(const std::string& home, const std::string& name, const std::string& text, std::string& why);

// The fingerprint of a public key: the first 20 bytes of its SHA-256 in
// upper-case hex, in groups of four digits ("1A2B 3C4D ...", 49 characters).
std::string keyFingerprint(const uint8_t (&publicKey)[kPublicKeyBytes]);

// Lower-case hex of `n` bytes, and back (false for anything but an even
// number of hex digits).
std::string toHex(const uint8_t* bytes, size_t n);
bool fromHex(const std::string& hex, std::vector<uint8_t>& bytes);

// Sets up the crypto library once; false when it cannot be.
bool cryptoReady();

}  // namespace cert
