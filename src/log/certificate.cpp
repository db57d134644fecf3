// Divisions: the record of the run; the renderer (async-signal-safe); writing
// and signing; the events.
#include "log/certificate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/json.h"
#include "log/logging.h"
#include "log/pass_content.h"
#include "log/signkey.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/cp437.h"
#include "pc/dos/command.h"

namespace cert {

// ---- The record of the run ----

namespace {

struct PassRecord {
    int number = 0;
    const char* kind = "pattern";  // "pattern", "text", "random", "zero" or "firmware"
    std::string pattern;           // the bytes laid (pattern, text, zero); "" for random
    std::string text;              // a text pass's text, as UTF-8
    bool hasSeed = false;
    uint32_t seed = 0;
    bool backToFront = false;
    uint64_t startCount = 0;  // the drive's sector counter when the pass began
    bool closed = false;      // its writing sweep has ended
    uint64_t completed = 0;   // sectors written, in the sweep's order (once closed)
    // A firmware pass: the drive's command, how it ended in the drive's
    // words, and what the drive promises its sectors hold afterwards
    // ("zeroes", "none"); empty until the command has ended.
    std::string command, status, content;
};

struct DriveRecord {
    std::string name, identity, device, model, serial, wwn, file;
    uint64_t cylinders = 0;
    uint32_t heads = 0, sectorsPerTrack = 0;
    uint64_t sectors = 0;
    bool verify = false, backToFront = false;
    std::vector<PassRecord> passes;
    std::string ended = "in progress";
    std::string level;  // the level reached, as the report gives it; "" before
    std::string health;  // smartctl's JSON in canonical form; "" when not read
    bool cutOff = false;  // set by the signal handler, which may not allocate
    bool notSanitizedKnown = false;
    uint64_t notSanitized = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // first, last
    // Sectors the drive kept hidden past its addressable ones, which no pass
    // reached (0: none), and why they stayed; why its hidden areas could not
    // be looked at ("" when they were).
    uint64_t nativeSectors = 0;
    std::string hiddenReason, hiddenUnchecked;
    // A drive whose own process recorded it (all drives at once): its
    // canonical form as that process wrote it, which stands for all above.
    std::string rendered;
};

// What stands in the certificate for a drive whose own process left no
// record whole (all drives at once), so that the drives keep their numbers.
DriveRecord notRecorded() {
    DriveRecord d;
    d.name = "(not recorded)";
    d.ended = "not recorded by its process";
    d.heads = d.sectorsPerTrack = 1;
    return d;
}
// Made beforehand: a signal handler renders it.
const DriveRecord kNotRecorded = notRecorded();

struct Facts {
    std::string device, model, serial, wwn, file;
};

struct Run {
    bool open = false;
    // In a drive's own process (all drives at once): only that drive's
    // record is written, unsigned, to a side file the run joins.
    bool side = false;
    // The certificate is never rewritten in place: its new text goes to
    // `temp` (a name no report or certificate has), reaches the medium, and
    // is renamed over `target` in the directory held open as `dirFd`.
    int dirFd = -1, reportFd = -1;
    // The target has been made (its first text written): later writes
    // replace it.
    bool created = false;
    std::string fileName, reportName;
    std::string target, temp;
    // Why the certificate on disk is not the current one ("" while it is):
    // the last write failed.
    std::string failure;
    char start[21] = "", end[21] = "";
    const char* state = "in progress";  // "in progress", "finished", "incomplete", "cut off"
    bool sectionLost = false;  // a drive's section is missing from the report
    const char* cutOffBy = nullptr;
    bool reportComplete = true;
    bool hasHeader = false;
    std::string methodName;
    std::vector<PassRecord> methodPasses;
    bool lastZeroPass = false;
    int16_t options[HD_OPTIONCOUNT] = {};
    bool details = false;
    std::string operatorName, media;
    std::string hostVendor, hostProduct, hostSerial;
    std::vector<DriveRecord> drives;
    Facts nextFacts;
    SigningKey key;
    std::vector<char> buffer;  // where the certificate is rendered
    size_t renderedSize = 0;   // its size as last rendered
};

// The cut-off handler reads all of it: every change below is made with the
// signals held off (pc::CutOffHeld), so that it never finds one half made
// (a list or the buffer moving to a larger place).
Run run;
const volatile uint64_t* sectorCounter = nullptr;

// The length of the UTF-8 sequence at bytes[i] (its shortest form, no
// surrogate), 0 when none begins there.
size_t utf8Sequence(const std::string& bytes, size_t i) {
    const auto b0 = uint8_t(bytes[i]);
    size_t n = 0;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 2;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 3;
    else return 0;
    if (i + n >= bytes.size()) return 0;
    uint32_t c = b0 & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
        const auto b = uint8_t(bytes[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n + 1;
}

// Text as UTF-8: each UTF-8 sequence kept as it is (a file name's), each
// other byte read as code page 437 (what the operator typed on the text
// screen), so that one stray byte never turns the rest into something else.
std::string utf8(const std::string& bytes) {
    std::string s;
    for (size_t i = 0; i < bytes.size();) {
        if (const size_t n = utf8Sequence(bytes, i); n > 0) {
            s.append(bytes, i, n);
            i += n;
            continue;
        }
        const char32_t c = pc::cp437ToUnicode(uint8_t(bytes[i++]));
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

std::string orEmpty(const char* s) { return s ? s : ""; }

// One line of a file of the kernel's DMI table, "" when there is none.
std::string dmi(const char* name) {
    const std::string path = std::string("/sys/class/dmi/id/") + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::string s(text, n > 0 ? size_t(n) : 0);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Sectors written of a pass so far, in its sweep's order.
uint64_t completedOf(const PassRecord& p, const DriveRecord& d) noexcept {
    uint64_t n = p.completed;
    if (!p.closed) n = sectorCounter && *sectorCounter >= p.startCount ? *sectorCounter - p.startCount : 0;
    return n < d.sectors ? n : d.sectors;
}

// The logical number of the sector that a sweep writes as its k-th (from 0).
uint64_t sectorOfSweep(const DriveRecord& d, bool backToFront, uint64_t k) noexcept {
    return pass::sectorOfSweep(k, d.sectors, d.sectorsPerTrack, backToFront);
}

void closeSweep(DriveRecord& d) {
    if (d.passes.empty() || d.passes.back().closed) return;
    PassRecord& p = d.passes.back();
    p.completed = completedOf(p, d);
    p.closed = true;
}

}  // namespace

// ---- The renderer ----
//
// Writes the value of "certificate" in canonical form: members in the order
// of their names, no blank. Only stores into a buffer of a size fixed
// beforehand, so that a signal handler may call it.

namespace {

struct Sink {
    char* at;
    size_t size, used = 0;
    bool full = false;

    void put(const char* s, size_t n) noexcept {
        if (used + n > size) {
            full = true;
            return;
        }
        std::memcpy(at + used, s, n);
        used += n;
    }
    void put(const char* s) noexcept { put(s, std::strlen(s)); }
    void number(uint64_t v) noexcept {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        char out[24];
        for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        put(out, n);
    }
    void string(const char* s, size_t n) noexcept {
        static const char hex[] = "0123456789abcdef";
        put("\"", 1);
        for (size_t i = 0; i < n; ++i) {
            const auto c = uint8_t(s[i]);
            const char* e = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                          : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (e) {
                put(e, 2);
            } else if (c < 0x20) {
                const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                put(u, 6);
            } else {
                put(&s[i], 1);
            }
        }
        put("\"", 1);
    }
    void string(const std::string& s) noexcept { string(s.data(), s.size()); }
    void string(const char* s) noexcept { string(s, std::strlen(s)); }
    // A string, or null when it is empty.
    void orNull(const std::string& s) noexcept {
        if (s.empty()) put("null");
        else string(s);
    }
    void hex(const std::string& bytes) noexcept {
        hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    void hex(const uint8_t* bytes, size_t n) noexcept {
        static const char digits[] = "0123456789abcdef";
        put("\"", 1);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = bytes[i];
            const char two[2] = {digits[b >> 4], digits[b & 15]};
            put(two, 2);
        }
        put("\"", 1);
    }
    void boolean(bool b) noexcept { put(b ? "true" : "false"); }
    void key(const char* name) noexcept {
        string(name);
        put(":", 1);
    }
};

void renderPassKind(Sink& o, const PassRecord& p) noexcept {
    o.key("kind");
    o.string(p.kind);
}

void renderMethodPass(Sink& o, const PassRecord& p) noexcept {
    o.put("{");
    renderPassKind(o, p);
    o.put(",");
    o.key("pattern");
    if (p.pattern.empty()) o.put("null");
    else o.hex(p.pattern);
    o.put(",");
    o.key("text");
    o.orNull(p.text);
    o.put("}");
}

void renderDrivePass(Sink& o, const DriveRecord& d, const PassRecord& p) noexcept {
    const uint64_t done = completedOf(p, d);
    o.put("{");
    o.key("command");
    o.orNull(p.command);
    o.put(",");
    o.key("content");
    o.orNull(p.content);
    o.put(",");
    o.key("direction");
    o.string(p.backToFront ? "back to front" : "front to back");
    o.put(",");
    renderPassKind(o, p);
    o.put(",");
    o.key("last_sector_completed");
    if (done == 0) o.put("null");
    else o.number(sectorOfSweep(d, p.backToFront, done - 1));
    o.put(",");
    o.key("number");
    o.number(uint64_t(p.number));
    o.put(",");
    o.key("pattern");
    if (p.pattern.empty()) o.put("null");
    else o.hex(p.pattern);
    o.put(",");
    o.key("sectors_completed");
    o.number(done);
    o.put(",");
    o.key("seed");
    if (p.hasSeed) o.number(p.seed);
    else o.put("null");
    o.put(",");
    o.key("status");
    o.orNull(p.status);
    o.put(",");
    o.key("text");
    o.orNull(p.text);
    o.put("}");
}

void renderDrive(Sink& o, const DriveRecord& d) noexcept {
    if (!d.rendered.empty()) {
        o.put(d.rendered.data(), d.rendered.size());
        return;
    }
    o.put("{");
    o.key("device");
    o.orNull(d.device);
    o.put(",");
    o.key("ended");
    if (d.cutOff) o.string("cut off");
    else o.string(d.ended);
    o.put(",");
    o.key("file");
    o.orNull(d.file);
    o.put(",");
    o.key("geometry");
    o.put("{");
    o.key("cylinders");
    o.number(d.cylinders);
    o.put(",");
    o.key("heads");
    o.number(d.heads);
    o.put(",");
    o.key("sectors_per_track");
    o.number(d.sectorsPerTrack);
    o.put("},");
    o.key("health");
    if (d.health.empty()) o.put("null");
    else o.put(d.health.data(), d.health.size());
    o.put(",");
    o.key("hidden_area");
    if (d.nativeSectors <= d.sectors) {
        o.put("null");
    } else {
        o.put("{");
        o.key("addressable_sectors");
        o.number(d.sectors);
        o.put(",");
        o.key("native_sectors");
        o.number(d.nativeSectors);
        o.put(",");
        o.key("range");
        o.put("[");
        o.number(d.sectors);
        o.put(",");
        o.number(d.nativeSectors - 1);
        o.put("],");
        o.key("reason");
        o.string(d.hiddenReason);
        o.put("}");
    }
    o.put(",");
    o.key("hidden_areas_not_checked");
    o.orNull(d.hiddenUnchecked);
    o.put(",");
    o.key("identity");
    o.string(d.identity);
    o.put(",");
    o.key("level");
    o.orNull(d.level);
    o.put(",");
    o.key("model");
    o.orNull(d.model);
    o.put(",");
    o.key("name");
    o.string(d.name);
    o.put(",");
    o.key("not_sanitized");
    o.put("{");
    o.key("count");
    if (d.notSanitizedKnown) o.number(d.notSanitized);
    else o.put("null");
    o.put(",");
    o.key("ranges");
    if (!d.notSanitizedKnown) {
        o.put("null");
    } else {
        o.put("[");
        for (size_t i = 0; i < d.ranges.size(); ++i) {
            if (i) o.put(",");
            o.put("[");
            o.number(d.ranges[i].first);
            o.put(",");
            o.number(d.ranges[i].second);
            o.put("]");
        }
        o.put("]");
    }
    o.put("},");
    o.key("passes");
    o.put("[");
    bool first = true;
    for (const PassRecord& p : d.passes) {
        // A random pass has its seed before it writes its first sector: one
        // cut off before that wrote nothing, and is no pass of the drive's.
        if (std::strcmp(p.kind, "random") == 0 && !p.hasSeed) continue;
        if (!first) o.put(",");
        first = false;
        renderDrivePass(o, d, p);
    }
    o.put("],");
    o.key("sector_size");
    o.number(512);
    o.put(",");
    o.key("sectors");
    o.number(d.sectors);
    o.put(",");
    o.key("serial");
    o.orNull(d.serial);
    o.put(",");
    o.key("verify");
    o.boolean(d.verify);
    o.put(",");
    o.key("wwn");
    o.orNull(d.wwn);
    o.put("}");
}

// Whether text[0..n) is one JSON object as a drive's process writes its
// record, as far as can be told without building it: its strings closed,
// its brackets balanced, nothing after it. `endedAt` and `endedLength` get
// where the value of its top-level member "ended" stands, quotes included
// (a length of 0 when it has none). Async-signal-safe.
bool scanRecord(const char* text, size_t n, size_t& endedAt, size_t& endedLength) noexcept {
    endedAt = endedLength = 0;
    if (n == 0 || text[0] != '{') return false;
    // The end of the string that opens at text[i]: its closing quote.
    const auto stringEnd = [&](size_t i) {
        for (++i; i < n && text[i] != '"'; ++i)
            if (text[i] == '\\') ++i;
        return i;
    };
    size_t depth = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            const size_t start = i;
            i = stringEnd(i);
            if (i >= n) return false;
            if (depth == 1 && i - start == 6 && std::memcmp(text + start, "\"ended\"", 7) == 0 && i + 2 < n &&
                text[i + 1] == ':' && text[i + 2] == '"') {
                const size_t value = i + 2;
                i = stringEnd(value);
                if (i >= n) return false;
                endedAt = value;
                endedLength = i - value + 1;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return false;
            if (--depth == 0 && i + 1 != n) return false;
        }
    }
    return depth == 0;
}

// A drive whose record still says it is in progress, when the run is cut
// off or found cut off, ends as cut off (its count of sectors NOT sanitized
// stays unknown).
constexpr char kInProgress[] = "\"in progress\"", kCutOff[] = "\"cut off\"";

// Puts the record that the process of a drive left beside its section file
// `sectionPath` (in sectionPath + ".json") into the certificate as it
// stands, a drive in progress there as cut off; when none is there whole,
// kNotRecorded keeps the drive's place. A record that does not fit leaves
// the sink full. Async-signal-safe.
void renderLeftRecord(Sink& o, const char* sectionPath) noexcept {
    char path[4096];
    const size_t length = std::strlen(sectionPath);
    if (length + 6 > sizeof path) {
        o.full = true;
        return;
    }
    std::memcpy(path, sectionPath, length);
    std::memcpy(path + length, ".json", 6);
    const size_t start = o.used;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool whole = fd >= 0;
    while (whole && !o.full) {
        if (o.used == o.size) {
            o.full = true;
            break;
        }
        const ssize_t r = ::read(fd, o.at + o.used, o.size - o.used);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            whole = r == 0;
            break;
        }
        o.used += size_t(r);
    }
    if (fd >= 0) ::close(fd);
    if (o.full) return;
    char* const record = o.at + start;
    size_t at = 0, ended = 0;
    if (!whole || !scanRecord(record, o.used - start, at, ended)) {
        o.used = start;
        renderDrive(o, kNotRecorded);
        return;
    }
    if (ended == sizeof kInProgress - 1 && std::memcmp(record + at, kInProgress, ended) == 0) {
        const size_t shorter = sizeof kInProgress - sizeof kCutOff;
        std::memcpy(record + at, kCutOff, sizeof kCutOff - 1);
        std::memmove(record + at + sizeof kCutOff - 1, record + at + ended, o.used - start - at - ended);
        o.used -= shorter;
    }
}

// The option flags under their names, in canonical order.
void renderOptions(Sink& o) noexcept {
    // Row numbers of the flags (HD_optionflags order) by name, names sorted.
    static const struct {
        const char* name;
        int row;
    } kOptions[] = {{"allow_interrupt", 5}, {"auto_pause", 7},  {"back_to_front", 1},
                    {"dod_report", 4},      {"last_zero_pass", 2}, {"report", 3},
                    {"unattended", 6},      {"verify", 0}};
    o.put("{");
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        if (i) o.put(",");
        o.key(kOptions[i].name);
        o.boolean(run.options[kOptions[i].row] != 0);
    }
    o.put("}");
}

// With the records left beside the section files `sides` (the drives of a
// run cut off before their sections were joined) after the run's drives.
void renderCertificate(Sink& o, const char (&digest)[65], const char* const* sides = nullptr,
                       size_t sideCount = 0) noexcept {
    o.put("{");
    o.key("cut_off_by");
    if (run.cutOffBy) o.string(run.cutOffBy);
    else o.put("null");
    o.put(",");
    o.key("drives");
    o.put("[");
    for (size_t i = 0; i < run.drives.size(); ++i) {
        if (i) o.put(",");
        renderDrive(o, run.drives[i]);
    }
    for (size_t i = 0; i < sideCount; ++i) {
        if (i || !run.drives.empty()) o.put(",");
        renderLeftRecord(o, sides[i]);
    }
    o.put("],");
    o.key("end");
    if (run.end[0]) o.string(run.end);
    else o.put("null");
    o.put(",");
    o.key("host");
    o.put("{");
    o.key("product");
    o.orNull(run.hostProduct);
    o.put(",");
    o.key("serial");
    o.orNull(run.hostSerial);
    o.put(",");
    o.key("vendor");
    o.orNull(run.hostVendor);
    o.put("},");
    o.key("media");
    if (run.details) o.string(run.media);
    else o.put("null");
    o.put(",");
    o.key("method");
    o.put("{");
    o.key("last_zero_pass");
    o.boolean(run.lastZeroPass);
    o.put(",");
    o.key("name");
    if (run.hasHeader) o.string(run.methodName);
    else o.put("null");
    o.put(",");
    o.key("passes");
    o.put("[");
    for (size_t i = 0; i < run.methodPasses.size(); ++i) {
        if (i) o.put(",");
        renderMethodPass(o, run.methodPasses[i]);
    }
    o.put("]},");
    o.key("operator");
    if (run.details) o.string(run.operatorName);
    else o.put("null");
    o.put(",");
    o.key("options");
    renderOptions(o);
    o.put(",");
    o.key("program");
    o.put("{");
    o.key("name");
    o.string(SanitizerName, strnlen(SanitizerName, sizeof SanitizerName));
    o.put(",");
    o.key("version");
    o.string(kProgramVersion);
    o.put("},");
    o.key("report");
    o.put("{");
    o.key("complete");
    o.boolean(run.reportComplete);
    o.put(",");
    o.key("file");
    o.string(run.reportName);
    o.put(",");
    o.key("sha256");
    o.string(digest, 64);
    o.put("},");
    o.key("schema");
    o.number(kSchema);
    o.put(",");
    o.key("start");
    o.string(run.start);
    o.put(",");
    o.key("state");
    o.string(run.state);
    o.put("}");
}

}  // namespace

// ---- Writing and signing ----

namespace {

// The SHA-256 of the file `fd` as it is, in hex.
void fileDigest(int fd, char (&out)[65]) noexcept {
    static const char hex[] = "0123456789abcdef";
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    uint8_t block[8192];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block, sizeof block, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        crypto_hash_sha256_update(&state, block, size_t(n));
        at += n;
    }
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    for (size_t i = 0; i < sizeof digest; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[64] = 0;
}

// The SHA-256 of the report as it is in its file, in hex.
void reportDigest(char (&out)[65]) noexcept { fileDigest(run.reportFd, out); }

// 0, or the errno of the write that failed.
int writeAll(int fd, const char* data, size_t n) noexcept {
    off_t at = 0;
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return ENOSPC;
        data += w;
        n -= size_t(w);
        at += w;
    }
    return 0;
}

// The name of the file whose step failed in the last replaceFile.
const char* failedFile = "";

// Gives the file `temp` the name `target` too (or instead) only while no
// file or link has that name: renamed without replacing, which FAT takes
// (it has no hard links), else linked where the file system knows no such
// rename. 0, or -1 with errno (EEXIST when the name is taken).
int createName(int dirFd, const char* temp, const char* target) noexcept {
    if (::renameat2(dirFd, temp, dirFd, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return -1;
    return ::linkat(dirFd, temp, dirFd, target, 0);
}

// Puts `data` in place of the file `target` in the directory `dirFd` as one
// step, through the temporary file `temp` beside it: a power cut leaves
// either the old text or the new one, whole. 0, or the errno of what failed
// (failedFile names its file). Async-signal-safe.
// With `create`, the file takes the name `target` only while no file or
// link has it (EEXIST else), so that a certificate's file is never made
// before it has its first text.
int replaceFile(int dirFd, const char* temp, const char* target, const char* data, size_t n,
                bool create = false) noexcept {
    failedFile = temp;
    ::unlinkat(dirFd, temp, 0);  // left by a write cut short
    const int fd = ::openat(dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int err = writeAll(fd, data, n);
    if (!err && (log_certsync ? log_certsync(fd) : ::fdatasync(fd)) != 0) err = errno ? errno : EIO;
    if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
    if (!err && (create ? createName(dirFd, temp, target) : ::renameat(dirFd, temp, dirFd, target)) != 0) {
        err = errno;
        failedFile = target;
    }
    if (create) ::unlinkat(dirFd, temp, 0);
    if (err) {
        ::unlinkat(dirFd, temp, 0);
        return err;
    }
    failedFile = target;
    return ::fsync(dirFd) == 0 ? 0 : errno;
}

// The same for the certificate being written.
int replaceFile(const char* data, size_t n) noexcept {
    const int err = replaceFile(run.dirFd, run.temp.c_str(), run.target.c_str(), data, n, !run.created);
    if (err == 0) run.created = true;
    return err;
}

// What writeOnce returns when the certificate does not fit its buffer.
constexpr int kTooLarge = -1;

// Renders, signs and writes the certificate into its file, synced, with the
// records left beside `sides` (renderCertificate). In the buffer as it
// stands (a signal handler cannot make it larger): kTooLarge when it does
// not fit. 0, or the errno of what failed.
int writeOnce(const char* const* sides = nullptr, size_t sideCount = 0) noexcept {
    // What the certificate or record tells of the report (or of the
    // section) is on the medium before it is: after a power cut the report
    // can only be longer than what was certified, never shorter.
    if (run.reportFd >= 0 && ::fdatasync(run.reportFd) != 0) return errno ? errno : EIO;
    if (run.side) {
        if (run.drives.empty()) return 0;
        Sink o{run.buffer.data(), run.buffer.size()};
        renderDrive(o, run.drives.back());
        if (o.full) return kTooLarge;
        return replaceFile(o.at, o.used);
    }
    char digest[65];
    reportDigest(digest);
    Sink o{run.buffer.data(), run.buffer.size()};
    o.put("{\"certificate\":");
    const size_t begin = o.used;
    renderCertificate(o, digest, sides, sideCount);
    const size_t end = o.used;
    if (run.key.usable) {
        uint8_t signature[kSignatureBytes];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(o.at + begin),
                             end - begin, run.key.secretKey);
        o.put(",\"fingerprint\":");
        o.string(run.key.fingerprint);
        o.put(",\"public_key\":");
        o.hex(run.key.publicKey, kPublicKeyBytes);
        o.put(",\"signature\":");
        o.hex(signature, sizeof signature);
        o.put("}\n");
    } else {
        o.put(",\"signature\":null,\"unsigned\":");
        o.string(run.key.why);
        o.put("}\n");
    }
    if (o.full) return kTooLarge;
    return replaceFile(o.at, o.used);
}

// From the program's own code: the buffer is made large enough first, with
// room for what a cut-off adds.
// 0, or the errno of what failed.
int write() {
    if (!run.open) return 0;
    for (;;) {
        char digest[65] = {};
        std::vector<char>& b = run.buffer;
        if (b.size() < 65536) b.resize(65536);
        Sink probe{b.data(), b.size()};
        renderCertificate(probe, digest);
        run.renderedSize = probe.used;
        if (!probe.full && probe.used + 8192 + 2 * 1024 < b.size()) break;
        b.resize(b.size() * 2);
    }
    const int err = writeOnce();
    if (err == 0) run.failure.clear();
    else if (run.failure.empty())
        run.failure = err == kTooLarge ? run.target + ": too large to write"
                                       : std::string(failedFile) + ": " + std::strerror(err);
    return err;
}

// The directory of `path` (".", when it names none) and its last name.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Holds the directory of the file `path` names and takes that file for the
// certificate's writes: false when the directory cannot be held.
bool holdTarget(const std::string& path) {
    if (run.dirFd >= 0) ::close(run.dirFd);
    const auto [dir, name] = splitPath(path);
    run.target = name;
    run.temp = "." + name + ".new";
    run.dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run.dirFd >= 0) return true;
    run.failure = name + ": " + std::strerror(errno);
    return false;
}

PassRecord passOf(int number) {
    PassRecord p;
    p.number = number;
    const TWipeMethodPass* m = number >= 1 && number <= HD_WipePassCount ? HD_WipePasses[number - 1] : nullptr;
    if (!m) {
        p.kind = "zero";
        p.pattern.assign(1, '\0');
        return p;
    }
    switch (m->what_method) {
    case 'R':
        p.kind = "random";
        break;
    case 'T':
        p.kind = "text";
        p.pattern.assign(m->text, size_t(m->text_len));
        p.text = utf8(p.pattern);
        break;
    case 'F':
        p.kind = "firmware";
        break;
    default:
        p.kind = "pattern";
        p.pattern.assign(m->hexa_char, size_t(m->hexa_char_len));
        break;
    }
    return p;
}

}  // namespace

// ---- The events ----

bool begin(const std::string& jsonPath, const std::string& reportPath, const std::string& home,
           time_t now) {
    const pc::CutOffHeld cutOffWaits;
    release();
    run = Run{};
    // The name is taken by the first text (never a file or link that is
    // there); each write then renames the new text over it. Until the first
    // write succeeds there is no file of that name.
    struct stat st {};
    if (::lstat(jsonPath.c_str(), &st) == 0 || errno != ENOENT) return false;
    holdTarget(jsonPath);
    run.reportFd = ::open(reportPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    run.fileName = splitPath(jsonPath).second;
    run.reportName = splitPath(reportPath).second;
    isoTime(now, run.start);
    run.key = loadSigningKey(home);
    run.hostVendor = utf8(dmi("sys_vendor"));
    run.hostProduct = utf8(dmi("product_name"));
    run.hostSerial = utf8(dmi("product_serial"));
    for (int i = 0; i < HD_OPTIONCOUNT; ++i) run.options[i] = *HD_optionflags[i];
    run.open = true;
    if (write() == EEXIST && !run.created) {
        release();  // taken meanwhile: not this certificate's file
        run = Run{};
        return false;
    }
    return true;
}

void header(const char* methodname) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open) return;
    run.hasHeader = true;
    run.methodName = utf8(orEmpty(methodname));
    run.methodPasses.clear();
    for (int i = 1; i <= HD_WipePassCount; ++i) run.methodPasses.push_back(passOf(i));
    run.lastZeroPass = HD_fLastZeroPass != 0;
    for (int i = 0; i < HD_OPTIONCOUNT; ++i) run.options[i] = *HD_optionflags[i];
    run.details = HD_fDODLog != 0;
    run.operatorName = utf8(std::string(log_operator, strnlen(log_operator, sizeof log_operator)));
    run.media = utf8(std::string(log_targetname, strnlen(log_targetname, sizeof log_targetname)));
    write();
}

void drive(const char* drivename, const char* identity, uint64_t cylinders, uint32_t heads,
           uint32_t sectors, uint64_t maxsectors) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open) return;
    DriveRecord d;
    d.name = utf8(orEmpty(drivename));
    d.identity = utf8(orEmpty(identity));
    d.device = utf8(run.nextFacts.device);
    d.model = utf8(run.nextFacts.model);
    d.serial = utf8(run.nextFacts.serial);
    d.wwn = utf8(run.nextFacts.wwn);
    d.file = utf8(run.nextFacts.file);
    run.nextFacts = Facts{};
    d.cylinders = cylinders;
    d.heads = heads;
    d.sectorsPerTrack = sectors;
    d.sectors = maxsectors;
    d.verify = HD_fVerify != 0;
    d.backToFront = HD_fDirection != 0;
    run.drives.push_back(std::move(d));
    write();
}

