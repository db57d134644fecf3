// Divisions: reading the certificate; its verdict; what a sector should
// hold; re-reading a drive; the program.
#include "check/quellor_check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "log/certificate.h"
#include "log/json.h"
#include "log/pass_content.h"
#include "log/signkey.h"
#include "pc/disk/drive.h"
#include "pc/disk/drive_posix.h"
#include "pc/disk/real_disks.h"

namespace cert {

// ---- Reading the certificate ----

namespace {

// The same ceiling serves the certificate and the list of trusted keys: 64 << 20 is 67,108,864
// bytes. The limit is inclusive, so a file of exactly that size is still read.
constexpr off_t kMaxCertificateBytes = 64 << 20;

// The whole of an ordinary file of at most `limit` bytes; false with the
// reason when it cannot be read.
bool readOrdinaryFile(const std::string& path, off_t limit, std::string& text, std::string& why) {
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO with no writer; the type
    // test below then turns it away. That test goes through the descriptor, not the path, so it
    // concerns the very file that is read afterwards.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not an ordinary file";
        return false;
    }
    if (st.st_size > limit) {
        ::close(fd);
        why = "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    text.clear();
    // Reading goes on until end of file instead of trusting st_size, because the file may grow
    // after the fstat. The limit is therefore tested again after each block, and text can exceed
    // it by at most one block of 65,536 bytes before the function gives up. On failure text may
    // hold the part read so far, so callers must look at the result first.
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(block, size_t(n));
        if (off_t(text.size()) > limit) {
            ::close(fd);
            why = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Takes the members of the certificate with their types, naming the first
// that is missing or of another type.
class Reader {
public:
    // Holds the first failure and keeps it: once it is set, get returns null at once and fail
    // leaves it alone. Callers can thus take several members in a row and test error once, and the
    // message still names the first thing that was wrong.
    std::string error;

    const Json* get(const Json& obj, const char* name, Json::Kind kind, const std::string& where,
                    bool nullable = false) {
        if (!error.empty()) return nullptr;
        const Json* v = obj.member(name);
        if (!v) {
            error = where + "." + name + " is missing";
            return nullptr;
        }
        // A permitted null comes back as a Json of kind null, not as nullptr, which is kept for
        // failure. The caller has to look at the kind before using the value.
        if (nullable && v->kind == Json::Kind::null) return v;
        if (v->kind != kind) {
            error = where + "." + name + " must be " + kindName(kind);
            return nullptr;
        }
        return v;
    }
    // Gives "" both for a failure and for a permitted null; only error tells the two apart. For
    // model, serial and the like, an empty string thereafter means that the certificate names
    // none.
    std::string string(const Json& obj, const char* name, const std::string& where, bool nullable = false) {
        const Json* v = get(obj, name, Json::Kind::string, where, nullable);
        return v && v->kind == Json::Kind::string ? v->string : "";
    }
    uint64_t number(const Json& obj, const char* name, const std::string& where, uint64_t max = UINT64_MAX) {
        const Json* v = get(obj, name, Json::Kind::integer, where);
        if (!v) return 0;
        // The sign is tested before the cast, since a negative value turned into uint64_t would
        // become a huge one and pass whenever max is the default. The 0 returned on failure is no
        // valid reading, so error must be tested before the number is relied on.
        if (v->integer < 0 || uint64_t(v->integer) > max) {
            fail(where + "." + name + " is out of range");
            return 0;
        }
        return uint64_t(v->integer);
    }
    void fail(const std::string& why) {
        if (error.empty()) error = why;
    }

private:
    static const char* kindName(Json::Kind k) {
        switch (k) {
        case Json::Kind::boolean: return "true or false";
        case Json::Kind::integer: return "a whole number";
        case Json::Kind::string: return "a string";
        case Json::Kind::array: return "an array";
        case Json::Kind::object: return "an object";
        default: return "null";
        }
    }
};

// Reads the members common to every kind first, then those that the kind needs: a seed for random,
// the promised content for firmware, a pattern in hex for the rest. How far the pass got is not
// compared with the drive's size here; readDrive does that, as it knows the size.
bool readPass(Reader& r, const Json& p, const std::string& where, CheckedPass& out) {
    if (p.kind != Json::Kind::object) {
        r.fail(where + " must be an object");
        return false;
    }
    out.kind = r.string(p, "kind", where);
    const std::string direction = r.string(p, "direction", where);
    out.completed = r.number(p, "sectors_completed", where);
    if (!r.error.empty()) return false;
    if (direction != "front to back" && direction != "back to front") {
        r.fail(where + ".direction is neither \"front to back\" nor \"back to front\"");
        return false;
    }
    out.backToFront = direction == "back to front";
    if (out.kind == "random") {
        const Json* seed = r.get(p, "seed", Json::Kind::integer, where);
        if (!seed) return false;
        // The seed is kept in 32 bits, so a larger one is refused instead of being cut down:
        // 0x100000001 would otherwise become 1 and yield other random data than the certificate
        // speaks of.
        if (seed->integer < 0 || seed->integer > 0xFFFFFFFFll) {
            r.fail(where + ".seed is out of range");
            return false;
        }
        out.seed = uint32_t(seed->integer);
        return true;
    }
    if (out.kind == "firmware") {
        // What the drive promises its sectors hold after the command: zeroes
        // can be checked; anything else cannot by content.
        const std::string content = r.string(p, "content", where, true);
        if (!r.error.empty()) return false;
        // An empty pattern marks content that cannot be compared, and candidates tests for exactly
        // that. The mark is unambiguous because the kinds read below must have at least one byte.
        // For zeroes, a single zero byte is enough, as the pattern is repeated over the track.
        out.pattern = content == "zeroes" ? std::string(1, '\0') : std::string();
        return true;
    }
    if (out.kind != "pattern" && out.kind != "text" && out.kind != "zero") {
        r.fail(where + ".kind \"" + out.kind + "\" is not a kind of pass");
        return false;
    }
    std::vector<uint8_t> bytes;
    const std::string hex = r.string(p, "pattern", where);
    if (!r.error.empty()) return false;
    if (!fromHex(hex, bytes) || bytes.empty() || bytes.size() > 512) {
        r.fail(where + ".pattern must be 1 to 512 bytes in hex");
        return false;
    }
    out.pattern.assign(bytes.begin(), bytes.end());
    return true;
}

// The sectors the drive kept hidden past those it addresses, and why its
// hidden areas could not be looked at; both null, or missing in a
// certificate written before they were recorded, when neither applies.
bool readHiddenArea(Reader& r, const Json& d, const std::string& where, CheckedDrive& out) {
    // The member is looked up directly, not through Reader::get, because its absence is allowed
    // and get would record an error. When it is absent or null, nativeSectors is left as it was,
    // and checkDrive takes 0 there to mean no hidden area.
    if (const Json* h = d.member("hidden_area"); h && h->kind != Json::Kind::null) {
        const std::string at = where + ".hidden_area";
        if (h->kind != Json::Kind::object) {
            r.fail(at + " must be an object");
            return false;
        }
        const uint64_t addressable = r.number(*h, "addressable_sectors", at, uint64_t(kJsonMaxInteger));
        const uint64_t native = r.number(*h, "native_sectors", at, uint64_t(kJsonMaxInteger));
        out.hiddenReason = r.string(*h, "reason", at);
        const Json* range = r.get(*h, "range", Json::Kind::array, at);
        if (!r.error.empty()) return false;
        // Needs out.sectors to have been read already. Requiring native to be larger than
        // addressable means at least one hidden sector and keeps native - 1 below from wrapping.
        // With 1000 addressable and 1200 native sectors, the range has to be [1000, 1199].
        if (addressable != out.sectors || native <= addressable) {
            r.fail(at + " must hide sectors past the drive's " + std::to_string(out.sectors));
            return false;
        }
        if (range->items.size() != 2 || range->items[0].kind != Json::Kind::integer ||
            range->items[1].kind != Json::Kind::integer || uint64_t(range->items[0].integer) != addressable ||
            uint64_t(range->items[1].integer) != native - 1) {
            r.fail(at + ".range must be [addressable_sectors, native_sectors - 1]");
            return false;
        }
        out.nativeSectors = native;
    }
    if (const Json* u = d.member("hidden_areas_not_checked"); u && u->kind != Json::Kind::null) {
        out.hiddenUnchecked = r.string(d, "hidden_areas_not_checked", where);
        if (!r.error.empty()) return false;
    }
    return true;
}

// Order matters here: the sector count comes first, because the geometry, the ranges not
// sanitized, the hidden area and the passes are each checked against it. On false, r.error holds
// the reason and out may be partly filled, so checkCertificate drops it.
bool readDrive(Reader& r, const Json& d, const std::string& where, CheckedDrive& out) {
    if (d.kind != Json::Kind::object) {
        r.fail(where + " must be an object");
        return false;
    }
    out.name = r.string(d, "name", where);
    out.identity = r.string(d, "identity", where);
    out.model = r.string(d, "model", where, true);
    out.serial = r.string(d, "serial", where, true);
    out.file = r.string(d, "file", where, true);
    out.ended = r.string(d, "ended", where);
    out.sectors = r.number(d, "sectors", where, uint64_t(kJsonMaxInteger));
    // Sector arithmetic and buffers further down are written for 512 bytes. If the member is
    // missing, number gives 0 and this condition holds too, but fail keeps the earlier and more
    // exact message.
    if (r.number(d, "sector_size", where) != 512) r.fail(where + ".sector_size must be 512");
    const Json* g = r.get(d, "geometry", Json::Kind::object, where);
    if (!g) return false;
    out.cylinders = r.number(*g, "cylinders", where + ".geometry");
    out.heads = r.number(*g, "heads", where + ".geometry", 0xFFFFFFFFu);
    out.sectorsPerTrack = r.number(*g, "sectors_per_track", where + ".geometry", 64);
    if (!r.error.empty()) return false;
    // The geometry covers the drive exactly (no product overflows: each
    // factor is checked against what remains).
    if (out.sectorsPerTrack == 0 || out.heads == 0 || out.sectors % out.sectorsPerTrack != 0 ||
        (out.sectors / out.sectorsPerTrack) % out.heads != 0 ||
        out.sectors / out.sectorsPerTrack / out.heads != out.cylinders) {
        // For example, 1008 sectors with 63 to a track and 16 heads: 1008 / 63 is 16 tracks, 16 /
        // 16 is 1 cylinder, both without remainder. Whole tracks are what the back to front
        // arithmetic in checkableSectors and the track lookup in contentOf rest on.
        r.fail(where + ".geometry does not cover its sectors exactly");
        return false;
    }
    const Json* ns = r.get(d, "not_sanitized", Json::Kind::object, where);
    if (!ns) return false;
    const Json* ranges = r.get(*ns, "ranges", Json::Kind::array, where + ".not_sanitized", true);
    if (!ranges) return false;
    // Null means that the list was never made, which differs from an empty list. In that case
    // notSanitized stays empty, nothing is skipped on re-reading, and checkDrive prints a note
    // about it.
    out.notSanitizedKnown = ranges->kind == Json::Kind::array;
    if (out.notSanitizedKnown) {
        uint64_t next = 0;
        for (size_t i = 0; i < ranges->items.size(); ++i) {
            const Json& pair = ranges->items[i];
            const std::string at = where + ".not_sanitized.ranges[" + std::to_string(i) + "]";
            if (pair.kind != Json::Kind::array || pair.items.size() != 2 ||
                pair.items[0].kind != Json::Kind::integer || pair.items[1].kind != Json::Kind::integer) {
                r.fail(at + " must be [first, last]");
                return false;
            }
            const int64_t first = pair.items[0].integer, last = pair.items[1].integer;
            // Keeps the list ascending and free of overlaps, which the binary search in
            // notSanitized and the single forward walk in checkableSectors depend on. After [10,
            // 19] next is 20, so [20, 29] is accepted and [19, 25] is not. As next starts at 0, a
            // negative first fails as well, which makes the casts below sound.
            if (first < int64_t(next) || last < first || uint64_t(last) >= out.sectors) {
                r.fail(at + " is out of order or beyond the drive");
                return false;
            }
            out.notSanitized.emplace_back(uint64_t(first), uint64_t(last));
            next = uint64_t(last) + 1;
        }
    }
    if (!readHiddenArea(r, d, where, out)) return false;
    const Json* passes = r.get(d, "passes", Json::Kind::array, where);
    if (!passes) return false;
    for (size_t i = 0; i < passes->items.size(); ++i) {
        CheckedPass p;
        if (!readPass(r, passes->items[i], where + ".passes[" + std::to_string(i) + "]", p)) return false;
        // Equality is allowed and means a full sweep. The bound keeps the track numbers worked out
        // in checkableSectors from going below zero.
        if (p.completed > out.sectors) {
            r.fail(where + ".passes[" + std::to_string(i) + "].sectors_completed is beyond the drive");
            return false;
        }
        out.passes.push_back(std::move(p));
    }
    return r.error.empty();
}

}  // namespace

// ---- Its verdict ----

bool readTrustedKeys(const std::string& path, std::vector<TrustedKey>& keys, std::string& why) {
    // Cleared up front so that keys from an earlier call cannot linger when the file cannot be
    // read. The path is put in front of the reason on both failures, since the caller's message
    // does not name the file.
    keys.clear();
    std::string text;
    if (!readOrdinaryFile(path, kMaxCertificateBytes, text, why)) {
        why = path + ": " + why;
        return false;
    }
    if (!parseKeyList(text, keys, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

// For callers who hold a fingerprint but no list of keys. An empty fingerprint skips that
// comparison, so the result then says nothing about whose key signed the certificate.
int checkCertificate(const std::string& path, const std::string& wantedFingerprint,
                     CheckedCertificate& found, FILE* out) {
    Trust trust;
    trust.fingerprint = wantedFingerprint;
    return checkCertificate(path, trust, found, out);
}

// Works from form to proof: parse the file, test the signature, then the key against what the
// caller expects, then the report's digest. Trouble in reading or form gives kCheckCannot, a
// failed comparison kCheckMismatch. The drives are put into found before the signature is tested,
// so a caller may use them only after kCheckSound, as quellorCheckMain does. If a fingerprint and
// a key list are both given, both must agree.
int checkCertificate(const std::string& path, const Trust& trust, CheckedCertificate& found, FILE* out) {
    const std::string& wantedFingerprint = trust.fingerprint;
    found = CheckedCertificate{};
    auto cannot = [&](const std::string& why) {
        std::fprintf(out, "Cannot check %s: %s\n", printable(path).c_str(), printable(why).c_str());
        return kCheckCannot;
    };
    auto mismatch = [&](const std::string& why) {
        std::fprintf(out, "DOES NOT MATCH: %s\n", printable(why).c_str());
        return kCheckMismatch;
    };
    if (!cryptoReady()) return cannot("the crypto library cannot be set up");
    std::string text, why;
    if (!readOrdinaryFile(path, kMaxCertificateBytes, text, why)) return cannot(why);
    Json file;
    if (!parseJson(text, file, why)) return cannot("not a certificate: " + why);
    Reader r;
    if (file.kind != Json::Kind::object) return cannot("not a certificate: not a JSON object");
    const Json* c = r.get(file, "certificate", Json::Kind::object, "file");
    if (!c) return cannot("not a certificate: " + r.error);
    const Json* schema = c->member("schema");
    // Tested before the other members, so that a certificate of another schema is reported as such
    // and not as malformed for lacking members of this one.
    if (!schema || schema->kind != Json::Kind::integer || schema->integer != kSchema)
        return cannot("unknown schema (this checker reads schema " + std::to_string(kSchema) + ")");
    const Json* report = r.get(*c, "report", Json::Kind::object, "certificate");
    const std::string reportFile = report ? r.string(*report, "file", "certificate.report") : "";
    const std::string reportDigest = report ? r.string(*report, "sha256", "certificate.report") : "";
    const Json* drives = r.get(*c, "drives", Json::Kind::array, "certificate");
    if (drives)
        for (size_t i = 0; i < drives->items.size() && r.error.empty(); ++i) {
            CheckedDrive d;
            // The loop condition tests the error too, so reading ends at the first bad drive. A
            // drive that fails is not added, which would shift the numbers of those after it, but
            // the test below leaves the function in that case.
            if (readDrive(r, drives->items[i], "certificate.drives[" + std::to_string(i) + "]", d))
                found.drives.push_back(std::move(d));
        }
    if (!r.error.empty()) return cannot("malformed: " + r.error);
    // Only a report beside the certificate, named as the writer names it.
    const bool plainName = reportFile.size() >= 5 && reportFile.size() <= 12 &&
                           reportFile.find_first_not_of("0123456789") == reportFile.size() - 4 &&
                           reportFile.compare(reportFile.size() - 4, 4, ".LOG") == 0;
    // The name is joined to the certificate's directory further down, so it may hold nothing but
    // one to eight digits and ".LOG"; a slash or ".." cannot occur. In "12.LOG" the first
    // character that is no digit is at 2, which is its length of 6 less 4.
    if (!plainName) return cannot("malformed: certificate.report.file is not a report's name");

    // The signature, over the canonical form of the certificate.
    const Json* signature = file.member("signature");
    // A missing signature is a fault of form, while a null one is how a certificate says it was
    // left unsigned, with the reason, if any, in "unsigned". Both end as cannot check, not as a
    // mismatch.
    if (!signature) return cannot("malformed: file.signature is missing");
    if (signature->kind == Json::Kind::null) {
        const Json* reason = file.member("unsigned");
        return cannot(std::string("the certificate is UNSIGNED") +
                      (reason && reason->kind == Json::Kind::string ? ": " + reason->string : std::string()));
    }
    std::vector<uint8_t> key, sig;
    const std::string keyHex = r.string(file, "public_key", "file");
    const std::string sigHex = r.string(file, "signature", "file");
    if (!r.error.empty()) return cannot("malformed: " + r.error);
    if (!fromHex(keyHex, key) || key.size() != kPublicKeyBytes)
        return cannot("malformed: file.public_key is not a key of 32 bytes in hex");
    if (!fromHex(sigHex, sig) || sig.size() != kSignatureBytes)
        return cannot("malformed: file.signature is not a signature of 64 bytes in hex");
    uint8_t pk[kPublicKeyBytes];
    // The length was tested just above, so this copies exactly the key's 32 bytes.
    std::memcpy(pk, key.data(), sizeof pk);
    // Computed from the key itself, not taken from the file, and printed before the signature is
    // tested, so it appears even when the certificate then fails.
    found.fingerprint = keyFingerprint(pk);
    found.publicKey = keyHex;
    std::fprintf(out, "Key fingerprint: %s\n", found.fingerprint.c_str());
    // The signature covers the "certificate" object alone. The members beside it, such as
    // public_key and fingerprint, are outside it, which is why the fingerprint named there is
    // compared with the computed one next. The signature decoded above served only to test its
    // length; the hex text is what is passed on.
    if (!cert::verifySigned(*c, sigHex, pk)) return mismatch("the signature does not match the certificate");
    const Json* named = file.member("fingerprint");
    if (named && (named->kind != Json::Kind::string || named->string != found.fingerprint))
        return mismatch("the fingerprint the file names is not its key's");
    if (!wantedFingerprint.empty()) {
        // Blanks are dropped and letters raised to capitals on copies of both, so a fingerprint
        // typed as "ab cd" equals one shown as "ABCD". The message keeps the caller's own
        // spelling.
        std::string a = wantedFingerprint, b = found.fingerprint;
        auto plain = [](std::string& s) {
            s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
            for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        };
        plain(a);
        plain(b);
        if (a != b) return mismatch("the certificate was signed with another key than " + wantedFingerprint);
    }
    // A flag of its own, not a test for an empty list: with useKeys set and no keys, nothing is
    // found and the certificate does not match, instead of the check being left out.
    if (trust.useKeys) {
        const auto listed = std::find_if(trust.keys.begin(), trust.keys.end(), [&](const TrustedKey& k) {
            return std::memcmp(k.publicKey, pk, sizeof pk) == 0;
        });
        if (listed == trust.keys.end()) return mismatch("the certificate was signed with a key that is not trusted");
        found.trustedAs = listed->label;
        std::fprintf(out, "Trusted key: %s\n", listed->label.empty() ? "(no label)" : printable(listed->label).c_str());
    }
    std::fprintf(out, "Signature: sound\n");

    // The report beside it, as written.
    const size_t slash = path.rfind('/');
    // The slash is kept in the part taken: for LOGS/12.json and a report 12.LOG this gives
    // LOGS/12.LOG. Without a slash the report is looked for in the current directory.
    const std::string reportPath = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + reportFile;
    std::string reportText;
    if (!readOrdinaryFile(reportPath, off_t(1) << 40, reportText, why))
        return cannot("the report " + reportPath + " cannot be read: " + why);
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(reportText.data()), reportText.size());
    // A comparison of text, with no folding of case, so the certificate must hold the digest in
    // the form toHex writes. The expected digest is part of the signed object, and this ties the
    // report to the signature tested above.
    if (toHex(digest, sizeof digest) != reportDigest)
        return mismatch("the report " + reportPath + " is not the one the certificate was made with");
    std::fprintf(out, "Report %s: its digest matches\n", printable(reportPath).c_str());
    // Another state than "finished" is only noted: the certificate of a run that stopped early can
    // be sound, and the verdict here concerns the papers, not how far the run came.
    const Json* state = c->member("state");
    if (state && state->kind == Json::Kind::string && state->string != "finished")
        std::fprintf(out, "Note: the run's state is \"%s\"\n", printable(state->string).c_str());
    std::fprintf(out, "Verdict: SOUND\n");
    return kCheckSound;
}

// ---- What a sector should hold ----

namespace {

// Where in its pass's sweep the sector comes, from 0.
uint64_t sweepIndex(const CheckedDrive& d, bool backToFront, uint64_t sector) {
    return pass::sweepIndex(sector, d.sectors, d.sectorsPerTrack, backToFront);
}

// What pass p left in the sector: a pointer into its track for a pattern,
// else the random data made into `scratch`.
const uint8_t* contentOf(const CheckedDrive& d, const CheckedPass& p, uint64_t sector, uint8_t (&scratch)[512]) {
    // The first letter is enough, as random is the only kind beginning with r that readPass lets
    // through. The data depend on the sector's place in the sweep, not on its number, so the
    // pass's direction has to be taken into account.
    if (p.kind[0] == 'r') {  // random
        pass::randomSector(p.seed, sweepIndex(d, p.backToFront, sector), scratch);
        return scratch;
    }
    // Laid over each track from its first byte.
    const size_t bytes = size_t(d.sectorsPerTrack) * 512;
    // The track is laid out once for each pass and kept in the pass itself, then reused for every
    // later sector; a fresh pass has no track, so the sizes differ the first time. At most 64
    // sectors to a track means at most 32,768 bytes. Pointers handed out stay good as long as the
    // track is not resized.
    if (p.track.size() != bytes) {
        p.track.resize(bytes);
        pass::layPattern(p.pattern, reinterpret_cast<uint8_t*>(p.track.data()), bytes);
    }
    // The pattern starts anew on each track, so the place within the track decides: with 63
    // sectors to a track, sector 130 takes the bytes from 4 * 512 on, just as sector 4 does.
    return reinterpret_cast<const uint8_t*>(p.track.data()) + (sector % d.sectorsPerTrack) * 512;
}

// The contents the sector may hold (see expectedContents), as pointers.
int candidates(const CheckedDrive& d, uint64_t sector, const uint8_t* (&out)[2], uint8_t (&scratch)[2][512]) {
    int reached = -1;  // the last pass that reached the sector
    // Searches from the newest pass back and stops at the first whose sweep got as far as the
    // sector, since later writing replaces earlier. The result is 0 if no pass got there, -1 if
    // the content is not known, else the number of contents to accept, 1 or 2.
    for (int i = int(d.passes.size()) - 1; i >= 0 && reached < 0; --i) {
        const CheckedPass& p = d.passes[size_t(i)];
        if (sweepIndex(d, p.backToFront, sector) < p.completed) reached = i;
    }
    if (reached < 0) return 0;
    const CheckedPass& last = d.passes[size_t(reached)];
    if (last.kind == "firmware" && last.pattern.empty()) return -1;
    int found = 0;
    out[found] = contentOf(d, d.passes[size_t(reached)], sector, scratch[found]);
    ++found;
    // A pass cut off before it came this far may still have written here:
    // its transfers in flight end whatever stops it.
    const CheckedPass& cut = d.passes.back();
    // Take 1000 sectors, a first pass complete and a second stopped at 400, both front to back.
    // Sector 300 must hold the second pass's content. Sector 500 was reached by the first only,
    // yet the second's content is accepted there as well. A cut firmware command without known
    // content adds no candidate, as there is nothing to compare with.
    if (int(d.passes.size()) - 1 > reached && cut.completed < d.sectors && !(cut.kind == "firmware" && cut.pattern.empty())) {
        out[found] = contentOf(d, d.passes.back(), sector, scratch[found]);
        ++found;
    }
    return found;
}

}  // namespace

int expectedContents(const CheckedDrive& d, uint64_t sector, uint8_t (&contents)[2][512]) {
    const uint8_t* at[2] = {};
    uint8_t scratch[2][512];
    const int n = candidates(d, sector, at, scratch);
    // Copied out because the pointers may lead into the local scratch, which ends with this
    // function. Only the first n entries of contents are written; with n of 0 or -1 the loop does
    // not run and the caller's array stays as it was.
    for (int i = 0; i < n; ++i) std::memcpy(contents[i], at[i], 512);
    return n;
}

// ---- Re-reading a drive ----

namespace {

// Memory from aligned_alloc has to be given back with free; the default deleter of unique_ptr
// would use delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Finds the first range that starts after the sector; only the range before that one can contain
// it. With [10, 19] and [50, 59], sector 25 leads to [50, 59], and 25 lies past the 19 of the one
// before, so it is not listed. A sector before the first range gives begin() and false.
bool notSanitized(const CheckedDrive& d, uint64_t sector) {
    auto it = std::upper_bound(d.notSanitized.begin(), d.notSanitized.end(), sector,
                               [](uint64_t s, const std::pair<uint64_t, uint64_t>& r) { return s < r.first; });
    return it != d.notSanitized.begin() && sector <= std::prev(it)->second;
}

// The monotonic clock does not jump when the system's time is set, so the interval between two
// progress lines stays true.
double seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Each sector counted in read also falls into exactly one of matched, differing, unknown,
// unreadable and noContent; skipped ones are not part of read. The list differ stops at ten
// entries and takes unreadable sectors too, so totals must come from the counters, not from its
// size.
struct Tally {
    uint64_t read = 0, matched = 0, skipped = 0, unknown = 0, unreadable = 0, noContent = 0;
    std::vector<uint64_t> differ;  // every sector that differs; the first are named
    uint64_t differing = 0;
};

void judge(const CheckedDrive& d, uint64_t sector, const uint8_t* data, Tally& t) {
    ++t.read;
    const uint8_t* expected[2] = {};
    uint8_t scratch[2][512];
    const int n = candidates(d, sector, expected, scratch);
    if (n == 0) {
        ++t.unknown;
        return;
    }
    if (n < 0) {
        ++t.noContent;
        return;
    }
    // One agreeing content is enough, and the return keeps a sector from being counted twice when
    // both candidates are alike, as with two passes of zeroes.
    for (int i = 0; i < n; ++i)
        if (std::memcmp(data, expected[i], 512) == 0) {
            ++t.matched;
            return;
        }
    ++t.differing;
    if (t.differ.size() < 10) t.differ.push_back(sector);
}

// Reads the sectors [first, first + count) in chunks queued on the drive,
// judging each sector that is not listed as not sanitized.
class Reading {
public:
    Reading(pc::Drive& drive, const CheckedDrive& d, Tally& t, uint64_t total)
        : drive_(drive), d_(d), t_(t), total_(total), progress_(::isatty(2)) {}

    bool allocate() {
        for (auto& b : buffers_) {
            // aligned_alloc wants a size that is a multiple of the alignment: a chunk is 2048 *
            // 512 = 1,048,576 bytes, or 256 times 4096. The buffer for single sectors gets a full
            // 4096 bytes for the same reason, though only 512 are used. Must succeed before run or
            // one is called.
            b.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, kChunk * 512)));
            if (!b) return false;
        }
        single_.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, 4096)));
        return bool(single_);
    }

