// DOS file services on Linux. Divisions: DOS names of directory entries,
// path resolution, directory search, text streams, the rest.
#include "pc/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <set>

namespace pc {

// --- DOS names -------------------------------------------------------------

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upperCase(std::string s) {
    for (char& c : s) c = upper(c);
    return s;
}

// A character DOS allows in an upper-case file name.
bool dosChar(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// NAME or NAME.EXT with 1-8 and 1-3 DOS characters.
bool validDosName(const std::string& s) {
    const auto dot = s.find('.');
    const std::string name = s.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (name.empty() || name.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    return std::all_of(name.begin(), name.end(), dosChar) &&
           std::all_of(ext.begin(), ext.end(), dosChar);
}

// The short alias of a name that is not a DOS name: "LONGNA~1.MET", the
// lowest number whose alias is not taken. `next` keeps, for each stem of an
// alias (its characters before "~", the number's digit count, the
// extension), the number below which every such alias is taken already, so
// that a directory of many similar names gets its aliases in linear time.
std::string aliasFor(const std::string& real, const std::set<std::string>& taken,
                     std::map<std::string, int>& next) {
    std::string s = real;
    s.erase(0, s.find_first_not_of('.'));
    const auto dot = s.rfind('.');
    std::string base, ext;
    for (size_t i = 0; i < std::min(dot, s.size()); ++i)
        if (dosChar(upper(s[i]))) base += upper(s[i]);
    if (dot != std::string::npos)
        for (size_t i = dot + 1; i < s.size() && ext.size() < 3; ++i)
            if (dosChar(upper(s[i]))) ext += upper(s[i]);
    if (base.empty()) base = "_";
    for (int n = 1; n < 1000000; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const std::string stem = base.substr(0, 8 - tail.size());
        int& first = next[stem + char('0' + tail.size()) + ext];
        if (n < first) {
            n = first - 1;  // every alias of this stem below `first` is taken
            continue;
        }
        std::string alias = stem + tail;
        if (!ext.empty()) alias += "." + ext;
        first = n + 1;  // taken, or taken now by the caller
        if (!taken.count(alias)) return alias;
    }
    return "";
}

uint8_t attributesOf(const std::string& path, const std::string& name, uint64_t& size) {
    uint8_t a = name[0] == '.' ? FA_HIDDEN : 0;
    struct stat st;
    size = 0;
    if (stat(path.c_str(), &st) != 0) return a | FA_SYSTEM;  // a dangling link
    if (S_ISDIR(st.st_mode)) return a | FA_DIREC;
    if (!S_ISREG(st.st_mode)) return a | FA_SYSTEM;           // devices, pipes, sockets
    size = uint64_t(st.st_size);
    if (access(path.c_str(), W_OK) != 0) a |= FA_RDONLY;
    return a;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace

std::vector<DosEntry> dosDirectory(const std::string& dir) {
    std::vector<DosEntry> entries;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return entries;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DosEntry entry;
        entry.realName = name;
        entry.attrib = attributesOf(joinPath(dir, name), name, entry.size);
        entries.push_back(std::move(entry));
    }
    closedir(d);
    std::sort(entries.begin(), entries.end(),
              [](const DosEntry& a, const DosEntry& b) { return a.realName < b.realName; });

    // Names already spelled as DOS names keep them; then upper-cased names
    // that are still free; every other entry gets an alias.
    std::set<std::string> taken;
    for (auto& e : entries)
        if (validDosName(e.realName) && taken.insert(e.realName).second) e.dosName = e.realName;
    for (auto& e : entries) {
        if (!e.dosName.empty() || e.realName[0] == '.') continue;
        const std::string up = upperCase(e.realName);
        if (validDosName(up) && taken.insert(up).second) e.dosName = up;
    }
    std::map<std::string, int> next;
    for (auto& e : entries) {
        if (!e.dosName.empty()) continue;
        e.dosName = aliasFor(e.realName, taken, next);
        taken.insert(e.dosName);
    }
    return entries;
}

// --- Resolution --------------------------------------------------------------

std::string dosResolve(const std::string& path) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
    std::string done = path[0] == '/' ? "/" : "";
    size_t pos = path[0] == '/' ? 1 : 0;
    bool found = true;  // false once a component is missing: the rest stays as written
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string comp = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (comp.empty()) continue;
        std::string next = joinPath(done, comp);
        if (found && comp != "." && comp != ".." && lstat(next.c_str(), &st) != 0) {
            found = false;
            const std::string up = upperCase(comp);
            const auto entries = dosDirectory(done);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const DosEntry& e) { return e.dosName == up; });
            if (it == entries.end())
                it = std::find_if(entries.begin(), entries.end(), [&](const DosEntry& e) {
                    return upperCase(e.realName) == up;
                });
            if (it != entries.end()) {
                next = joinPath(done, it->realName);
                found = true;
            }
        }
        done = next;
    }
    if (!path.empty() && path.back() == '/' && !done.empty() && done.back() != '/') done += '/';
    return done;
}

