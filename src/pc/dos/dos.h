// The DOS file services of the virtual PC: directory search with DOS rules,
// text streams with CR LF line ends, deleting, creating a directory, and the
// program's own path.
//
// DOS names: every directory entry has a DOS name, upper case and 8.3. An
// entry whose upper-cased name is a valid 8.3 name (and not taken by an entry
// already spelled that way) gets that; any other entry gets a short alias
// (first six usable characters, "~" and a number, the first three usable
// characters of the extension: "LONGNA~1.MET"). Hidden entries (name starting
// with '.') keep their aliases out of the way: they are found only with
// FA_HIDDEN. Every path handed to these services may name entries by their
// DOS name or by their real name, in any case; the real entry is opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {

// File attributes, as DOS numbers them.
enum : uint8_t {
    FA_RDONLY = 0x01,
    FA_HIDDEN = 0x02,
    FA_SYSTEM = 0x04,
    FA_LABEL = 0x08,
    FA_DIREC = 0x10,
    FA_ARCH = 0x20,
};

// One directory entry with its DOS name.
struct DosEntry {
    std::string dosName;   // upper case 8.3
    std::string realName;  // the name on the file system
    uint8_t attrib = 0;
    uint64_t size = 0;
};

// The entries of the real directory `dir`, sorted by real name, each with
// its DOS name. Empty when the directory cannot be read.
std::vector<DosEntry> dosDirectory(const std::string& dir);

// The state of one directory search and the entry it found last.
struct ffblk {
    char ff_name[13] = {};    // the DOS name, upper case 8.3, zero-terminated
    uint8_t ff_attrib = 0;
    uint64_t ff_fsize = 0;
    std::string ff_realpath;  // the entry's real path, for opening it

    // The search's own state: the matches not handed out yet.
    std::string dir_;
    std::vector<DosEntry> pending_;
    size_t next_ = 0;
};

// Finds the first entry matching `pattern` ("dir/*.MET": DOS wildcards in the
// last component, compared with the DOS names without regard to case; the
// real name's extension must match as well, so "notes.metadata", alias
// NOTES~1.MET, is not found by "*.MET").
// Ordinary files (read-only and archive included) always match; hidden and
// system files and directories only when their bit is in `attrib`; volume
// labels never. Returns 0 and fills `f`, or -1 when nothing matches.
int findfirst(const char* pattern, ffblk* f, int attrib) noexcept;
// The next match of the search `f`: 0, or -1 when there is none left.
int findnext(ffblk* f) noexcept;

// The real path for a path that may use DOS names. Components that exist as
// written are kept; others are looked up by DOS name or by name without
// regard to case; what cannot be found is kept as written (so a file can be
// created under that name).
std::string dosResolve(const std::string& path);

// Opens a file as the C library does, after resolving DOS names. Without "b"
// in `mode` the stream is a text stream: every '\n' written goes to the file
// as CR LF, and CR LF read comes back as one '\n' (a lone LF is a line end as
// it stands). Text modes are "r", "w" and "a" ("t" is allowed); update modes
// ("+") are binary only; "x" after "w" or "a" creates the file and fails
// (EEXIST) when the name is taken, by a symbolic link too. A text stream
// writes through: what its flush
// (fflush, a full buffer, fclose) hands on is in the file when the flush
// returns, and a write that failed makes the flush fail. Returns null with
// errno set on failure. fclose() reports a write that failed.
FILE* dosOpen(const char* path, const char* mode) noexcept;
// The file descriptor under a stream that dosOpen or dosOpenKeyFile gave
// (text or binary), -1 for none.
int dosFileno(FILE* f) noexcept;
// Flushes the stream and has its file's data reach the medium (fdatasync):
// 0, or -1 with errno set.
int dosSync(FILE* f) noexcept;

// Opens a key file (machine.ini, sanit.ini, a method file) for reading as a
// text stream, as dosOpen(path, "r") does, but only an ordinary file: a
// FIFO, a device or a directory gives null with errno EINVAL (EISDIR for a
// directory), without waiting for a writer. The stream ends after
// kKeyFileLimit bytes of the file, so that no reader reads without end.
constexpr uint64_t kKeyFileLimit = 1u << 20;
FILE* dosOpenKeyFile(const char* path) noexcept;
// The same for a text that may be of any length (the manual, a report):
// only an ordinary file, opened without waiting, read to its end.
FILE* dosOpenOrdinaryText(const char* path) noexcept;

// Deletes a file: 0, or -1 with errno set.
int dosRemove(const char* path) noexcept;
// Creates a directory: 0, or -1 with errno set (EEXIST when it exists).
int dosMkdir(const char* path) noexcept;

// The program's own full path (from /proc/self/exe), or the path a test put
// in its place.
std::string programPath();
// Test seam: makes programPath() give `path`; an empty path restores the
// real one.
void setProgramPath(const std::string& path);

// Whether the program runs from the boot stick with the stick's files at
// hand: the stick's start-up has written the file that names the disk it
// booted from (/run/quellor/boot-disk), and the current directory, where it
// starts the program when the stick is mounted, is the stick's folder
// QUELLOR (its LOGS is the stick's QUELLOR/LOGS).
bool onBootStick();
// Test seam: the start-up's file at `path` instead; empty restores it.
void setBootStickMarker(const std::string& path);

}  // namespace pc
