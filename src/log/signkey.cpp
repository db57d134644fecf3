/*
 * Turns 32 random bytes kept in KEYS/signing.key into an Ed25519 key pair, and holds the hex and
 * file helpers around that. Loading sets up libsodium, opens the seed file, makes it first when it
 * is missing, checks the opened file and derives both halves of the pair from it. Failures come
 * back as text in `why` rather than as exceptions. New keys and operator secrets share one writer,
 * which refuses to replace an existing file.
 */
#include "log/signkey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/syncdir.h"

namespace cert {

bool cryptoReady() {
    // sodium_init gives 1 when the library was already set up, so only a negative result is
    // failure. The static keeps the first answer for later calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string toHex(const uint8_t* bytes, size_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += hex[bytes[i] >> 4];
        s += hex[bytes[i] & 15];
    }
    return s;
}

bool fromHex(const std::string& hex, std::vector<uint8_t>& bytes) {
    // On failure the pairs before the bad digit stay here: "12zz" returns false and leaves 0x12.
    // An empty string is valid and gives no bytes.
    bytes.clear();
    if (hex.size() % 2) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

std::string keyFingerprint(const uint8_t (&publicKey)[kPublicKeyBytes]) {
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, publicKey, sizeof publicKey);
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 20; ++i) {
        // A blank goes before bytes 2, 4, ... 18: nine blanks and 40 digits make the 49
        // characters.
        if (i && i % 2 == 0) s += ' ';
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

namespace {

constexpr size_t kSeedBytes = crypto_sign_SEEDBYTES;
// The header states these sizes without including sodium.h; the build stops here if they ever
// differ from the library's.
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes && crypto_sign_SECRETKEYBYTES == kSecretKeyBytes &&
              crypto_sign_BYTES == kSignatureBytes);

SigningKey refused(std::string why) {
    SigningKey k;
    k.why = std::move(why);
    return k;
}

// Makes the new file KEYS/name holding `n` bytes, readable and writable by
// its owner only, synced with its name. False, with the reason, when KEYS
// cannot be made or is not a directory, or the file exists or cannot be
// written (nothing is then left of it).
bool writeOwnerOnly(const std::string& keys, const std::string& name, const void* bytes, size_t n,
                    std::string& why) {
    if (::mkdir(keys.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "KEYS cannot be made: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st {};
    // EEXIST above says only that the name is taken. lstat does not follow a link, so a symbolic
    // link named KEYS is refused too.
    if (::lstat(keys.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "KEYS is not a directory";
        return false;
    }
    const std::string path = keys + "/" + name;
    // O_EXCL makes an existing file an error, so a key already there is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "KEYS/" + name + " cannot be made: " + std::string(std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0600);  // whatever the umask; a file system without modes keeps its own
    // A short write counts as failure, and fsync runs only after a whole one.
    const bool written = ::write(fd, bytes, n) == ssize_t(n) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        why = "KEYS/" + name + " cannot be written: " + std::string(std::strerror(errno));
        ::unlink(path.c_str());
        return false;
    }
    syncDirectory(keys);
    return true;
}

// Makes a new key at KEYS/signing.key.
bool makeKey(const std::string& keys, std::string& why) {
    uint8_t seed[kSeedBytes];
    randombytes_buf(seed, sizeof seed);
    const bool made = writeOwnerOnly(keys, "signing.key", seed, sizeof seed, why);
    sodium_memzero(seed, sizeof seed);
    return made;
}

}  // namespace

SigningKey loadSigningKey(const std::string& home) {
    if (!cryptoReady()) return refused("the crypto library cannot be set up");
    const std::string keys = home + "/KEYS", path = keys + "/signing.key";
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Only a missing file leads to a new key; any other error is reported below and leaves what is
    // there alone.
    if (fd < 0 && errno == ENOENT) {
        std::string why;
        if (!makeKey(keys, why)) return refused(why);
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) return refused("KEYS/signing.key cannot be read: " + std::string(std::strerror(errno)));
    struct stat st {};
    SigningKey k;
    uint8_t seed[kSeedBytes];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        k.why = "KEYS/signing.key is not an ordinary file";
    } else if (st.st_mode & 077) {
        // Any group or other bit refuses the key: 0644 & 077 is 044. Four octal digits and the
        // zero fit in the buffer.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        k.why = "KEYS/signing.key can be read or changed by others (mode " + std::string(mode) +
                ", it must be 0600)";
    } else if (st.st_size != off_t(kSeedBytes) || ::read(fd, seed, sizeof seed) != ssize_t(sizeof seed)) {
        k.why = "KEYS/signing.key cannot be read: it is not a key of 32 bytes";
    } else {
        // The same seed gives the same pair, so the fingerprint stays the same from run to run.
        crypto_sign_seed_keypair(k.publicKey, k.secretKey, seed);
        k.fingerprint = keyFingerprint(k.publicKey);
        k.usable = true;
    }
    // Reached by the refusals above as well, so the seed does not stay on the stack.
    sodium_memzero(seed, sizeof seed);
    ::close(fd);
    return k;
}

bool keepSecret(const std::string& home, const std::string& name, const std::string& text, std::string& why) {
    return writeOwnerOnly(home + "/KEYS", name, text.data(), text.size(), why);
}

}  // namespace cert
