// The DOS command interpreter: splitting a line into words, the command
// word, paths by drive letter, messages and the floppy tools; MD. COPY and
// FORMAT have files of their own.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "pc/dos/command.h"
#include "pc/dos/command_dos.h"
#include "pc/console/display.h"
#include "pc/dos/dos.h"
#include "pc/disk/machine.h"

namespace pc {

namespace fs = std::filesystem;

namespace dos {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool isSwitch(const std::string& w) {
    return (w.size() == 2 && w[0] == '/' && w[1] != '/') ||
           (w.size() == 3 && w[0] == '/' && w[1] == '-' && w[2] != '/');
}

bool parametersFit(const std::vector<std::string>& params, std::size_t most) {
    if (params.empty()) {
        say("Required parameter missing");
        return false;
    }
    if (params.size() > most) {
        say("Too many parameters - " + params[most]);
        return false;
    }
    return true;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string mtoolsLookup(const std::string& inside) {
    std::string escaped;
    for (const char c : inside) {
        if (c == '*' || c == '?' || c == '[') escaped += std::string("[") + c + "]";
        else escaped += c;
    }
    return escaped;
}

std::string mtoolsCreate(const std::string& inside) {
    const size_t name = inside.find_last_of('/') + 1;
    return mtoolsLookup(inside.substr(0, name)) + inside.substr(name);
}

std::string lastComponent(const std::string& path) {
    const size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

namespace {
std::string* messageSink = nullptr;  // where say() writes instead of standard output
}  // namespace

void say(const std::string& line) {
    if (messageSink) {
        *messageSink += line;
        *messageSink += '\n';
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

MessagesInto::MessagesInto(std::string& messages) : saved_(messageSink) { messageSink = &messages; }
MessagesInto::~MessagesInto() { messageSink = saved_; }

void sayOutput(const std::string& output) {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) say(text);
}

int runTool(const std::vector<std::string>& args, std::string& output, std::string* errors) {
    const int status = runProgram(args, {"MTOOLS_SKIP_CHECK=1"}, &output, errors);
    if (status < 0) output = args[0] + " cannot be run: " + std::strerror(errno);
    return status;
}

const std::string& TempDirectory::path() {
    if (tried_) return path_;
    tried_ = true;
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/dos-command-XXXXXX";
    if (mkdtemp(t.data())) path_ = t;
    return path_;
}

TempDirectory::~TempDirectory() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

// True when `path` lies in directory `base` once the links on its way are
// followed: a link inside a drive's directory cannot lead out of the drive.
// A link as the last component is left for its user to refuse.
bool beneath(const std::string& base, const std::string& path) {
    std::error_code ec;
    const fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return false;
    fs::path p = path;
    if (fs::is_symlink(fs::symlink_status(p, ec))) p = p.parent_path();
    const fs::path c = fs::weakly_canonical(p, ec);
    if (ec) return false;
    const fs::path rel = c.lexically_relative(b);
    return !rel.empty() && *rel.begin() != "..";
}

int openDirectoryBeneath(const std::string& base, const std::string& dir) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Nothing leads out of the host's root: its absolute links are as good.
    if (base.empty() || fs::path(base) == "/") return ::open(dir.c_str(), kFlags);
    const fs::path rel = fs::path(dir).lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") {
        errno = EXDEV;
        return -1;
    }
    const int baseFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return -1;
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_BENEATH;
    long fd = syscall(SYS_openat2, baseFd, rel.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) fd = ::openat(baseFd, rel.c_str(), kFlags);
    const int e = errno;
    ::close(baseFd);
    errno = e;
    return int(fd);
}

bool resolve(const std::string& word, Place& place) {
    place = Place{};
    const std::string u = upper(word);
    if (u == "LPT1" || u == "LPT1:" || u == "PRN" || u == "PRN:") {
        place.kind = Place::Kind::printer;
        return true;
    }
    std::string rest = word;
    if (word.size() >= 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0]))) {
        place.drive = char(std::toupper(static_cast<unsigned char>(word[0])));
        rest = word.substr(2);
    } else if (!word.empty() && word[0] == '\\') {
        // "\X" is X at the root of the current drive, which is C:.
        place.drive = 'C';
    }
    place.trailingSeparator = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
    if (!place.drive) {
        std::string host = rest;
        for (char& c : host)
            if (c == '\\') c = '/';
        place.host = dosResolve(host.empty() ? "." : host);
        return true;
    }

    // Within a drive, "." and ".." are resolved here, never above its root.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t sep = rest.find_first_of("\\/", start);
        const std::string part = rest.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + p;
    place.root = parts.empty();
    if (place.root) place.trailingSeparator = true;

