// COPY: the sources a file, a directory or a pattern names, on the host or a
// floppy; the destination a file, a directory or the printer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "pc/dos/command.h"
#include "pc/dos/command_dos.h"
#include "pc/dos/dos.h"
#include "pc/disk/machine.h"

namespace pc::dos {

namespace fs = std::filesystem;

namespace {

using Kind = Place::Kind;

// One file to copy.
struct Source {
    Kind kind = Kind::host;
    std::string path;   // host: real path; floppy: "::/DIR/NAME"
    std::string image;  // floppy only
    std::string name;   // the file's own name, which a copy into a directory keeps
};

// DOS wildcard matching of one name, name and extension apart, without
// regard to case: '*' takes the rest of its field, '?' one character or
// none at the field's end.
bool fieldMatches(const std::string& pattern, const std::string& text) {
    size_t i = 0;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '*') return true;
        if (i >= text.size()) {
            if (pattern[i] != '?') return false;
            continue;
        }
        if (pattern[i] != '?' && std::toupper(static_cast<unsigned char>(pattern[i])) !=
                                     std::toupper(static_cast<unsigned char>(text[i])))
            return false;
    }
    return i >= text.size();
}

bool nameMatches(const std::string& pattern, const std::string& name) {
    const size_t pd = pattern.rfind('.'), nd = name.rfind('.');
    const std::string pn = pattern.substr(0, pd), pe = pd == std::string::npos ? "" : pattern.substr(pd + 1);
    const std::string nn = name.substr(0, nd), ne = nd == std::string::npos ? "" : name.substr(nd + 1);
    return fieldMatches(pn, nn) && fieldMatches(pe, ne);
}

// ---- Floppies

bool floppyExists(const std::string& image, const std::string& inside) {
    std::string out;
    return runTool({"mdir", "-i", image, "-b", mtoolsLookup(inside)}, out) == 0;
}

bool floppyIsDirectory(const std::string& image, const std::string& inside) {
    if (inside == "::/") return true;
    std::string out;
    return runTool({"mdir", "-i", image, "-b", mtoolsLookup(inside) + "/"}, out) == 0;
}

// The files (not directories) of floppy directory `dir` ("::/" or "::/D")
// whose names match `pattern`.
std::vector<Source> floppyFiles(const std::string& image, const std::string& dir, const std::string& pattern) {
    std::string out, warnings;  // a device without a geometry ioctl gets a warning
    std::vector<Source> found;
    const std::string listed = dir == "::/" ? dir : dir + "/";
    if (runTool({"mdir", "-i", image, "-a", "-b", mtoolsLookup(listed)}, out, &warnings) != 0) return found;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.rfind("::/", 0) != 0 || line.back() == '/') continue;
        const std::string name = line.substr(line.rfind('/') + 1);
        if (nameMatches(pattern, name)) found.push_back({Kind::floppy, listed + name, image, name});
    }
    return found;
}

// ---- Gathering the sources

bool gatherSources(const Place& p, std::vector<Source>& sources) {
    if (p.kind == Kind::printer) return false;
    if (p.kind == Kind::host) {
        std::error_code ec;
        std::string pattern;
        if (hasWildcard(lastComponent(p.host))) pattern = p.host;
        else if (fs::is_directory(p.host, ec)) pattern = (fs::path(p.host) / "*.*").string();
        if (pattern.empty()) {
            if (!fs::is_regular_file(p.host, ec)) return false;
            sources.push_back({Kind::host, p.host, {}, lastComponent(p.host)});
            return true;
        }
        ffblk f;
        for (int r = findfirst(pattern.c_str(), &f, 0); r == 0; r = findnext(&f))
            sources.push_back({Kind::host, f.ff_realpath, {}, lastComponent(f.ff_realpath)});
        return !sources.empty();
    }
    const std::string last = lastComponent(p.inside);
    if (hasWildcard(last)) {
        const std::string dir = p.inside.substr(0, p.inside.size() - last.size());
        sources = floppyFiles(p.image, dir.size() > 3 ? dir.substr(0, dir.size() - 1) : "::/", last);
    } else if (floppyIsDirectory(p.image, p.inside)) {
        sources = floppyFiles(p.image, p.inside, "*.*");
    } else if (floppyExists(p.image, p.inside)) {
        sources.push_back({Kind::floppy, p.inside, p.image, last});
    }
    return !sources.empty();
}

// ---- Writing host files