// --- Directory search --------------------------------------------------------

namespace {

// The 11 characters of a name or pattern as DOS's file control block holds
// them: name and extension padded with blanks, '*' as a run of '?'.
std::string fcbFields(const std::string& s) {
    std::string out(11, ' ');
    const auto dot = s.find('.');
    const std::string parts[2] = {s.substr(0, dot), dot == std::string::npos ? "" : s.substr(dot + 1)};
    const size_t start[2] = {0, 8}, width[2] = {8, 3};
    for (int p = 0; p < 2; ++p) {
        for (size_t i = 0; i < parts[p].size() && i < width[p]; ++i) {
            if (parts[p][i] == '*') {
                std::fill(out.begin() + long(start[p] + i), out.begin() + long(start[p] + width[p]), '?');
                break;
            }
            out[start[p] + i] = upper(parts[p][i]);
        }
    }
    return out;
}

bool fcbMatch(const std::string& pattern, const std::string& name) {
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

// The real name's own extension must match too: an alias keeps only the
// first three characters of a longer one ("notes.metadata" is NOTES~1.MET,
// yet not a .MET file), so a longer extension matches only "*" or "???".
bool realExtensionMatches(const std::string& pattern, const std::string& real) {
    const std::string s = real.substr(std::min(real.find_first_not_of('.'), real.size()));
    const auto dot = s.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : upperCase(s.substr(dot + 1));
    if (ext.size() > 3) return pattern.compare(8, 3, "???") == 0;
    const std::string fields = fcbFields("X." + ext);
    for (size_t i = 8; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != fields[i]) return false;
    return true;
}

}  // namespace

int findfirst(const char* pattern, ffblk* f, int attrib) noexcept {
    try {
        const std::string p = pattern;
        const auto slash = p.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
        const std::string fcb = fcbFields(slash == std::string::npos ? p : p.substr(slash + 1));
        f->dir_ = dosResolve(dir);
        f->pending_.clear();
        f->next_ = 0;
        const uint8_t allowed = uint8_t(attrib) & (FA_HIDDEN | FA_SYSTEM | FA_DIREC);
        for (auto& e : dosDirectory(f->dir_)) {
            if (e.attrib & ~(allowed | FA_RDONLY | FA_ARCH)) continue;
            if (fcbMatch(fcb, fcbFields(e.dosName)) && realExtensionMatches(fcb, e.realName))
                f->pending_.push_back(std::move(e));
        }
        return findnext(f);
    } catch (...) {  // out of memory: nothing found
        f->pending_.clear();
        return -1;
    }
}

int findnext(ffblk* f) noexcept {
    if (f->next_ >= f->pending_.size()) return -1;
    const DosEntry& e = f->pending_[f->next_++];
    std::snprintf(f->ff_name, sizeof f->ff_name, "%s", e.dosName.c_str());
    f->ff_attrib = e.attrib;
    f->ff_fsize = e.size;
    try {
        f->ff_realpath = joinPath(f->dir_, e.realName);
    } catch (...) {
        return -1;
    }
    return 0;
}

// --- Text streams ------------------------------------------------------------

namespace {

// A text stream over a binary one; a read stream ends after `left` bytes
// of the file.
struct TextCookie {
    FILE* f;
    uint64_t left = UINT64_MAX;
    FILE* text = nullptr;        // the stream over it
    TextCookie* next = nullptr;  // the next open text stream
};

// The open text streams, so that a text stream's file can be found
// (dosFileno) although the C library knows no descriptor for it.
TextCookie* openTexts = nullptr;

void forget(TextCookie* t) {
    for (TextCookie** p = &openTexts; *p; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            return;
        }
}

int limitedGetc(TextCookie& t) {
    if (t.left == 0) return EOF;
    const int c = getc(t.f);
    if (c != EOF) --t.left;
    return c;
}

ssize_t textRead(void* cookie, char* buf, size_t size) {
    TextCookie& t = *static_cast<TextCookie*>(cookie);
    size_t n = 0;
    while (n < size) {
        int c = limitedGetc(t);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = limitedGetc(t);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                ungetc(next, t.f);
                ++t.left;
            }
        }
        buf[n++] = char(c);
    }
    return (n == 0 && ferror(t.f)) ? -1 : ssize_t(n);
}

