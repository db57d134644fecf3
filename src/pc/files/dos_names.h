// The host's files under DOS names: every directory entry has a DOS name,
// upper case and 8.3. An entry whose upper-cased name is a valid 8.3 name
// (and not taken by an entry already spelled that way) gets that; any other
// entry gets a short alias (first six usable characters, "~" and a number,
// the first three usable characters of the extension: "LONGNA~1.MET").
// Hidden entries (name starting with '.') keep their aliases out of the
// way: they are found only with FA_HIDDEN. Every path handed to the DOS file
// services may name entries by their DOS name or by their real name, in any
// case; the real entry is opened.
#pragma once

#include <cstdint>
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

}  // namespace pc
