// Divisions: answers; reading the run from the certificate; the check; the
// upload.
#include "depot/upload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "check/quellor_check.h"
#include "log/json.h"
#include "log/signkey.h"

namespace depot {

// ---- Answers ----

Answer refusal(int status, const std::string& what, const std::string& why) {
    // Both texts go through appendJsonString because they can carry quotes or line breaks, for
    // instance a reason that repeats the certificate's own words; only the fixed parts are joined
    // as they stand.
    std::string json = "{\"error\":";
    cert::appendJsonString(json, what);
    json += ",\"reason\":";
    cert::appendJsonString(json, why);
    return {status, json + "}"};
}

namespace {

// ---- Reading the run from the certificate ----

std::optional<std::string> text(const cert::Json* obj, const char* name) {
    // A null `obj` counts as a missing field, so a lookup can be chained on a member that may be
    // absent, as in text(c->member("report"), "file"). A value of another kind also gives nullopt.
    const cert::Json* v = obj ? obj->member(name) : nullptr;
    if (!v || v->kind != cert::Json::Kind::string) return std::nullopt;
    return v->string;
}

std::optional<int64_t> integer(const cert::Json* obj, const char* name) {
    const cert::Json* v = obj ? obj->member(name) : nullptr;
    if (!v || v->kind != cert::Json::Kind::integer) return std::nullopt;
    return v->integer;
}

// The run's fields beside what the checker reads; the checker has already
// found the form sound.
void readRun(const cert::Json& file, RunRecord& run) {
    // Call this only once the checker has found the certificate sound: `c` and `drives` are used
    // below without a null test.
    const cert::Json* c = file.member("certificate");
    run.start = text(c, "start").value_or("");
    // Optional fields stay null when the certificate lacks them, while `start`, `state` and the
    // report's name fall back to an empty string.
    run.end = text(c, "end");
    run.state = text(c, "state").value_or("");
    run.operatorName = text(c, "operator");
    run.media = text(c, "media");
    const cert::Json* method = c->member("method");
    run.method = text(method, "name");
    const cert::Json* host = c->member("host");
    if (host && host->kind == cert::Json::Kind::object) {
        std::string h;
        // The parts present are joined by single spaces: vendor "V" and serial "S" without a
        // product give "V S". With none of them, run.host stays null.
        for (const char* part : {"vendor", "product", "serial"})
            if (auto v = text(host, part)) h += (h.empty() ? "" : " ") + *v;
        if (!h.empty()) run.host = h;
    }
    run.reportFile = text(c->member("report"), "file").value_or("");
    const cert::Json* drives = c->member("drives");
    int position = 0;
    for (const cert::Json& d : drives->items) {
        DriveRecord r;
        // Incremented before use, so the first drive gets position 1.
        r.position = ++position;
        r.name = text(&d, "name").value_or("");
        r.identity = text(&d, "identity").value_or("");
        r.ended = text(&d, "ended").value_or("");
        r.model = text(&d, "model");
        r.serial = text(&d, "serial");
        r.wwn = text(&d, "wwn");
        r.level = text(&d, "level");
        // The method is read once for the run and copied to each of its drives.
        r.method = run.method;
        // A missing count stays null, meaning not known, which differs from a count of 0; missing
        // sectors, in contrast, become 0.
        r.notSanitized = integer(d.member("not_sanitized"), "count");
        r.sectors = integer(&d, "sectors").value_or(0);
        run.drives.push_back(std::move(r));
    }
}

// ---- The check ----

// A directory made for one check and removed with what it holds.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& under) {
        std::string pattern = under + "/check.XXXXXX";
        // mkdtemp replaces the X's in `pattern` itself, so the name is copied only after it
        // succeeds. On failure path_ stays empty, which the caller tests and the destructor skips.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            // The error_code overload reports a failed removal instead of throwing, as a
            // destructor must not throw.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool writeWhole(const std::string& path, const std::string& bytes) {
    // O_EXCL makes the call fail if the name already exists, so one file laid for the check cannot
    // overwrite another.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted
        // call is repeated. Empty `bytes` skip the loop and leave an empty file.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    // close can report a write error that came late, so its result decides too.
    return ::close(fd) == 0;
}

// The line of what the checker said that gives its verdict's reason.
std::string reasonIn(const std::string& said) {
    size_t at = 0;
    while (at < said.size()) {
        size_t end = said.find('\n', at);
        if (end == std::string::npos) end = said.size();
        const std::string line = said.substr(at, end - at);
        // The prefix is 16 characters long, and the first matching line wins. Below, "Cannot check
        // upload.json: no key" would give "no key".
        if (line.rfind("DOES NOT MATCH: ", 0) == 0) return line.substr(16);
        if (line.rfind("Cannot check ", 0) == 0) {
            const size_t colon = line.find(": ");
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
        at = end + 1;
    }
    // With no line of either form, everything the checker said serves as the reason.
    return said;
}

}  // namespace

// ---- The upload ----

Answer takeUpload(Store& store, const std::string& scratch, const std::string& certificate,
                  const std::string& report) {
    // The limit covers both parts together; exactly 64 MiB still passes.
    if (certificate.size() + report.size() > kMaxUploadBytes)
        return refusal(413, "too large", "an upload holds at most 64 MiB");
    if (!cert::cryptoReady()) return refusal(500, "store failed", "the crypto library cannot be set up");
    cert::Json file;
    std::string why;
    if (!cert::parseJson(certificate, file, why)) return refusal(400, "malformed JSON", why);
    if (file.kind != cert::Json::Kind::object || !file.member("certificate") ||
        file.member("certificate")->kind != cert::Json::Kind::object)
        return refusal(400, "not a certificate", "the file holds no certificate object");
    const cert::Json* signature = file.member("signature");
    // A signature of JSON null is treated like an absent one.
    if (!signature || signature->kind == cert::Json::Kind::null) {
        const auto unsignedWhy = text(&file, "unsigned");
        return refusal(403, "unsigned", "the certificate is UNSIGNED" + (unsignedWhy ? ": " + *unsignedWhy : ""));
    }
    const auto keyHex = text(&file, "public_key");
    std::vector<uint8_t> key;
    // The length test must come before the memcpy below, which copies exactly kPublicKeyBytes.
    if (!keyHex || !cert::fromHex(*keyHex, key) || key.size() != cert::kPublicKeyBytes)
        return refusal(400, "not a certificate", "file.public_key is not a key of 32 bytes in hex");
    uint8_t pk[cert::kPublicKeyBytes];
    std::memcpy(pk, key.data(), sizeof pk);
    // The hex is made anew from the key's bytes, so the spelling the sender chose (upper or lower
    // case) does not matter. The same text later becomes run.publicKey.
    const std::string lowerHex = cert::toHex(pk, sizeof pk), fingerprint = cert::keyFingerprint(pk);
    // trustedKey gives nullopt both for an unknown key and for a failing store, and only `why`
    // tells them apart, so it must be empty before the call.
    why.clear();
    if (!store.trustedKey(lowerHex, why)) {
        if (!why.empty()) return refusal(500, "store failed", why);
        return refusal(403, "unknown key", "the certificate is signed by a key this depot does not trust: " +
                                               fingerprint);
    }
    // The checker reads the report beside the certificate under the name
    // the certificate gives; it refuses any name but a report's.
    const auto reportFile = text(file.member("certificate")->member("report"), "file");
    // The name is joined to the scratch path, so it must stay a single entry of that directory:
    // "12.LOG" passes, "../12.LOG" does not. Its length must be 1 to 63.
    const bool plainName = reportFile && reportFile->find('/') == std::string::npos && *reportFile != "." &&
                           *reportFile != ".." && !reportFile->empty() && reportFile->size() < 64;
    if (!plainName) return refusal(400, "not a certificate", "certificate.report.file is not a report's name");

    // `dir` lives until the function returns, so every return below also removes the files.
    ScratchDir dir(scratch);
    if (dir.path().empty()) return refusal(500, "store failed", scratch + ": " + std::strerror(errno));
    const std::string certPath = dir.path() + "/upload.json";
    // A report named "upload.json" would collide with the certificate's own file, and the second
    // O_EXCL open would fail as a store error. It is therefore not written, and the checker is
    // left to refuse the name.
    if ((*reportFile != "upload.json" && !writeWhole(dir.path() + "/" + *reportFile, report)) ||
        !writeWhole(certPath, certificate))
        return refusal(500, "store failed", dir.path() + ": " + std::strerror(errno));
    char* saidText = nullptr;
    size_t saidSize = 0;
    FILE* out = open_memstream(&saidText, &saidSize);
    if (!out) return refusal(500, "store failed", "no memory for the check");
    cert::CheckedCertificate found;
    const int verdict = cert::checkCertificate(certPath, fingerprint, found, out);
    // The stream must be closed before saidText is read, since open_memstream sets the buffer and
    // size only on flush or close. The buffer is then ours to free.
    std::fclose(out);
    std::string said = saidText ? saidText : "";
    std::free(saidText);
    // What the checker said names the scratch files; the depot names the upload.
    for (size_t at; (at = said.find(dir.path() + "/")) != std::string::npos;)
        said.erase(at, dir.path().size() + 1);
    if (verdict != cert::kCheckSound) {
        const std::string reason = reasonIn(said);
        // The kind of refusal is picked by the checker's wording. If those phrases change there,
        // they must change here, or the answer falls through to "not a certificate".
        if (reason.find("signature does not match") != std::string::npos ||
            reason.find("another key") != std::string::npos || reason.find("fingerprint") != std::string::npos)
            return refusal(422, "bad signature", reason);
        if (reason.find("is not the one the certificate was made with") != std::string::npos)
            return refusal(422, "report digest mismatch", reason);
        return refusal(verdict == cert::kCheckMismatch ? 422 : 400, "not a certificate", reason);
    }

    RunRecord run;
    run.publicKey = lowerHex;
    run.fingerprint = fingerprint;
    readRun(file, run);
    uint8_t digest[crypto_hash_sha256_BYTES];
    // The digest is taken over the bytes as received, not over the parsed JSON, so a change of
    // spacing alone gives another digest.
    crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(certificate.data()), certificate.size());
    run.certificateDigest = cert::toHex(digest, sizeof digest);
    run.certificate = certificate;
    run.report = report;
    run.verdict = "SOUND";
    run.checked = said;
    // Tested before putRun, so a run whose state has no rank never reaches the store.
    if (stateRank(run.state) < 0) return refusal(400, "not a certificate", "certificate.state \"" + run.state +
                                                                              "\" is not a state of a run");
    Taken taken{};
    int64_t runId = 0;
    if (!store.putRun(run, taken, runId, why)) return refusal(500, "store failed", why);
    const char* status = taken == Taken::added       ? "taken"
                         : taken == Taken::replaced  ? "replaced"
                         : taken == Taken::alreadyHeld ? "already held"
                                                       : "a later certificate of this run is held";
    std::string json = "{\"status\":";
    cert::appendJsonString(json, status);
    // drivesJson already returns JSON and runId is a number, so neither is escaped.
    json += ",\"run\":" + std::to_string(runId) + ",\"verdict\":\"SOUND\",\"drives\":" + drivesJson(run) + "}";
    return {taken == Taken::added || taken == Taken::replaced ? 201 : 200, json};
}

Answer takeProgress(Store& store, const std::string& publicKey, const std::string& start,
                    const std::string& reportFile, const std::string& progress) {
    if (progress.size() > 4096) return refusal(413, "too large", "a progress note holds at most 4096 bytes");
    bool known = false;
    std::string why;
    // Two outcomes are kept apart: false means the store failed (500), while true with `known`
    // still false means no such run is held (404).
    if (!store.setProgress(publicKey, start, reportFile, progress, known, why))
        return refusal(500, "store failed", why);
    if (!known) return refusal(404, "unknown run", "the depot holds no certificate of this run");
    return {200, "{\"status\":\"noted\"}"};
}

}  // namespace depot