void pass(bool verifying, int curpass) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty()) return;
    DriveRecord& d = run.drives.back();
    closeSweep(d);
    if (!verifying) {
        PassRecord p = passOf(curpass);
        p.backToFront = d.backToFront;
        p.startCount = sectorCounter ? *sectorCounter : 0;
        d.passes.push_back(std::move(p));
    }
    write();
}

void close(bool runGoesOn, bool reportComplete, time_t now) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open) return;
    if (!run.drives.empty()) closeSweep(run.drives.back());
    run.reportComplete = reportComplete;
    if (!runGoesOn) {
        run.state = run.sectionLost ? "incomplete" : "finished";
        isoTime(now, run.end);
    } else {
        run.state = "in progress";
        run.end[0] = 0;
    }
    write();
}

void cutOff(const char* signalName, bool reportComplete, time_t now, const char* const* sides,
            size_t sideCount) noexcept {
    if (!run.open) return;
    run.state = "cut off";
    run.cutOffBy = signalName;
    run.reportComplete = reportComplete;
    isoTime(now, run.end);
    if (!run.drives.empty() && run.drives.back().ended == "in progress") run.drives.back().cutOff = true;
    // As many records, in order, as fit the buffer; the rest stay beside
    // their sections for the next start.
    size_t taken = sideCount;
    int err = writeOnce(sides, taken);
    while (err == kTooLarge && taken > 0) err = writeOnce(sides, --taken);
    if (err == 0) {
        // The records are in the certificate on the medium: their files go.
        for (size_t i = 0; i < taken; ++i) {
            char path[4096];
            const size_t length = std::strlen(sides[i]);
            if (length + 6 > sizeof path) continue;
            std::memcpy(path, sides[i], length);
            std::memcpy(path + length, ".json", 6);
            ::unlink(path);
        }
        if (taken) ::fsync(run.dirFd);
    }
}