// Writes n bytes to fd; false with the reason in `why`.
bool writeBytes(int fd, const char* data, size_t n, std::string& why) {
    for (size_t done = 0; done < n;) {
        const ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            why = std::strerror(w < 0 ? errno : EIO);
            return false;
        }
        done += size_t(w);
    }
    return true;
}

// Writes what can be read from descriptor `in` (host file `path`) to fd;
// false with the reason in `why`.
bool copyBytes(int in, const std::string& path, int fd, std::string& why) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (!writeBytes(fd, buffer, size_t(n), why)) return false;
    }
}

// Opens the directory a host file is written into, without following a
// link: a directory that is a link is refused, and, for root, one that
// others than its owner may write to (they could swap what is in it). What
// lies above it does not count (/tmp with its sticky bit). In a drive's
// directory `base`, no link on the way may lead out of it. -1 with the
// reason in `why`.
int openTargetDirectory(const std::string& base, const std::string& dir, std::string& why) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        why = dir + ": " + std::strerror(errno);
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        why = dir + " is a symbolic link, which is not followed";
        return -1;
    }
    const int fd = openDirectoryBeneath(base, dir);
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = dir + (errno == EXDEV ? std::string(" is reached through a link that may lead outside its drive")
                                    : ": " + std::string(std::strerror(errno)));
        if (fd >= 0) close(fd);
        return -1;
    }
    if (geteuid() == 0 && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        why = dir + " is writable by others than its owner";
        close(fd);
        return -1;
    }
    return fd;
}

// A new file of a name not taken in directory `dirFd`, for writing; its name
// in `name`. -1 with errno set.
int createTemporary(int dirFd, std::string& name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char text[32];
        std::snprintf(text, sizeof text, ".copy-%d-%u", int(getpid()), ++counter);
        const int fd = openat(dirFd, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            name = text;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Makes host file `target` anew with what `fill` writes into its descriptor,
// and the permissions `mode` when given (else those of the file it replaces,
// or of a new file). The bytes go to a temporary file in the target's
// directory that is then renamed over the target: no link at the target is
// followed, and a file that cannot be written whole leaves no part of it
// and the file it would replace as it was. A target that is a link, or no
// ordinary file, is refused. `base` is the drive's directory the target
// lies in (empty for none). False with the reason in `why`.
bool writeHostFile(const std::string& target, const std::string& base, std::optional<mode_t> mode,
                   const std::function<bool(int, std::string&)>& fill, std::string& why) {
    const fs::path t(target);
    const std::string name = t.filename().string();
    const std::string dir = t.has_parent_path() ? t.parent_path().string() : ".";
    if (name.empty() || name == "." || name == "..") {
        why = "not a file";
        return false;
    }
    const int dirFd = openTargetDirectory(base, dir, why);
    if (dirFd < 0) return false;
    struct stat st {};
    const bool replaces = fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replaces && errno != ENOENT) {
        why = std::strerror(errno);
    } else if (replaces && S_ISLNK(st.st_mode)) {
        why = "it is a symbolic link, which is not followed";
    } else if (replaces && !S_ISREG(st.st_mode)) {
        why = "not a file";
    } else {
        std::string temporary;
        const int fd = createTemporary(dirFd, temporary);
        bool ok = fd >= 0;
        if (!ok) why = std::strerror(errno);
        const std::optional<mode_t> permissions = mode ? mode : replaces ? std::optional<mode_t>(st.st_mode & 07777)
                                                                          : std::nullopt;
        if (ok && permissions && fchmod(fd, *permissions) != 0) {
            why = std::strerror(errno);
            ok = false;
        }
        if (ok) ok = fill(fd, why);
        if (fd >= 0 && close(fd) != 0 && ok) {
            why = std::strerror(errno);
            ok = false;
        }
        if (ok && renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
            why = std::strerror(errno);
            ok = false;
        }
        if (!ok && fd >= 0) unlinkat(dirFd, temporary.c_str(), 0);
        close(dirFd);
        return ok;
    }
    close(dirFd);
    return false;
}

// The bytes of a floppy file, through mcopy's standard output (which, unlike
// a file mcopy writes itself, fails when it cannot be taken whole). False
// after the messages.
bool floppyBytes(const Source& s, std::string& bytes) {
    std::string errors;
    if (runTool({"mcopy", "-i", s.image, "-n", mtoolsLookup(s.path), "-"}, bytes, &errors) != 0) {
        sayOutput(errors.empty() ? bytes : errors);
        say("Read fault error reading drive");
        return false;
    }
    return true;
}

// Host file `target` made anew with the bytes of floppy file `s`; false
// after the messages.
bool floppyToHost(const Source& s, const std::string& target, const std::string& base = {}) {
    std::string bytes, why;
    if (!floppyBytes(s, bytes)) return false;
    if (!writeHostFile(target, base, std::nullopt,
                       [&](int fd, std::string& w) { return writeBytes(fd, bytes.data(), bytes.size(), w); },
                       why)) {
        say("File creation error - " + target + ": " + why);
        return false;
    }
    return true;
}

// A host file with the source's bytes: the source itself, or a copy taken
// off its floppy into `temp`. Empty after a message when that fails.
std::string onHost(const Source& s, TempDirectory& temp) {
    if (s.kind == Kind::host) return s.path;
    if (temp.path().empty()) {
        say("Insufficient disk space");
        return {};
    }
    const std::string copy = temp.path() + "/file";
    return floppyToHost(s, copy) ? copy : std::string();
}

// ---- The printer

int printerWait = 0;  // milliseconds; 0 for the default

// Writes the bytes of host file `path` to the printer's descriptor `fd`,
// opened without blocking: a printer that takes nothing for
// printerWaitMilliseconds() is given up. False with the reason in `why`
// ("The printer does not answer" for that one).
bool writeToPrinter(int fd, const std::string& path, std::string& why) {
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (ssize_t n = 0; ok;) {
        n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + ": " + std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
        for (size_t done = 0; ok && done < size_t(n);) {
            const ssize_t w = write(fd, buffer + done, size_t(n) - done);
            if (w > 0) {
                done += size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p = {fd, POLLOUT, 0};
                const int ready = poll(&p, 1, printerWaitMilliseconds());
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) {
                    why = "The printer does not answer";
                    ok = false;
                }
                // POLLERR or POLLHUP: the next write says what it is.
                continue;
            }
            why = std::strerror(w < 0 ? errno : EIO);
            ok = false;
        }
    }
    close(in);
    return ok;
}

