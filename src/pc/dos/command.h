// The command interpreter of the virtual PC, and its seam: another program
// runs on the plain terminal while the text UI is suspended, and the page
// comes back after.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace pc {

// Runs args[0] (searched in PATH when it has no '/') with args as its
// argument vector; no shell comes in between, so no argument is ever
// interpreted. The program shares the standard descriptors and gets the
// default actions for SIGINT and SIGQUIT. The display is suspended while it
// runs (a headless display is not touched) and resumed after. Returns its
// exit status (0-255), 128 + N when signal N ended it, or -1 with errno set
// when it could not be started (no arguments, no process, program missing
// or not executable).
int runCommand(const std::vector<std::string>& args);

// As runCommand, without touching the display; `environment` ("NAME=value"
// entries) is added to the program's environment. With `output`, the
// program's standard input is /dev/null, it runs in a session of its own
// without a controlling terminal (so it cannot ask anything there), and what
// it writes to standard output is collected there instead of shown, and what
// it writes to standard error too, or into `errors` when given. With
// `output` and a `timeoutMs` of 0 or more, a program still running after
// that many milliseconds is killed, and the result is -1 with errno
// ETIMEDOUT.
int runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               std::string* output, std::string* errors = nullptr, int timeoutMs = -1);

// Gives the terminal to plain output for the rest of the run, as a program
// that only prints does: the page is no longer shown (what it holds is kept),
// and what the program and its commands print stays on the terminal.
// Showing the page first, once; later calls do nothing.
void keepPlainTerminal();
// Waits for one keystroke on the plain terminal, leaving what it shows as
// it is; at the end of the input it returns at once.
void waitKeyOnPlainTerminal();

// What the program does when it is told to end (SIGTERM) or its terminal is
// closed (SIGHUP), with the signal's number, before the terminal is given
// back and the program ends: async-signal-safe calls only (write, fdatasync,
// close on descriptors it holds). Null for nothing.
void dosSetCutOffHook(void (*hook)(int sig)) noexcept;
// While one lives, a SIGTERM or SIGHUP waits (blocked in this thread, which
// the signals reach: the worker threads block them), so that the cut-off
// hook never reads what is being changed: it finds the state before or
// after, whole. They nest.
class CutOffHeld {
public:
    CutOffHeld() noexcept;
    ~CutOffHeld();
    CutOffHeld(const CutOffHeld&) = delete;
    CutOffHeld& operator=(const CutOffHeld&) = delete;

private:
    sigset_t before_;
};

// Runs one DOS command line with the text UI suspended for its duration:
//   COPY SRC [DST]  SRC a file, a directory or a *.*-style pattern; DST a
//                   file, a directory, or the printer LPT1 / PRN
//   MD DIR, MKDIR DIR
//   FORMAT X: [/S]  a new FAT12 file system on floppy drive X
// The command word in any case; anything else is "Bad command or file
// name"; an empty line does nothing. Words are split at blanks, double
// quotes group (see splitCommandLine). Paths: '\' and '/' separate; a path
// starting with '\' is on the current drive, C:; any other path without a
// drive letter is the host's (relative to the current directory); A: and B:
// are the machine's floppy drives (mtools, mkfs.fat); C: to Z: are the host
// directories machine.ini names with DRIVEx=, C: being the host's '/' when
// not named; "." and ".." never climb above a drive's root, and a path that
// a link inside the drive would lead out of it is refused. A host file is
// written under a temporary name in its directory and renamed over the
// target, so no link at the target is followed; a target that is a link, or
// a directory that is a link (or, for root, writable by others than its
// owner), is refused with the reason. The
// printer is the file or device of LPT1= (appended to), else the print
// spooler `lp`. Programs are run by argument vector, never through a shell.
// Messages, DOS's where DOS has one, go to standard output. Returns 0 on
// success, 1 on failure. With holdOnFailure, a failure is followed by
// "Press any key to continue . . ." and a key read on the plain terminal
// before the UI comes back.
int dosCommand(const std::string& line, bool holdOnFailure = false);
// As dosCommand, with the display left as it is and the messages collected
// in `messages` (each line ending in '\n') instead of written to standard
// output: for a caller that shows them on the page itself.
int dosCommandCollected(const std::string& line, std::string& messages);

// Writing to the printer of LPT1= never holds the program: a printer that
// takes nothing for this long (10 seconds unless a test set it) is told as
// "The printer does not answer", and one that went away (EPIPE) as a
// printer error, with SIGPIPE ignored while it is written to. Test seam:
// 0 gives back the default.
void setPrinterWait(int milliseconds);

// What a drive letter (either case) of the command interpreter leads to: a
// floppy drive of the machine (A:, B:), a host directory (C: always, D: to
// Z: when machine.ini names them), or nothing.
enum class DosDrive { none, floppy, host };
DosDrive dosDrive(char letter);

// The words of a command line: blanks (spaces and tabs) separate, double
// quotes group and are dropped ("a b"c is one word, a bc); an unclosed quote
// runs to the end of the line.
std::vector<std::string> splitCommandLine(const std::string& line);

}  // namespace pc
