// Process-wide state that gives the terminal back when a signal ends the
// program, and notes changes of the terminal's size. It serves one terminal
// at a time. The signal handlers use it with async-signal-safe calls only.
//
// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTERM, SIGHUP):
// while armed, the handler writes the bytes that leave the program's screen
// and sets the terminal's saved settings back, then the signal takes its
// default action. SIGTERM and SIGHUP (the program told to end, its terminal
// closed) first call the cut-off hook, armed or not. SIGWINCH marks a resize
// and wakes a wait on wakeFd().
#pragma once

namespace pc {

// What a SIGTERM or SIGHUP does before the terminal is restored and the
// program ends, with the signal's number: async-signal-safe calls only.
// Null (the default) for nothing. Kept while terminals come and go.
void setCutOffHook(void (*hook)(int sig)) noexcept;
// For a program that ends because its terminal is gone, before it ends: the
// cut-off hook as a SIGHUP would call it. The hook runs once in a process
// (a SIGHUP that follows finds it done): SIGTERM and SIGHUP stay blocked
// from here on, so the program ends by its own exit.
void runCutOffHook(int sig) noexcept;

// For a process forked to work without the screen: the terminal, if one is
// held, is left alone from now on (never restored here: the process that
// shows it does that), resizes are ignored, and a SIGTERM or SIGHUP calls
// the cut-off hook and then takes its default action.
void leaveTerminalAlone() noexcept;

// Takes the state for the terminal on inFd and outFd: saves the settings of
// inFd, creates the wake pipe, installs the handlers (not yet armed). False
// when either fails (nothing is then held), with the reason in *why.
bool holdTerminal(int inFd, int outFd, const char** why) noexcept;
// Gives it up: the saved settings back on inFd (after pending output), the
// previous handlers back, the wake pipe closed. Disarms first.
void releaseTerminal() noexcept;
// The input descriptor of the terminal held, -1 when none is.
int heldTerminal() noexcept;

// The bytes that leave the program's screen of `rows` rows: default
// colours, cursor to the last line and visible, the normal screen back.
// From the terminfo entry now set up.
void setLeaveSequence(int rows) noexcept;
// While armed, a fatal signal restores the terminal.
void armRestore(bool armed) noexcept;

// A resize is pending: set by SIGWINCH, and by whoever needs the size taken
// again (markResize).
bool resizePending() noexcept;
void markResize() noexcept;
// True, once, when a resize was pending.
bool takeResize() noexcept;
// Readable after a resize; drainWake() empties it.
int wakeFd() noexcept;
void drainWake() noexcept;

}  // namespace pc