namespace {
Json* memberOf(Json& o, const char* name);
std::vector<DriveRecord> reportDrives(const std::string& text, const char* ended);
}  // namespace

void toSide(const std::string& path) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open) return;
    // This process's copies of the run's files; the run's process keeps them.
    if (run.reportFd >= 0) ::close(run.reportFd);
    run.reportFd = -1;
    run.drives.clear();
    run.side = true;
    run.failure.clear();
    // The section the record describes, synced before each record is
    // written; the record's file is made by its first write, so that no
    // empty record is ever left.
    run.reportFd = ::open(path.substr(0, path.size() - 5).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    holdTarget(path);
}

void joinDrive(const std::string& path, const std::string& section, bool endTold) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.side) return;
    DriveRecord d;
    std::string text, why;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        char block[8192];
        ssize_t n;
        while ((n = ::read(fd, block, sizeof block)) > 0) text.append(block, size_t(n));
        ::close(fd);
    }
    Json parsed;
    // Only a record in canonical form, as a drive's process writes it,
    // stands in the certificate as it is; else the drive is there as not
    // recorded, so that the drives keep their numbers.
    if (parseJson(text, parsed, why) && parsed.kind == Json::Kind::object && canonicalJson(parsed) == text) {
        // A drive whose process ended without telling its end was given up,
        // as its section says (also one whose record has its end: the
        // section's closing line was not written).
        if (Json* ended = memberOf(parsed, "ended");
            !endTold && ended && ended->kind == Json::Kind::string && ended->string != "given up") {
            ended->string = "given up";
            d.rendered = canonicalJson(parsed);
        } else {
            d.rendered = text;
        }
    } else {
        // Known by its section's header, with no pass: nothing is claimed
        // of its sectors.
        std::string crlf;
        for (const char c : section) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        const std::vector<DriveRecord> named = reportDrives(crlf, endTold ? kNotRecorded.ended.c_str() : "given up");
        d = named.empty() ? kNotRecorded : named.front();
    }
    run.drives.push_back(std::move(d));
    write();
    // The record goes once the certificate that holds it is on the medium;
    // until then it is there for the next start to join.
    if (run.failure.empty()) ::unlink(path.c_str());
}

