#include "log/signkey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>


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

// Makes the new file `name` in the directory `dirFd` (KEYS) holding `n`
// bytes, readable and writable by its owner only, synced with its name.
// False, with the reason, when the file exists or cannot be written
// (nothing is then left of it).
bool writeOwnerOnly(int dirFd, const std::string& name, const void* bytes, size_t n, std::string& why) {
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "KEYS/" + name + " cannot be made: " + std::string(std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0600);  // whatever the umask; a file system without modes keeps its own
    const bool written = ::write(fd, bytes, n) == ssize_t(n) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        why = "KEYS/" + name + " cannot be written: " + std::string(std::strerror(errno));
        ::unlinkat(dirFd, name.c_str(), 0);
        return false;
    }
    ::fsync(dirFd);
    return true;
}

// KEYS in the program's home, made (0700) when it is missing, held open
// (never through a link). -1 when it cannot be opened, -2 when it cannot be
// made, with the errno in `err`.
int openKeys(const std::string& home, int& err) {
    const std::string keys = home + "/KEYS";
    int fd = ::open(keys.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdir(keys.c_str(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            return -2;
        }
        fd = ::open(keys.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    err = fd < 0 ? errno : 0;
    return fd;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Why the user of this program cannot trust what `st` describes as theirs
// alone (`what` names it): another owner; "" when it is.
std::string notOurs(const struct stat& st, const char* what) {
    if (st.st_uid == ::geteuid()) return "";
    return std::string(what) + " belongs to user " + std::to_string(st.st_uid) + ", not to the program's user (" +
           std::to_string(::geteuid()) + ")";
}

// The public half beside the key, as a line of a list of trusted keys
// (checker's --keys), written when KEYS/signing.pub does not begin with it
// (the line the boot stick's image was made with keeps its label).
void writePublicKey(int dirFd, const SigningKey& k) {
    const std::string line = publicKeyLine(k.publicKey, "signing key " + k.fingerprint);
    char held[2 * kPublicKeyBytes + 1];
    const int in = ::openat(dirFd, "signing.pub", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in >= 0) {
        const ssize_t n = ::read(in, held, sizeof held);
        ::close(in);
        if (n == ssize_t(sizeof held) && std::memcmp(held, line.data(), 2 * kPublicKeyBytes) == 0 &&
            (held[2 * kPublicKeyBytes] == ' ' || held[2 * kPublicKeyBytes] == '\n'))
            return;
    }
    // Through a new file renamed over it: never half a line.
    ::unlinkat(dirFd, ".signing.pub.new", 0);
    const int fd = ::openat(dirFd, ".signing.pub.new", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size()) && ::fsync(fd) == 0;
    if (::close(fd) == 0 && written && ::renameat(dirFd, ".signing.pub.new", dirFd, "signing.pub") == 0)
        ::fsync(dirFd);
    else
        ::unlinkat(dirFd, ".signing.pub.new", 0);
}

}  // namespace

std::string publicKeyLine(const uint8_t (&publicKey)[kPublicKeyBytes], const std::string& label) {
    return toHex(publicKey, kPublicKeyBytes) + (label.empty() ? "" : " " + label) + "\n";
}

SigningKey loadSigningKey(const std::string& home) {
    if (!cryptoReady()) return refused("the crypto library cannot be set up");
    std::string why;
    int err = 0;
    const int dirFd = openKeys(home, err);
    if (dirFd < 0)
        return refused((dirFd == -2 ? "KEYS cannot be made: " : "KEYS/signing.key cannot be read: ") +
                       std::string(std::strerror(err)));
    // KEYS must be this program's user's alone to change: anyone else who
    // could put a file there could put their own key in place of ours.
    struct stat dir {};
    if (::fstat(dirFd, &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        ::close(dirFd);
        return refused("KEYS/signing.key cannot be read: Not a directory");
    }
    if (const std::string other = notOurs(dir, "KEYS"); !other.empty()) {
        ::close(dirFd);
        return refused(other);
    }
    if (dir.st_mode & 022) {
        ::close(dirFd);
        return refused("KEYS can be changed by others (mode " + octal(dir.st_mode) +
                       ", it must be writable by its owner only)");
    }
    int fd = ::openat(dirFd, "signing.key", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        uint8_t seed[kSeedBytes];
        randombytes_buf(seed, sizeof seed);
        const bool made = writeOwnerOnly(dirFd, "signing.key", seed, sizeof seed, why);
        sodium_memzero(seed, sizeof seed);
        if (!made) {
            ::close(dirFd);
            return refused(why);
        }
        fd = ::openat(dirFd, "signing.key", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        why = "KEYS/signing.key cannot be read: " + std::string(std::strerror(errno));
        ::close(dirFd);
        return refused(why);
    }
    struct stat st {};
    SigningKey k;
    uint8_t seed[kSeedBytes];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        k.why = "KEYS/signing.key is not an ordinary file";
    } else if (const std::string other = notOurs(st, "KEYS/signing.key"); !other.empty()) {
        k.why = other;
    } else if (st.st_mode & 077) {
        k.why = "KEYS/signing.key can be read or changed by others (mode " + octal(st.st_mode) + ", it must be 0600)";
    } else if (st.st_size != off_t(kSeedBytes) || ::read(fd, seed, sizeof seed) != ssize_t(sizeof seed)) {
        k.why = "KEYS/signing.key cannot be read: it is not a key of 32 bytes";
    } else {
        crypto_sign_seed_keypair(k.publicKey, k.secretKey, seed);
        k.fingerprint = keyFingerprint(k.publicKey);
        k.usable = true;
        writePublicKey(dirFd, k);
    }
    sodium_memzero(seed, sizeof seed);
    ::close(fd);
    ::close(dirFd);
    return k;
}

bool keepSecret(const std::string& home, const std::string& name, const std::string& text, std::string& why) {
    int err = 0;
    const int dirFd = openKeys(home, err);
    if (dirFd < 0) {
        why = dirFd == -2                         ? "KEYS cannot be made: " + std::string(std::strerror(err))
              : err == ENOTDIR || err == ELOOP ? std::string("KEYS is not a directory")
                                               : "KEYS cannot be opened: " + std::string(std::strerror(err));
        return false;
    }
    const bool kept = writeOwnerOnly(dirFd, name, text.data(), text.size(), why);
    ::close(dirFd);
    return kept;
}

}  // namespace cert