    // Every sector from first to last, in chunks.
    void run(uint64_t first, uint64_t last) {
        uint64_t next = first;
        size_t submitted = 0, taken = 0;
        while (taken < submitted || next <= last) {
            // Keeps up to four transfers queued while judging what has come back. Buffers are
            // reused in turn by submitted % kDepth, so this relies on next() returning transfers
            // in the order they were submitted: only then is the slot about to be reused the one
            // already settled. The last chunk is shortened to fit; 5000 sectors go out as 2048,
            // 2048 and 904.
            while (submitted - taken < kDepth && next <= last) {
                const uint32_t count = uint32_t(std::min<uint64_t>(kChunk, last - next + 1));
                drive_.submit(false, next, count, buffers_[submitted % kDepth].get());
                next += count;
                ++submitted;
            }
            pc::QueuedTransfer q;
            // Leaving early leaves sectors uncounted. checkDrive sees that fewer were compared
            // than asked for and does not call the drive good.
            if (!drive_.next(q)) break;
            settle(q);
            ++taken;
        }
    }

    // One sector by itself.
    void one(uint64_t sector) {
        // Fills in a transfer by hand so that settle can judge it like a queued one. It has a
        // buffer of its own because settle may call it in the middle of a chunk whose buffer still
        // holds sectors to be judged.
        pc::QueuedTransfer q;
        q.block = sector;
        q.count = 1;
        q.buffer = single_.get();
        q.status = drive_.read(sector, 1, q.buffer, q.done);
        settle(q);
    }

private:
    static constexpr uint32_t kChunk = 2048;  // 1 MiB
    static constexpr size_t kDepth = 4;