void sectionLost() {
    const pc::CutOffHeld cutOffWaits;
    run.sectionLost = true;
}

void roomForRecords(const std::vector<std::string>& sides) {
    if (!run.open || run.side) return;
    size_t records = 0;
    for (const std::string& side : sides) {
        struct stat st {};
        if (::stat((side + ".json").c_str(), &st) == 0 && S_ISREG(st.st_mode)) records += size_t(st.st_size);
    }
    // What write() keeps free for the cut-off, beside the records.
    const size_t needed = run.renderedSize + records + 8192 + 2 * 1024 + 1;
    if (run.buffer.size() >= needed) return;
    // The cut-off handler renders into the buffer: it waits while the
    // buffer moves.
    const pc::CutOffHeld cutOffWaits;
    run.buffer.resize(std::max(needed, run.buffer.size() * 2));
}

void discard() {
    const pc::CutOffHeld cutOffWaits;
    if (run.created && run.dirFd >= 0 && !run.side) {
        ::unlinkat(run.dirFd, run.target.c_str(), 0);
        ::fsync(run.dirFd);
    }
    release();
    run.created = false;
    run.failure.clear();
}

void release() {
    const pc::CutOffHeld cutOffWaits;
    if (run.dirFd >= 0) ::close(run.dirFd);
    if (run.reportFd >= 0) ::close(run.reportFd);
    sodium_memzero(run.key.secretKey, sizeof run.key.secretKey);
    run.open = false;
    run.side = false;
    run.dirFd = run.reportFd = -1;
    run.fileName.clear();
}

