// A program of the test suite running in a pseudo-terminal whose screen is
// read back through libvterm. Every wait has a time limit; the program is
// killed (by its pid) when the session ends and it is still running.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <vector>

class PtySession {
public:
    PtySession(int rows = 25, int cols = 80);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Starts argv[0] with TERM=term in the pseudo-terminal, in the directory
    // cwd when one is given; false if it cannot.
    bool start(const std::vector<std::string>& argv, const std::string& term = "xterm-256color",
               const std::string& cwd = "");
    void send(const std::string& bytes);
    // Reads what the program writes for up to ms milliseconds.
    void pump(int ms);
    // Pumps until done() holds or timeoutMs pass; returns done().
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);
    // waitFor until the screen shows text.
    bool waitForText(const std::string& text, int timeoutMs = 5000);
    // Waits for the program to end: its wait status, or -1 when it had not
    // ended after timeoutMs (it is then killed).
    int waitExit(int timeoutMs = 5000);
    // Changes the terminal's size as a window manager would (SIGWINCH).
    void resize(int rows, int cols);

    // Row y (from 1) as UTF-8, trailing blanks kept.
    std::string rowText(int y) const;
    bool screenContains(const std::string& text) const;
    VTermScreenCell cell(int x, int y) const;
    // The terminal's modes as the program left them.
    termios modes() const;
    bool altScreen() const { return altScreen_; }
    bool cursorVisible() const { return cursorVisible_; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }  // every byte received

private:
    static int onTermProp(VTermProp prop, VTermValue* val, void* user);
    static void onOutput(const char* s, size_t len, void* user);

    int rows_, cols_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    bool altScreen_ = false, cursorVisible_ = true;
    std::string output_;
};

// Checks, as test expectations, that the program gave the terminal back as a
// shell wants it: its own screen gone, the cursor shown, canonical input with
// echo and signals.
void expectTerminalRestored(const PtySession& s);