    // Sorts each sector of a finished transfer into the tally. The listed sectors are sifted out
    // before the status is looked at, so an unreadable sector that the certificate already gives
    // up on counts as skipped, not as a failure.
    void settle(const pc::QueuedTransfer& q) {
        const auto* data = static_cast<const uint8_t*>(q.buffer);
        for (uint32_t i = 0; i < q.count; ++i) {
            const uint64_t sector = q.block + i;
            if (notSanitized(d_, sector)) {
                ++t_.skipped;
                continue;
            }
            // The first q.done sectors of a failed transfer are still judged from the buffer. If a
            // chunk of 2048 fails with 100 done, those 100 are judged as they are and the other
            // 1948 are read one by one.
            if (q.status != pc::DiskStatus::ok && i >= q.done) {
                // Read again by itself: one bad sector does not hide its
                // neighbours.
                if (q.count > 1) {
                    // This calls settle again with a count of 1, where a failure is recorded
                    // instead of retried, so the recursion goes no deeper than one level.
                    one(sector);
                    continue;
                }
                ++t_.read;
                ++t_.unreadable;
                if (t_.differ.size() < 10) t_.differ.push_back(sector);
                continue;
            }
            judge(d_, sector, data + size_t(i) * 512, t_);
        }
        // Written to the standard error and only when that is a terminal, at most about twice a
        // second. Skipped sectors count as done, since a full read passes over them too and would
        // otherwise never show 100 %.
        if (progress_ && seconds() - shown_ > 0.5) {
            shown_ = seconds();
            const uint64_t done = t_.read + t_.skipped;
            std::fprintf(stderr, "\rRead %llu of %llu sectors (%.0f %%)  ", (unsigned long long)done,
                         (unsigned long long)total_, total_ ? 100.0 * double(done) / double(total_) : 100.0);
        }
    }