void removeLeftovers(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    bool removed = false;
    while (const dirent* e = ::readdir(d)) {
        // ".n.json.new" or ".n-k.PRT.json.new", as holdTarget names them.
        const std::string name = e->d_name;
        unsigned long n = 0, k = 0;
        char rest[16] = "";
        const bool certificate = std::sscanf(name.c_str(), ".%lu.%15s", &n, rest) == 2 &&
                                 name == "." + std::to_string(n) + ".json.new";
        const bool side = std::sscanf(name.c_str(), ".%lu-%lu.%15s", &n, &k, rest) == 3 &&
                          name == "." + std::to_string(n) + "-" + std::to_string(k) + ".PRT.json.new";
        if ((certificate || side) && ::unlinkat(::dirfd(d), name.c_str(), 0) == 0) removed = true;
    }
    if (removed) ::fsync(::dirfd(d));
    ::closedir(d);
}

const std::string& failure() { return run.failure; }

namespace {

// The whole of the ordinary file at `path` (never through a link); false
// with the reason.
bool readOrdinary(const std::string& path, std::string& text, std::string& why) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = fd < 0 ? std::strerror(errno) : "not an ordinary file";
        if (fd >= 0) ::close(fd);
        return false;
    }
    char block[8192];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(block, size_t(n));
    const int err = n < 0 ? errno : 0;
    ::close(fd);
    if (err) why = std::strerror(err);
    return err == 0;
}

