// What the commands of the DOS command interpreter share: paths by drive,
// messages, and the floppy tools. Internal to src/pc/command_*.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pc::dos {

// A path of a command line, by where it leads.
struct Place {
    enum class Kind { host, floppy, printer };
    Kind kind = Kind::host;
    std::string host;    // host: the real path (DOS names resolved)
    std::string base;    // host: the drive's own directory, empty for a path of no drive
    std::string image;   // floppy: the image file or device
    std::string inside;  // floppy: the path on it as mtools takes it, "::/DIR/NAME"
    char drive = 0;      // the drive letter as typed (upper case), 0 when none
    bool trailingSeparator = false;  // the path ends in '\' or '/' (or is a drive root)
    bool root = false;               // a drive's root directory
};

// Where `word` leads; false after writing DOS's message when it leads
// nowhere (a drive the machine does not have), or to a floppy name that no
// FAT name can be (one with a ':' after the drive: "Invalid path or file
// name"), or out of its drive's host directory through a link on its way
// ("Access denied"). A word starting with '\' is on drive C:, the current
// drive.
bool resolve(const std::string& word, Place& place);

// Opens directory `dir` for reading without following a link as its last
// component. With a drive's directory `base` (`dir` lies in it), no link on
// the way may lead out of `base`, also one put there after resolve looked
// (openat2 with RESOLVE_BENEATH; a plain open where the kernel has none):
// such a way, and one through a link that names an absolute path, fails
// with EXDEV (not for the host's root as `base`, which nothing leads out
// of). -1 with errno set.
int openDirectoryBeneath(const std::string& base, const std::string& dir);

// A floppy path ("::/DIR/NAME") as mtools is to look it up: mtools reads
// '*', '?' and '[' anywhere in a path as a pattern, so each becomes a class
// that matches that character only.
std::string mtoolsLookup(const std::string& inside);
// A floppy path for mtools to create: the directories as for a lookup, the
// new name as it stands (mtools takes a name to create literally).
std::string mtoolsCreate(const std::string& inside);

// The last component of a path ('\' and '/' separate).
std::string lastComponent(const std::string& path);
// True when s holds a '*' or a '?'.
bool hasWildcard(const std::string& s);

// Writes a line to standard output, or where a MessagesInto in scope says.
void say(const std::string& line);
// For its scope, say() adds its lines (each ending in '\n') to `messages`.
class MessagesInto {
public:
    explicit MessagesInto(std::string& messages);
    ~MessagesInto();
    MessagesInto(const MessagesInto&) = delete;
    MessagesInto& operator=(const MessagesInto&) = delete;

private:
    std::string* saved_;
};
// Writes what a program printed, line by line, without a trailing blank line.
void sayOutput(const std::string& output);

// Runs an mtools or dosfstools program by argument vector with mtools' own
// checks off; what it prints is collected in `output` (its standard error
// in `errors` when given). Its exit status, or -1 when it cannot be started
// (the reason then in `output`).
int runTool(const std::vector<std::string>& args, std::string& output, std::string* errors = nullptr);

// A switch word: '/' and one character, or "/-" and one ("/S", "/-Y").
bool isSwitch(const std::string& word);
// s with its ASCII letters in upper case.
std::string upper(std::string s);
// True for 1 to `most` parameters; otherwise false after writing DOS's
// message ("Required parameter missing", "Too many parameters - FIRST EXTRA").
bool parametersFit(const std::vector<std::string>& params, std::size_t most);

// A temporary directory of the commands' own, made when its path is first
// asked for (so that a command that needs none leaves none behind, even
// when it is ended on the way) and removed with what it holds; path() is
// empty when none could be made.
class TempDirectory {
public:
    TempDirectory() = default;
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& path();

private:
    std::string path_;
    bool tried_ = false;
};

// How long a printer that takes nothing is waited for.
int printerWaitMilliseconds();

// The commands, given the words after the command word: 0 on success, 1
// after the message of what failed.
int copyCommand(const std::vector<std::string>& args);
int mkdirCommand(const std::vector<std::string>& args);
int formatCommand(const std::vector<std::string>& args);

}  // namespace pc::dos
