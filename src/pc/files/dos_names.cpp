// DOS names of the host's directory entries. Divisions: DOS names of
// directory entries, path resolution, directory search.
#include "pc/files/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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

}  // namespace pc