// The member `name` of the object `o`, to change; null when it has none.
Json* memberOf(Json& o, const char* name) {
    if (o.kind != Json::Kind::object) return nullptr;
    for (size_t i = 0; i < o.names.size(); ++i)
        if (o.names[i] == name) return &o.items[i];
    return nullptr;
}

Json stringJson(const std::string& s) {
    Json j;
    j.kind = Json::Kind::string;
    j.string = s;
    return j;
}

// The record of a drive as the process of a run of all drives at once left
// it at `path`, as its certificate takes it in: canonical, a drive still in
// progress there as cut off; kNotRecorded when none is there whole.
Json leftRecord(const std::string& path, bool& recorded) {
    std::string text, why;
    Json record;
    recorded = readOrdinary(path, text, why) && parseJson(text, record, why) &&
               record.kind == Json::Kind::object && canonicalJson(record) == text;
    if (!recorded) {
        std::vector<char> buffer(4096);
        Sink o{buffer.data(), buffer.size()};
        renderDrive(o, kNotRecorded);
        parseJson(std::string(o.at, o.used), record, why);
        return record;
    }
    Json* ended = memberOf(record, "ended");
    if (ended && ended->kind == Json::Kind::string && ended->string == "in progress") ended->string = "cut off";
    return record;
}

// The canonical form of a drive's record, as parsed.
Json recordJson(const DriveRecord& d) {
    std::vector<char> buffer(16384 + 2 * (d.name.size() + d.identity.size()));
    Sink o{buffer.data(), buffer.size()};
    renderDrive(o, d);
    Json record;
    std::string why;
    parseJson(std::string(o.at, o.used), record, why);
    return record;
}