// SIGPIPE ignored for the scope: a printer that goes away is a failed
// write (EPIPE), not the end of the program.
class NoSigpipe {
public:
    NoSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~NoSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    struct sigaction saved_ {};
};

// Sends one host file to the printer; false after the messages.
bool print(const std::string& file) {
    const std::string& printer = configuredMachine().printer;
    if (!printer.empty()) {
        // Without waiting, from the open on: a printer that nobody takes from
        // (a FIFO without a reader) is not ready, and one that stops taking
        // is given up after a while, rather than a program held for ever.
        const NoSigpipe noSigpipe;
        const int fd =
            open(printer.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        std::string why;
        bool ok = fd >= 0;
        if (!ok) why = printer + ": " + std::strerror(errno);
        if (ok) ok = writeToPrinter(fd, file, why);
        if (fd >= 0 && close(fd) != 0 && ok) {
            why = printer + ": " + std::strerror(errno);
            ok = false;
        }
        if (!ok && why == "The printer does not answer") {
            say("Not ready error writing device LPT1");
            say("The printer does not answer (" + printer + "): the file was not printed whole.");
        } else if (!ok) {
            say("Write fault error writing device LPT1");
            say("The file was not printed (" + why + ").");
        }
        return ok;
    }
    std::string out;
    const int status =
        runProgram({"lp", "--", fs::absolute(file).string()}, {}, &out, nullptr, printerWaitMilliseconds());
    if (status == 0) return true;
    if (status < 0 && errno == ETIMEDOUT) {
        say("Not ready error writing device LPT1");
        say("The printer does not answer: the print spooler (lp) did not take the file.");
        return false;
    }
    if (status < 0) {
        say("Not ready error writing device LPT1");
        say(std::string("The file was not printed: the print spooler (lp) cannot be run: ") +
            std::strerror(errno) + ".");
        return false;
    }
    sayOutput(out);
    say("Write fault error writing device LPT1");
    say("The file was not printed: the print spooler (lp) refused it.");
    return false;
}

// ---- Copying one file

bool copyToHost(const Source& s, const std::string& target, const std::string& base) {
    if (s.kind != Kind::host) return floppyToHost(s, target, base);
    std::error_code ec;
    if (fs::exists(target, ec) && fs::equivalent(s.path, target, ec)) {
        say("File cannot be copied onto itself");
        return false;
    }
    // The source is opened first: one that cannot be read leaves the
    // target as it was.
    const int in = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0) {
        say("File creation error - " + target + ": " + s.path + ": " + std::strerror(errno));
        if (in >= 0) close(in);
        return false;
    }
    std::string why;
    const bool ok = writeHostFile(target, base, st.st_mode & 07777,
                                  [&](int fd, std::string& w) { return copyBytes(in, s.path, fd, w); }, why);
    close(in);
    if (!ok) say("File creation error - " + target + ": " + why);
    return ok;
}