    pc::Drive& drive_;
    const CheckedDrive& d_;
    Tally& t_;
    uint64_t total_;
    bool progress_;
    double shown_ = 0;
    std::unique_ptr<uint8_t, FreeDeleter> buffers_[kDepth], single_;
};

}  // namespace

// Gives, in ascending order and without overlap, the sectors that some pass reached less those
// listed as not sanitized. It must agree with candidates on what a pass reached, because the
// sample is drawn from here and judged there.
std::vector<std::pair<uint64_t, uint64_t>> checkableSectors(const CheckedDrive& d) {
    using Range = std::pair<uint64_t, uint64_t>;
    std::vector<Range> reached;
    const uint64_t perTrack = d.sectorsPerTrack ? d.sectorsPerTrack : 1, tracks = d.sectors / perTrack;
    for (const CheckedPass& p : d.passes) {
        const uint64_t n = std::min(p.completed, d.sectors);
        if (n == 0) continue;
        if (!p.backToFront) {
            reached.emplace_back(0, n - 1);
            continue;
        }
        // Whole tracks from the back, then the first sectors of the track
        // before them.
        const uint64_t whole = n / perTrack, part = n % perTrack;
        // With 630 sectors, 63 to a track and 150 completed from the back: 150 is 2 whole tracks
        // and 24 sectors over. The whole tracks are 504 to 629, and the rest is 441 to 464, the
        // start of the track before, as sectors within a track are written forwards.
        if (whole) reached.emplace_back((tracks - whole) * perTrack, d.sectors - 1);
        if (part) reached.emplace_back((tracks - 1 - whole) * perTrack, (tracks - 1 - whole) * perTrack + part - 1);
    }
    std::sort(reached.begin(), reached.end());
    std::vector<Range> merged;
    // Sorted by first sector, so each range can only touch or overlap the last one merged. The + 1
    // joins neighbours as well: 0 to 99 and 100 to 199 become 0 to 199. Without merging, sectors
    // reached by several passes would count several times in the pool.
    for (const Range& r : reached) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    // Less the ranges listed NOT sanitized (in order, apart).
    std::vector<Range> left;
    size_t k = 0;
    for (Range r : merged) {
        while (k < d.notSanitized.size() && d.notSanitized[k].second < r.first) ++k;
        // Cuts the gaps out from left to right. From 0 to 99 with gaps 10 to 19 and 90 to 120, it
        // leaves 0 to 9 and 20 to 89; the second gap passes the end, so r.first becomes 100 and
        // nothing more is added. The walk uses j and leaves k in place, because a gap reaching
        // past this range may also cut the next one.
        size_t j = k;
        for (; j < d.notSanitized.size() && d.notSanitized[j].first <= r.second; ++j) {
            const Range& gap = d.notSanitized[j];
            if (gap.first > r.first) left.emplace_back(r.first, gap.first - 1);
            if (gap.second >= r.second) {
                r.first = r.second + 1;  // nothing left of it
                break;
            }
            r.first = gap.second + 1;
        }
        if (r.first <= r.second) left.push_back(r);
    }
    return left;
}