// The drives whose sections the report `text` holds, in order, as far as
// their headers (log_newdrive) tell: name, what the drive is, geometry and
// size; each ended `ended`, with no pass.
std::vector<DriveRecord> reportDrives(const std::string& text, const char* ended) {
    static const std::string kMedia = "SANITIZING MEDIA:\r\n";
    std::vector<DriveRecord> found;
    for (size_t at = text.find(kMedia); at != std::string::npos; at = text.find(kMedia, at + 1)) {
        // Its lines, as far as the next section.
        std::vector<std::string> lines;
        for (size_t from = at + kMedia.size(); lines.size() < 4;) {
            const size_t end = text.find("\r\n", from);
            if (end == std::string::npos) break;
            lines.push_back(text.substr(from, end - from));
            from = end + 2;
        }
        DriveRecord d;
        d.ended = ended;
        d.name = utf8(lines.empty() ? std::string() : lines[0]);
        size_t geometry = 1;
        if (lines.size() > 1 && lines[1].rfind("Sides: ", 0) != 0) {
            d.identity = utf8(lines[1]);
            geometry = 2;
        }
        unsigned long long cylinders = 0, sectors = 0;
        unsigned heads = 0, perTrack = 0;
        if (lines.size() > geometry + 1 &&
            std::sscanf(lines[geometry].c_str(), "Sides: %u  Tracks: %llu  Sectors per track: %u", &heads, &cylinders,
                        &perTrack) == 3 &&
            std::sscanf(lines[geometry + 1].c_str(), "Total number of sectors: %llu", &sectors) == 1) {
            d.cylinders = cylinders;
            d.heads = heads;
            d.sectorsPerTrack = perTrack;
            d.sectors = sectors;
        }
        found.push_back(std::move(d));
    }
    return found;
}

}  // namespace

bool leftRun(const std::string& dir, unsigned long n, LeftRun& run) {
    run = LeftRun{};
    std::string text, why;
    Json file;
    if (!readOrdinary(dir + "/" + std::to_string(n) + ".json", text, why) || !parseJson(text, file, why)) return false;
    const Json* c = file.member("certificate");
    const Json* state = c ? c->member("state") : nullptr;
    const Json* report = c ? c->member("report") : nullptr;
    const Json* digest = report ? report->member("sha256") : nullptr;
    const Json* drives = c ? c->member("drives") : nullptr;
    if (!state || state->kind != Json::Kind::string || !digest || digest->kind != Json::Kind::string || !drives ||
        drives->kind != Json::Kind::array)
        return false;
    run.inProgress = state->string == "in progress";
    for (const Json& d : drives->items) {
        const Json* ended = d.member("ended");
        run.ended.push_back(ended && ended->kind == Json::Kind::string ? ended->string : std::string());
    }
    std::string report_;
    if (!readOrdinary(dir + "/" + std::to_string(n) + ".LOG", report_, why)) return true;
    // Every entry ends a line: the certified part is one of the report's
    // first lines, or all of it.
    static const char hex[] = "0123456789abcdef";
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    size_t hashed = 0;
    for (size_t at = 0;; ++at) {
        if (at == 0 || at == report_.size() || report_[at - 1] == '\n') {
            crypto_hash_sha256_update(&sha, reinterpret_cast<const uint8_t*>(report_.data() + hashed), at - hashed);
            hashed = at;
            crypto_hash_sha256_state copy = sha;
            uint8_t bytes[crypto_hash_sha256_BYTES];
            crypto_hash_sha256_final(&copy, bytes);
            std::string got;
            for (const uint8_t b : bytes) {
                got += hex[b >> 4];
                got += hex[b & 15];
            }
            if (got == digest->string) {
                run.certifiedLength = (long long)at;
                break;
            }
        }
        if (at == report_.size()) break;
    }
    return true;
}

bool joinLeftRecords(const std::string& dir, unsigned long n, const std::vector<unsigned long>& places,
                     const std::string& home, std::string& why) {
    const std::string name = std::to_string(n) + ".json";
    std::string text;
    Json file;
    if (!readOrdinary(dir + "/" + name, text, why) || !parseJson(text, file, why)) {
        why = name + ": " + why;
        return false;
    }
    Json* c = memberOf(file, "certificate");
    Json* drives = c ? memberOf(*c, "drives") : nullptr;
    Json* state = c ? memberOf(*c, "state") : nullptr;
    Json* cutOffBy = c ? memberOf(*c, "cut_off_by") : nullptr;
    Json* report = c ? memberOf(*c, "report") : nullptr;
    Json* digest = report ? memberOf(*report, "sha256") : nullptr;
    Json* reportFile = report ? memberOf(*report, "file") : nullptr;
    Json* signature = memberOf(file, "signature");
    const std::string reportName = std::to_string(n) + ".LOG";
    if (!drives || drives->kind != Json::Kind::array || !state || state->kind != Json::Kind::string ||
        !cutOffBy || !digest || digest->kind != Json::Kind::string || !reportFile ||
        reportFile->kind != Json::Kind::string || reportFile->string != reportName || !signature) {
        why = name + ": not a certificate of this program";
        return false;
    }
    // Only a certificate that this program's key signed, as it stands, is
    // signed again; an unsigned one stays unsigned.
    SigningKey key;
    if (signature->kind != Json::Kind::null) {
        key = loadSigningKey(home);
        const Json* publicKey = memberOf(file, "public_key");
        if (!key.usable) {
            why = "the signing key: " + key.why;
            return false;
        }
        if (!publicKey || publicKey->kind != Json::Kind::string ||
            publicKey->string != toHex(key.publicKey, kPublicKeyBytes)) {
            why = name + ": signed with another key than the program's";
            return false;
        }
        if (signature->kind != Json::Kind::string || !verifySigned(*c, signature->string, key.publicKey)) {
            why = name + ": its signature does not match it";
            return false;
        }
    }

    // The records after the drives it holds, in order of their places. A
    // drive it holds already (the run ended before the record's file went,
    // or a process that hung wrote its record once more after the run's
    // end) is not taken again: a drive's name and identity are its own in a
    // run.
    const auto whose = [](const Json& d) {
        const Json* name = d.member("name");
        const Json* identity = d.member("identity");
        return (name && name->kind == Json::Kind::string ? name->string : std::string()) + '\n' +
               (identity && identity->kind == Json::Kind::string ? identity->string : std::string());
    };
    std::set<std::string> held;
    for (const Json& d : drives->items) held.insert(whose(d));
    for (const unsigned long k : places) {
        bool recorded = false;
        Json record = leftRecord(dir + "/" + std::to_string(n) + "-" + std::to_string(k) + ".PRT.json", recorded);
        if (recorded && !held.insert(whose(record)).second) continue;
        drives->items.push_back(std::move(record));
    }
    if (state->string == "in progress") {
        state->string = "cut off";
        *cutOffBy = stringJson("not known (found at the next start)");
    }
    for (Json& d : drives->items)
        if (Json* ended = memberOf(d, "ended"); ended && ended->kind == Json::Kind::string && ended->string == "in progress")
            ended->string = "cut off";
    const int reportFd = ::open((dir + "/" + reportName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (reportFd < 0) {
        why = reportName + ": " + std::strerror(errno);
        return false;
    }
    char hex[65];
    fileDigest(reportFd, hex);
    ::close(reportFd);
    digest->string = hex;
    // The drives the report has sections of: one the certificate does not
    // hold, or holds only as not recorded, is there as its header tells.
    std::string reportText;
    if (readOrdinary(dir + "/" + reportName, reportText, why)) {
        const std::vector<DriveRecord> named = reportDrives(reportText, "cut off");
        for (size_t i = 0; i < named.size(); ++i) {
            if (i >= drives->items.size()) {
                drives->items.push_back(recordJson(named[i]));
                continue;
            }
            const Json* name = drives->items[i].member("name");
            if (name && name->kind == Json::Kind::string && name->string == kNotRecorded.name) {
                DriveRecord d = named[i];
                d.ended = kNotRecorded.ended;
                drives->items[i] = recordJson(d);
            }
        }
    }
    why.clear();
    if (key.usable) {
        const std::string signedText = canonicalJson(*c);
        uint8_t bytes[kSignatureBytes];
        crypto_sign_detached(bytes, nullptr, reinterpret_cast<const uint8_t*>(signedText.data()), signedText.size(),
                             key.secretKey);
        sodium_memzero(key.secretKey, sizeof key.secretKey);
        signature->string = toHex(bytes, sizeof bytes);
    }

    const std::string rewritten = canonicalJson(file) + "\n";
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string temp = "." + name + ".new";
    if (const int err = replaceFile(dirFd, temp.c_str(), name.c_str(), rewritten.data(), rewritten.size())) {
        why = std::string(failedFile) + ": " + std::strerror(err);
        failedFile = "";  // it named this function's own strings
        ::close(dirFd);
        return false;
    }
    failedFile = "";
    // The records are in the certificate on the medium: their files go.
    for (const unsigned long k : places)
        ::unlinkat(dirFd, (std::to_string(n) + "-" + std::to_string(k) + ".PRT.json").c_str(), 0);
    ::fsync(dirFd);
    ::close(dirFd);
    return true;
}

void seed(uint32_t value) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty() || run.drives.back().passes.empty()) return;
    PassRecord& p = run.drives.back().passes.back();
    if (std::strcmp(p.kind, "random") != 0) return;
    p.hasSeed = true;
    p.seed = value;
    write();
}