bool copyToFloppy(const Source& s, const std::string& image, const std::string& target) {
    TempDirectory temp;
    if (s.kind == Kind::floppy && s.image == image && upper(s.path) == upper(target)) {
        say("File cannot be copied onto itself");
        return false;
    }
    // mcopy would copy into a directory of the target's name; and it takes
    // what stands before a ':' in a name for a drive, making the file under
    // the rest (a host file x:y.met would become y.met): no FAT name holds one.
    if (target.find(':', 3) != std::string::npos || floppyIsDirectory(image, target)) {
        say("File creation error - " + s.name);
        return false;
    }
    const std::string from = s.kind == Kind::host ? s.path : onHost(s, temp);
    if (from.empty()) return false;
    std::string out;
    if (runTool({"mcopy", "-i", image, "-o", fs::absolute(from).string(), mtoolsCreate(target)}, out) != 0) {
        sayOutput(out);
        say("File creation error - " + s.name);
        return false;
    }
    return true;
}

}  // namespace

int printerWaitMilliseconds() { return printerWait > 0 ? printerWait : 10000; }

int copyCommand(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        if (!isSwitch(a)) {
            paths.push_back(a);
            continue;
        }
        const std::string s = upper(a);
        if (s != "/A" && s != "/B" && s != "/V" && s != "/Y" && s != "/-Y") {
            say("Invalid switch - " + a);
            return 1;
        }
    }
    if (!parametersFit(paths, 2)) return 1;
    const std::string destination = paths.size() > 1 ? paths[1] : ".";
    // A pattern as the destination would rename each copy; that is not
    // known here, and no file is to be named after the pattern.
    if (hasWildcard(destination)) {
        say("Invalid destination - " + destination);
        say("        0 file(s) copied");
        return 1;
    }
    Place from, to;
    if (!resolve(paths[0], from)) return 1;
    if (!resolve(destination, to)) return 1;
    std::vector<Source> sources;
    if (!gatherSources(from, sources)) {
        say("File not found - " + paths[0]);
        return 1;
    }

    // Where each file goes: into the destination when it is a directory.
    bool intoDirectory = false;
    if (to.kind == Kind::host) {
        std::error_code ec;
        intoDirectory = fs::is_directory(to.host, ec);
    } else if (to.kind == Kind::floppy) {
        intoDirectory = floppyIsDirectory(to.image, to.inside);
    }
    if (to.kind != Kind::printer && !intoDirectory && (to.trailingSeparator || sources.size() > 1)) {
        // No directory is found on a floppy that cannot be read at all (not
        // formatted): that is what to tell, not something about the name.
        std::string out;
        if (to.kind == Kind::floppy && runTool({"mdir", "-i", to.image, "-b", "::/"}, out) != 0) {
            sayOutput(out);
            say(std::string("General failure reading drive ") + to.drive);
            say("        0 file(s) copied");
            return 1;
        }
        say(to.trailingSeparator ? "Invalid directory - " + destination
                                 : "Cannot copy several files into one file - " + destination);
        say("        0 file(s) copied");
        return 1;
    }

    const bool listNames = sources.size() > 1 || hasWildcard(paths[0]);
    int copied = 0;
    bool failed = false;
    for (const Source& s : sources) {
        if (listNames) say(s.name);
        bool ok = false;
        if (to.kind == Kind::printer) {
            TempDirectory temp;
            const std::string file = onHost(s, temp);
            ok = !file.empty() && print(file);
        } else if (to.kind == Kind::host) {
            // Into a directory, a file there under the same DOS name (in
            // another case) is the one replaced.
            ok = copyToHost(s, intoDirectory ? dosResolve((fs::path(to.host) / s.name).string()) : to.host,
                            to.base);
        } else {
            const std::string dir = to.inside == "::/" ? to.inside : to.inside + "/";
            ok = copyToFloppy(s, to.image, intoDirectory ? dir + s.name : to.inside);
        }
        if (ok) ++copied;
        else failed = true;
    }
    say("        " + std::to_string(copied) + " file(s) copied");
    return failed ? 1 : 0;
}

}  // namespace pc::dos

namespace pc {

void setPrinterWait(int milliseconds) { dos::printerWait = milliseconds > 0 ? milliseconds : 0; }

}  // namespace pc