// Returns the drive's number counted from 1, with 0 for none or several and the reason in why. A
// number within the certificate's count wins over a serial or file name of the same digits; one
// beyond it, such as 7 with three drives, is still tried as a serial or file name. Fewer than ten
// digits keeps the value within an int.
int findDrive(const CheckedCertificate& c, const std::string& which, std::string& why) {
    uint64_t number = 0;
    if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos && which.size() < 10) {
        number = std::stoull(which);
        if (number >= 1 && number <= c.drives.size()) return int(number);
    }
    std::vector<int> found;
    for (size_t i = 0; i < c.drives.size(); ++i) {
        const CheckedDrive& d = c.drives[i];
        const size_t slash = d.file.rfind('/');
        const std::string last = slash == std::string::npos ? d.file : d.file.substr(slash + 1);
        // Empty serials and file names are left out, so a drive for which the certificate names
        // none cannot be found by them. An image file is found by its whole path or by its last
        // part.
        if ((!d.serial.empty() && d.serial == which) || (!d.file.empty() && (d.file == which || last == which)))
            found.push_back(int(i + 1));
    }
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        why = "the certificate has no drive " + which + " (it has " + std::to_string(c.drives.size()) +
              (c.drives.size() == 1 ? " drive" : " drives") + "; give its number, serial or image file)";
    } else {
        why = "drives";
        for (size_t i = 0; i < found.size(); ++i)
            why += (i == 0 ? " " : i + 1 == found.size() ? " and " : ", ") + std::to_string(found[i]);
        why += " of the certificate are all " + which + "; give the drive's number";
    }
    return 0;
}