    if (place.drive == 'A' || place.drive == 'B') {
        const DriveSlot* slot = configuredMachine().find(uint8_t(place.drive - 'A'));
        if (!slot || slot->path.empty()) {
            say("Invalid drive specification");
            return false;
        }
        // mtools takes what stands before a ':' for a drive and makes the
        // name after it ("::/Q:R" makes R); no FAT name holds one.
        if (joined.find(':') != std::string::npos) {
            say("Invalid path or file name");
            return false;
        }
        place.kind = Place::Kind::floppy;
        place.image = slot->path;
        place.inside = "::/" + joined;
        return true;
    }
    const std::string& named = configuredMachine().hostDrives[place.drive - 'C'];
    const std::string base = !named.empty() ? named : place.drive == 'C' ? std::string(1, '/') : std::string();
    if (base.empty()) {
        say("Invalid drive specification");
        return false;
    }
    place.base = base;
    place.host = place.root ? base : dosResolve((fs::path(base) / joined).string());
    if (!beneath(base, place.host)) {
        say("Access denied - " + word + " leads outside drive " + place.drive + ":");
        return false;
    }
    return true;
}

// ---- MD -----------------------------------------------------------------------

// A directory MD makes is writable by its owner only, whatever the umask
// allows: COPY refuses, for root, a directory that others may write to.
constexpr mode_t kNewDirectoryMode = 0755;

int mkdirCommand(const std::vector<std::string>& args) {
    if (!parametersFit(args, 1)) return 1;
    const std::string& word = args[0];
    // A pattern names no directory: it would be made under that name.
    if (hasWildcard(word)) {
        say("Unable to create directory - " + word + ": a directory name cannot hold * or ?");
        return 1;
    }
    Place p;
    if (!resolve(word, p)) return 1;
    // A directory that is already there is what was asked for.
    if (p.kind == Place::Kind::host) {
        std::error_code ec;
        if (fs::is_directory(p.host, ec)) return 0;
        if (p.base.empty()) {
            if (::mkdir(p.host.c_str(), kNewDirectoryMode) == 0) return 0;
        } else {
            // Made in its parent as opened beneath the drive's directory.
            const fs::path made(p.host);
            const int parent = openDirectoryBeneath(p.base, made.parent_path().string());
            const bool ok = parent >= 0 && mkdirat(parent, made.filename().c_str(), kNewDirectoryMode) == 0;
            const int e = errno;
            if (parent >= 0) close(parent);
            if (ok) return 0;
            errno = e;
        }
        say("Unable to create directory - " + word + ": " +
            (errno == EXDEV ? std::string("it is reached through a link that may lead outside its drive")
                            : std::strerror(errno)));
        return 1;
    }
    if (p.kind == Place::Kind::floppy) {
        std::string out;
        if (p.root || runTool({"mdir", "-i", p.image, "-b", mtoolsLookup(p.inside) + "/"}, out) == 0) return 0;
        out.clear();
        if (runTool({"mmd", "-i", p.image, mtoolsCreate(p.inside)}, out) == 0) return 0;
        sayOutput(out);
    }
    say("Unable to create directory - " + word);
    return 1;
}

}  // namespace dos

// ---- The interpreter ----------------------------------------------------------

DosDrive dosDrive(char letter) {
    const char l = char(std::toupper(static_cast<unsigned char>(letter)));
    if (l == 'A' || l == 'B') {
        const DriveSlot* slot = configuredMachine().find(uint8_t(l - 'A'));
        return slot && !slot->path.empty() ? DosDrive::floppy : DosDrive::none;
    }
    if (l < 'C' || l > 'Z') return DosDrive::none;
    return l == 'C' || !configuredMachine().hostDrives[l - 'C'].empty() ? DosDrive::host : DosDrive::none;
}

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

namespace {

int runWords(const std::vector<std::string>& words) {
    const std::string command = dos::upper(words[0]);
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (command == "COPY") return dos::copyCommand(args);
    if (command == "MD" || command == "MKDIR") return dos::mkdirCommand(args);
    if (command == "FORMAT") return dos::formatCommand(args);
    dos::say("Bad command or file name");
    return 1;
}

// Runs the words of a line: 0 on success, 1 after the message of what failed.
int runLine(const std::vector<std::string>& words) {
    try {
        return runWords(words);
    } catch (const std::bad_alloc&) {
        dos::say("Insufficient memory");
    } catch (const std::exception& e) {  // a file system call that threw
        dos::say(e.what());
    }
    return 1;
}

}  // namespace

int dosCommandCollected(const std::string& line, std::string& messages) {
    const std::vector<std::string> words = splitCommandLine(line);
    if (words.empty()) return 0;
    const dos::MessagesInto into(messages);
    return runLine(words);
}

int dosCommand(const std::string& line, bool holdOnFailure) {
    const std::vector<std::string> words = splitCommandLine(line);
    if (words.empty()) return 0;
    display().suspend();
    const int result = runLine(words);
    if (result != 0 && holdOnFailure) {
        std::fputs("Press any key to continue . . .", stdout);
        std::fflush(stdout);
        display().waitKeyOnPlainTerminal();
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    display().resume();
    return result;
}

}  // namespace pc
