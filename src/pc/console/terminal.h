// The terminal display: draws the text page on a terminal with ncursesw and
// reads keys from it, decoded into BIOS key codes.
//
// The programs' main() calls startTerminal() first and goes on only when it
// returns 0; the terminal is then in raw mode (Ctrl+C is the key 2E03, not a
// signal; SIGINT and SIGQUIT are ignored) and the page is shown on it. The
// terminal is restored by stopTerminal(), which also runs at exit (return
// from main, std::exit from anywhere) and on the signals SIGSEGV, SIGBUS,
// SIGFPE, SIGABRT, SIGILL, SIGTERM and SIGHUP, which then take their default
// action.
//
// While the terminal is smaller than 80 x 25 it shows a message instead of
// the page, and keys typed meanwhile are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "pc/console/display.h"
#include "pc/console/display_buffer.h"

namespace pc {

// Opens standard input and output as the terminal, installs it as the
// display and ignores the break key. Returns 0, or prints why it cannot
// (standard input or output not a terminal, TERM unknown or unable to place
// the cursor) on standard error and returns 1, leaving the terminal as it
// was.
int startTerminal() noexcept;
// Gives the terminal back as it was found; does nothing when it is not open.
void stopTerminal() noexcept;
// An end for a program whose key call found the terminal gone: the cut-off
// hook as for a SIGHUP, stopTerminal, "PROGRAM: the terminal was closed" on
// standard error, status 1.
[[noreturn]] void endForLostTerminal() noexcept;

// How a terminal with `colours` colours shows a page attribute: terminal
// colour numbers (ANSI numbering, the 256-colour palette, or 24-bit red,
// green and blue on a direct-colour terminal) and whether the foreground is
// drawn bold to make it bright. With `blink` on, bit 7 of
// the attribute is the blink bit and the background is never bright (nor
// does anything blink). On fewer than 8 colours fg and bg are 0, `reverse`
// marks a background lighter than its foreground, `bold` text in a bright
// colour and `underline` text on black.
struct TermColours {
    int fg = 7, bg = 0;
    bool bold = false;
    bool reverse = false;
    bool underline = false;
    bool operator==(const TermColours&) const = default;
};
TermColours mapColours(uint8_t attr, bool blink, int colours) noexcept;

// The display itself, on any pair of terminal descriptors (startTerminal
// uses 0 and 1; the benchmark a pseudo-terminal).
class TerminalDisplay : public Display {
public:
    TerminalDisplay();
    ~TerminalDisplay() override;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    // Opens the terminal `term` on the descriptors. 0, or -1 with a message
    // for the user in `error` (nothing written to the terminal).
    int open(int inFd, int outFd, const char* term, char* error, size_t errorSize) noexcept;
    // Leaves the terminal as open() found it.
    void close() noexcept;
    bool isOpen() const noexcept;

    // Draws the changed cells, at most once per kInterval.
    void update() noexcept override;
    // Draws the changed cells now.
    void flush() noexcept override;
    // Draws as update() does (callers poll it between pieces of work), then
    // looks for a key without waiting. The terminal is read at most once per
    // kKeyCheckInterval; in between the answer is what it last saw, so a key
    // is seen at most that long after it came.
    static constexpr std::chrono::milliseconds kKeyCheckInterval{4};
    bool keyWaiting() override;
    // Draws as flush() does, then waits. When the terminal is gone it
    // answers kKeyTerminalLost (the program decides what to do then).
    uint16_t readKey() override;
    void beep() noexcept override;
    void suspend() noexcept override;
    void resume() noexcept override;
    // Suspended or closed: reads one keystroke (all the bytes of its
    // sequence) from the input descriptor, or standard input when closed,
    // without echo; at the end of the input it returns at once. Otherwise
    // as readKey().
    void waitKeyOnPlainTerminal() override;

    // Draws no more often than this from update().
    static constexpr std::chrono::milliseconds kInterval = DisplayBuffer::kInterval;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