// Compares the size and, for a block device, the identity before any sector is read, so that a
// wrong target is reported as that and not as thousands of differing sectors. Then it reads all
// sectors, the whole pool or a sample, and draws the verdict from the tally. k counts from 1, as
// findDrive returns it.
int checkDrive(const CheckedCertificate& c, int k, const std::string& target, bool full,
               uint64_t sample, FILE* out, const pc::KernelTables& tables) {
    if (k < 1 || size_t(k) > c.drives.size()) {
        std::fprintf(out, "Cannot check: the certificate has no drive %d (it has %zu)\n", k, c.drives.size());
        return kCheckCannot;
    }
    const CheckedDrive& d = c.drives[size_t(k - 1)];
    std::string error;
    const std::unique_ptr<pc::Drive> drive = pc::openForReading(target, error);
    if (!drive) {
        std::fprintf(out, "Cannot check: %s\n", printable(error).c_str());
        return kCheckCannot;
    }
    std::fprintf(out, "Drive %d: %s (%s), %llu sectors, ended %s\n", k, printable(d.name).c_str(),
                 printable(d.identity).c_str(), (unsigned long long)d.sectors, printable(d.ended).c_str());
    struct stat st {};
    const bool statted = ::stat(target.c_str(), &st) == 0;
    // An image of 1300 bytes, for example, is 2 sectors and 276 bytes. It is reported by itself
    // because a count of whole sectors alone would not show the bytes left over.
    if (statted && S_ISREG(st.st_mode) && st.st_size % 512 != 0) {
        std::fprintf(out, "DOES NOT MATCH: %s is not a whole number of sectors (%llu sectors and %llu bytes)\n",
                     printable(target).c_str(), (unsigned long long)(st.st_size / 512),
                     (unsigned long long)(st.st_size % 512));
        return kCheckMismatch;
    }
    if (drive->sectorCount() != d.sectors) {
        std::fprintf(out, "DOES NOT MATCH: %s has %llu sectors, the certificate's drive %llu\n",
                     printable(target).c_str(), (unsigned long long)drive->sectorCount(),
                     (unsigned long long)d.sectors);
        return kCheckMismatch;
    }
    // Only block devices are asked for model and serial; an image file is judged by size and
    // content. A model or serial that the certificate leaves empty is not compared.
    if (statted && S_ISBLK(st.st_mode)) {
        const pc::DriveFacts facts = pc::driveFacts(target, true, tables);
        if ((!d.model.empty() && facts.model != d.model) || (!d.serial.empty() && facts.serial != d.serial)) {
            std::fprintf(out, "DOES NOT MATCH: %s is %s, serial %s; the certificate's drive %s, serial %s\n",
                         printable(target).c_str(), printable(facts.model).c_str(),
                         printable(facts.serial).c_str(), printable(d.model).c_str(),
                         printable(d.serial).c_str());
            return kCheckMismatch;
        }
    }
    // Printed for the reader only: neither this nor the two notes below changes the verdict, which
    // rests on the sectors that are read.
    if (d.nativeSectors)
        std::fprintf(out, "Hidden area: sectors %llu to %llu (%llu sectors) NOT sanitized, past the %llu the drive "
                          "addressed, not read: %s\n",
                     (unsigned long long)d.sectors, (unsigned long long)(d.nativeSectors - 1),
                     (unsigned long long)(d.nativeSectors - d.sectors), (unsigned long long)d.sectors,
                     printable(d.hiddenReason).c_str());
    if (!d.hiddenUnchecked.empty())
        std::fprintf(out, "Note: hidden areas could not be checked: %s\n", printable(d.hiddenUnchecked).c_str());
    if (!d.notSanitizedKnown)
        std::fprintf(out, "Note: the certificate does not list this drive's sectors not sanitized (the run "
                          "was cut off); sectors left with their old data count as differing\n");

    // The sample is drawn from the sectors whose content the certificate
    // tells, never from those it lists NOT sanitized or no pass reached.
    const std::vector<std::pair<uint64_t, uint64_t>> pool = checkableSectors(d);
    uint64_t poolSize = 0;
    for (const auto& r : pool) poolSize += r.second - r.first + 1;
    // The 2 stands for the first and last sector of the pool, which are read besides the random
    // ones: the default of 4096 asks for 4098, and a pool no larger than that is simply read
    // whole. An empty pool takes this way too, which keeps it from the random branch, where
    // poolSize - 1 would wrap.
    const bool wholePool = !full && sample + 2 >= poolSize;
    const uint64_t asked = full || wholePool ? poolSize : sample + 2;

    Tally t;
    Reading reading(*drive, d, t, full ? d.sectors : asked);
    if (!reading.allocate()) {
        std::fprintf(out, "Cannot check: out of memory\n");
        return kCheckCannot;
    }
    if (full) {
        // A drive of no sectors is left out, as sectors - 1 would wrap to the largest number and
        // run would set out to read that far.
        if (d.sectors) reading.run(0, d.sectors - 1);
    } else if (wholePool) {
        for (const auto& r : pool) reading.run(r.first, r.second);
    } else {
        // The index-th sector of the pool, from 0.
        auto at = [&](uint64_t index) {
            // Walks the ranges, taking off the size of each one passed. With 0 to 9 and 20 to 29,
            // index 12 is beyond the first ten, leaving 2, which is sector 22. For an index below
            // poolSize the loop returns; the line after it only gives the function an end.
            for (const auto& r : pool) {
                if (index <= r.second - r.first) return r.first + index;
                index -= r.second - r.first + 1;
            }
            return pool.back().second;
        };
        // A set, so a sector drawn twice counts once and drawing goes on until enough different
        // ones are found. That ends because this branch is taken only when the pool holds more
        // sectors than are asked for. The set is also in order, so the reads move forwards over
        // the drive.
        std::set<uint64_t> chosen{at(0), at(poolSize - 1)};
        std::mt19937_64 random(std::random_device{}());
        std::uniform_int_distribution<uint64_t> any(0, poolSize - 1);
        while (chosen.size() < sample + 2) chosen.insert(at(any(random)));
        for (const uint64_t s : chosen) reading.one(s);
    }
    if (::isatty(2)) std::fputs("\r\033[K", stderr);

    std::fprintf(out, "Read %llu sectors: %llu match, %llu differ", (unsigned long long)t.read,
                 (unsigned long long)t.matched, (unsigned long long)(t.differing + t.unreadable));
    if (t.unreadable) std::fprintf(out, " (%llu could not be read)", (unsigned long long)t.unreadable);
    std::fprintf(out, "\n");
    if (t.skipped)
        std::fprintf(out, "Skipped %llu sectors the certificate lists as NOT sanitized\n",
                     (unsigned long long)t.skipped);
    if (t.unknown)
        std::fprintf(out, "%llu sectors no pass reached: their content cannot be checked\n",
                     (unsigned long long)t.unknown);
    if (t.noContent)
        std::fprintf(out,
                     "%llu sectors were last written by a firmware command whose content the drive does not "
                     "promise: they cannot be checked by content\n",
                     (unsigned long long)t.noContent);
    if (!t.differ.empty()) {
        std::fprintf(out, "First sectors that differ:");
        for (const uint64_t s : t.differ) std::fprintf(out, " %llu", (unsigned long long)s);
        std::fprintf(out, "\n");
    }
    // Only sectors with a known content count, an unreadable one as a failed comparison. Skipped,
    // unreached and unpromised sectors are left out, so they cannot make the figures below look
    // better.
    const uint64_t compared = t.matched + t.differing + t.unreadable;
    // Each sector misses a fault of 0.1 % with a chance of 0.999, so n of them miss it with 0.999
    // to the power n: 4098 sectors give about 0.017, shown as 1.7 %. A full read or a pool read
    // whole is no sample, so the line is left out there.
    if (!full && !wholePool && compared > 0)
        std::fprintf(out,
                     "Had 0.1 %% of the sectors been bad, a sample of %llu would have missed them all with "
                     "a chance of %.2g %%\n",
                     (unsigned long long)compared, 100.0 * std::pow(0.999, double(compared)));
    // Tested first: one differing sector settles the matter, even if others could not be compared.
    if (t.differing + t.unreadable) {
        std::fprintf(out, "Verdict: the drive does NOT hold what the certificate says\n");
        return kCheckMismatch;
    }
    if (poolSize == 0) {
        std::fprintf(out, "Verdict: CANNOT CHECK: no pass reached a sector the certificate does not list as "
                          "NOT sanitized, so no sector could be compared\n");
        return kCheckCannot;
    }
    // A good verdict needs each sector asked for to have been compared. In a full read asked is
    // the size of the pool, so sectors outside it, skipped or unreached, do not count against the
    // drive, while those of unpromised content do.
    if (compared == 0 || compared < std::min(asked, poolSize)) {
        std::fprintf(out,
                     "Verdict: CANNOT CHECK: %llu of the %llu sectors to compare could be compared (the others "
                     "were last written by a firmware command whose content the drive does not promise)\n",
                     (unsigned long long)compared, (unsigned long long)std::min(asked, poolSize));
        return kCheckCannot;
    }
    std::fprintf(out, "Verdict: every sector read holds what the certificate says (%llu sectors compared)\n",
                 (unsigned long long)compared);
    return kCheckSound;
}