ssize_t textWrite(void* cookie, const char* buf, size_t size) {
    FILE* f = static_cast<TextCookie*>(cookie)->f;
    char out[1024];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof out) {
            if (fwrite(out, 1, used, f) != used) return -1;
            used = 0;
        }
        if (buf[i] == '\n') out[used++] = '\r';
        out[used++] = buf[i];
    }
    // Written through to the file: what the text stream hands on is in
    // the file when its own flush returns.
    if (fwrite(out, 1, used, f) != used || fflush(f) != 0) return -1;
    return ssize_t(size);
}

int textClose(void* cookie) {
    TextCookie* t = static_cast<TextCookie*>(cookie);
    forget(t);
    const int r = fclose(t->f) == 0 ? 0 : -1;
    delete t;
    return r;
}

// The text stream of mode "r", "w" or "a" over f, reading at most `limit`
// bytes of it; f is closed on failure.
FILE* textStream(FILE* f, char mode, uint64_t limit) noexcept {
    TextCookie* t = new (std::nothrow) TextCookie{f, limit};
    FILE* text = nullptr;
    if (t) {
        const cookie_io_functions_t io = {mode == 'r' ? textRead : nullptr,
                                          mode == 'r' ? nullptr : textWrite, nullptr, textClose};
        const char cookieMode[2] = {mode, 0};
        text = fopencookie(t, cookieMode, io);
        if (text) {
            t->text = text;
            t->next = openTexts;
            openTexts = t;
        }
    }
    if (!text) {
        const int e = t ? errno : ENOMEM;
        delete t;
        fclose(f);
        errno = e;
    }
    return text;
}

bool resolved(const char* path, std::string& real) noexcept {
    try {
        real = dosResolve(path);
        return true;
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
}

}  // namespace

FILE* dosOpen(const char* path, const char* mode) noexcept {
    std::string real;
    if (!resolved(path, real)) return nullptr;
    const bool binary = std::strchr(mode, 'b') != nullptr;
    if (binary) return std::fopen(real.c_str(), mode);
    if (std::strchr(mode, '+') || !std::strchr("rwa", mode[0])) {
        errno = EINVAL;
        return nullptr;
    }
    // "x" creates the file, never opening one that is there (nor following
    // a symbolic link in its place).
    const char plain[4] = {mode[0], 'b', std::strchr(mode, 'x') ? 'x' : '\0', 0};
    FILE* f = std::fopen(real.c_str(), plain);
    if (!f) return nullptr;
    return textStream(f, mode[0], UINT64_MAX);
}

namespace {

// Opened without waiting (a FIFO would wait for a writer), then looked at:
// only an ordinary file gives a text stream, which ends after limit bytes.
FILE* openOrdinaryText(const char* path, uint64_t limit) noexcept {
    std::string real;
    if (!resolved(path, real)) return nullptr;
    const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    return textStream(f, 'r', limit);
}

}  // namespace

FILE* dosOpenKeyFile(const char* path) noexcept { return openOrdinaryText(path, kKeyFileLimit); }

FILE* dosOpenOrdinaryText(const char* path) noexcept {
    return openOrdinaryText(path, UINT64_MAX);
}

int dosFileno(FILE* f) noexcept {
    if (!f) return -1;
    for (const TextCookie* t = openTexts; t; t = t->next)
        if (t->text == f) return fileno(t->f);
    return fileno(f);
}

int dosSync(FILE* f) noexcept {
    if (fflush(f) != 0) return -1;
    const int fd = dosFileno(f);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return fdatasync(fd);
}

// --- The rest ----------------------------------------------------------------

int dosRemove(const char* path) noexcept {
    try {
        return ::unlink(dosResolve(path).c_str());
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int dosMkdir(const char* path) noexcept {
    try {
        return ::mkdir(dosResolve(path).c_str(), 0777);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

namespace {
std::string& programPathOverride() {
    static std::string path;
    return path;
}
}  // namespace

std::string programPath() {
    if (!programPathOverride().empty()) return programPathOverride();
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, size_t(n));
}

void setProgramPath(const std::string& path) { programPathOverride() = path; }

namespace {
std::string& bootStickMarker() {
    static std::string path;
    return path;
}
}  // namespace

bool onBootStick() {
    const std::string marker = bootStickMarker().empty() ? "/run/quellor/boot-disk" : bootStickMarker();
    struct stat st {};
    if (::stat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    const char* slash = std::strrchr(cwd, '/');
    return std::strcmp(slash ? slash + 1 : cwd, "QUELLOR") == 0;
}

void setBootStickMarker(const std::string& path) { bootStickMarker() = path; }

}  // namespace pc