void watchSectors(const volatile uint64_t* counter) {
    const pc::CutOffHeld cutOffWaits;
    sectorCounter = counter;
}

void firmware(const char* command, const char* status, bool completed, bool readsZeroes) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty() || run.drives.back().passes.empty()) return;
    PassRecord& p = run.drives.back().passes.back();
    p.command = utf8(orEmpty(command));
    p.status = utf8(orEmpty(status));
    p.content = !completed ? "" : readsZeroes ? "zeroes" : "none";
    if (readsZeroes && completed) p.pattern.assign(1, '\0');
    write();
}

void health(const char* canonicalJson) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty()) return;
    run.drives.back().health = orEmpty(canonicalJson);
    write();
}

void level(const char* text) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty()) return;
    run.drives.back().level = utf8(orEmpty(text));
    write();
}

void hiddenArea(uint64_t nativeSectors, const char* reason) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty()) return;
    DriveRecord& d = run.drives.back();
    d.nativeSectors = nativeSectors;
    d.hiddenReason = utf8(orEmpty(reason));
    write();
}

void hiddenAreasNotChecked(const char* reason) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty()) return;
    run.drives.back().hiddenUnchecked = utf8(orEmpty(reason));
    write();
}

void driveFacts(const char* device, const char* model, const char* serial, const char* wwn,
                const char* file) {
    const pc::CutOffHeld cutOffWaits;
    run.nextFacts = Facts{orEmpty(device), orEmpty(model), orEmpty(serial), orEmpty(wwn), orEmpty(file)};
}

void driveEnded(const char* how, uint64_t notSanitized,
                const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    const pc::CutOffHeld cutOffWaits;
    if (!run.open || run.drives.empty()) return;
    DriveRecord& d = run.drives.back();
    closeSweep(d);
    d.ended = orEmpty(how);
    d.notSanitizedKnown = true;
    d.notSanitized = notSanitized;
    // The hidden sectors have a member of their own: the ranges lie inside
    // the sectors the drive addresses.
    d.ranges.clear();
    for (const auto& [first, last] : ranges) {
        if (d.nativeSectors > d.sectors && last >= d.sectors) {
            if (first < d.sectors) d.ranges.emplace_back(first, d.sectors - 1);
            continue;
        }
        d.ranges.emplace_back(first, last);
    }
    write();
}

const std::string& fileName() { return run.fileName; }

std::string keyLine(const std::string& home) {
    const SigningKey k = run.open ? run.key : loadSigningKey(home);
    if (k.usable) return "Certificate key fingerprint: " + k.fingerprint;
    return "Certificate key fingerprint: NONE - certificates are UNSIGNED: " + k.why;
}

std::string keyRow(const std::string& home) {
    // The key the next run will sign with, as it is now.
    const SigningKey k = loadSigningKey(home);
    return k.usable ? "Certificate key: " + k.fingerprint : "Certificates will be UNSIGNED: " + k.why;
}

void isoTime(time_t t, char (&out)[21]) noexcept {
    // Days since 1970-01-01 to the civil date (proleptic Gregorian), without
    // the C library, so that a signal handler may call it.
    int64_t s = int64_t(t);
    int64_t days = s / 86400, rest = s % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    if (year < 0) year = 0;
    if (year > 9999) year = 9999;
    const int64_t parts[6] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
    char* p = out;
    for (int i = 0; i < 6; ++i) {
        const int width = i == 0 ? 4 : 2;
        for (int k = width - 1; k >= 0; --k) {
            int64_t v = parts[i];
            for (int j = 0; j < k; ++j) v /= 10;
            *p++ = char('0' + v % 10);
        }
        *p++ = i == 0 || i == 1 ? '-' : i == 2 ? 'T' : i == 5 ? 'Z' : ':';
    }
    *p = 0;
}

}  // namespace cert