// Makes text from the certificate, the drive or the command line fit for a terminal, where control
// characters could move the cursor or change what is shown. An escape byte comes out as \x1b. The
// backslash is doubled so that such a sequence cannot be confused with the same characters in the
// text itself. Other UTF-8 passes unchanged.
std::string printable(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = uint8_t(s[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r' || c == '\n' || c == '\t') {
            out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: the terminal's other controls.
            const auto low = uint8_t(s[++i]);
            out += "\\u00";
            out += hex[low >> 4];
            out += hex[low & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// ---- The program ----

namespace {

const char kUsage[] =
    "Usage: quellor-check [--fingerprint FINGERPRINT | --keys FILE] CERTIFICATE\n"
    "       quellor-check [--fingerprint FINGERPRINT | --keys FILE] CERTIFICATE\n"
    "                     --drive DRIVE TARGET [--sample N | --full]\n"
    "\n"
    "Checks the certificate LOGS/n.json of a sanitize run: its signature, and that\n"
    "the report LOGS/n.LOG beside it is the one it was made with. Prints the\n"
    "fingerprint of the key that signed it; with --fingerprint, a certificate\n"
    "signed with another key does not match; with --keys, one signed with a key\n"
    "that FILE does not list (a line each: the public key in 64 hex digits, then\n"
    "optionally a blank and a label, as KEYS/signing.pub holds it).\n"
    "\n"
    "With --drive, also reads a drive of the certificate back from TARGET, a block\n"
    "device or an image file opened read only: DRIVE is its number (from 1, in\n"
    "the report's order), its serial number or its image file's name. Every\n"
    "sector read is compared with what the last pass that reached it left there:\n"
    "by default 4096 sectors at random among those a pass reached and the\n"
    "certificate does not list as not sanitized, and the first and the last of\n"
    "them (--sample N for another number), every sector with --full. Sectors the\n"
    "certificate lists as not sanitized are skipped and counted.\n"
    "\n"
    "Exit status: 0 sound, 1 does not match (signature, key, report, sector, the\n"
    "target's size or identity), 2 cannot check (unreadable, malformed, unsigned,\n"
    "unknown schema, no sector that could be compared).\n";

// The whole text has to be a number: *end catches trailing characters, as in "12x", and errno a
// value too large for 64 bits, which is why it is cleared first. On false v is left as it was.
bool wholeNumber(const char* s, uint64_t& v) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(s, &end, 10);
    if (errno || *end || *s == '-') return false;
    v = n;
    return true;
}

}  // namespace

// Goes through the options first, then the rules between them, then the trusted keys, the
// certificate and last the drive. Wrong usage returns the same status as a check that could not be
// made, so a script cannot take a mistyped command for a sound certificate.
int quellorCheckMain(int argc, char** argv) {
    std::string certificate, target, drive, keysFile;
    Trust trust;
    uint64_t sample = 4096;
    bool full = false, sampled = false;
    auto usage = [&](const char* why) {
        std::fprintf(stderr, "quellor-check: %s\n%s", why, kUsage);
        return kCheckCannot;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--full") {
            full = true;
        } else if (a == "--sample") {
            if (i + 1 >= argc || !wholeNumber(argv[++i], sample) || sample == 0)
                return usage("--sample needs a number of sectors");
            sampled = true;
        } else if (a == "--drive") {
            // An empty drive name is refused here because an empty drive later means that none was
            // asked for, and the re-reading would be left out without a word.
            if (i + 2 >= argc || !*argv[i + 1])
                return usage("--drive needs a drive (its number from 1, serial or image file) and a target");
            drive = argv[i + 1];
            target = argv[i + 2];
            i += 2;
        } else if (a == "--fingerprint") {
            if (i + 1 >= argc) return usage("--fingerprint needs a fingerprint");
            trust.fingerprint = argv[++i];
        } else if (a == "--keys") {
            if (i + 1 >= argc) return usage("--keys needs a file of trusted keys");
            keysFile = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else if (certificate.empty()) {
            certificate = a;
        } else {
            return usage("one certificate at a time");
        }
    }
    if (certificate.empty()) return usage("which certificate?");
    if (full && sampled) return usage("--sample and --full exclude each other");
    if ((full || sampled) && drive.empty()) return usage("--sample and --full go with --drive");
    if (!keysFile.empty()) {
        std::string why;
        if (!readTrustedKeys(keysFile, trust.keys, why)) {
            std::fprintf(stdout, "Cannot check: the trusted keys: %s\n", printable(why).c_str());
            return kCheckCannot;
        }
        trust.useKeys = true;
    }
    CheckedCertificate found;
    const int verdict = checkCertificate(certificate, trust, found, stdout);
    // The target is read only once the certificate has proved sound, since what its sectors should
    // hold comes from that certificate. Otherwise the certificate's own verdict is the exit
    // status.
    if (verdict != kCheckSound || drive.empty()) return verdict;
    std::string why;
    const int k = findDrive(found, drive, why);
    if (k == 0) {
        std::fprintf(stdout, "Cannot check: %s\n", printable(why).c_str());
        return kCheckCannot;
    }
    return checkDrive(found, k, target, full, sample, stdout);
}

}  // namespace cert
