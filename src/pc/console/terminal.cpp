// The ncursesw adapter of the terminal display. What to draw comes from the
// display buffer, the restore on a fatal signal from terminal_restore.
// Divisions: colour mapping; the adapter's state and terminal input; opening
// and closing; drawing; keys; suspend and resume; the programs' entry points.
#include "pc/console/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "pc/console/cp437.h"
#include "pc/console/terminal_restore.h"
#include "pc/console/termkeys.h"

namespace pc {

// ---- colour mapping

namespace {

// PC colour numbers to ANSI ones (red and blue, cyan and brown swap places).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The 256-colour palette entries nearest to the PC's 16 colours (the dark
// ones at two thirds of full intensity, brown with half green).
constexpr int kPalette256[16] = {16, 19, 34, 37, 124, 127, 130, 248,
                                 240, 63, 83, 87, 203, 207, 227, 231};
// The PC's colours as red, green and blue, for direct-colour terminals.
constexpr int kRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                          0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// Grey levels of the PC colours, for monochrome terminals.
constexpr int kGrey[16] = {0, 2, 4, 5, 3, 4, 5, 9, 6, 10, 12, 13, 11, 12, 14, 15};

}  // namespace

TermColours mapColours(uint8_t attr, bool blink, int colours) noexcept {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & (blink ? 0x07 : 0x0F);
    TermColours t;
    if (colours > 256) {
        // Direct colour (the *-direct terminfo entries): a colour number
        // is 24-bit red, green and blue, not a palette index.
        t.fg = kRgb[fg];
        t.bg = kRgb[bg];
    } else if (colours >= 256) {
        t.fg = kPalette256[fg];
        t.bg = kPalette256[bg];
    } else if (colours >= 16) {
        t.fg = kAnsi[fg & 7] + (fg & 8);
        t.bg = kAnsi[bg & 7] + (bg & 8);
    } else if (colours >= 8) {
        // Bright foregrounds are bold; bright backgrounds lose their
        // brightness, except that a dark foreground of the same hue then
        // turns bright, so that the text stays readable.
        t.fg = kAnsi[fg & 7];
        t.bg = kAnsi[bg & 7];
        t.bold = fg >= 8 || (bg >= 8 && (fg & 7) == (bg & 7));
    } else {
        t.fg = t.bg = 0;
        t.reverse = kGrey[bg] > kGrey[fg];
        // Bold where the text shows in a bright colour: in reverse video
        // that is the background's, so a focused button (blue on white)
        // differs from the others (black on grey).
        t.bold = (t.reverse ? bg : fg) >= 8;
        // The current line of every list stands on black, where the other
        // lines stand on a colour that is just as dark without colours:
        // underlined, it stays in sight (a shadow is underlined with it).
        t.underline = bg == 0 && fg != 0;
    }
    return t;
}

// ---- the adapter's state and terminal input

struct TerminalDisplay::Impl {
    // Bytes from the terminal, read in blocks; a resize wakes a wait so the
    // page can be drawn again at the new size.
    class FdInput : public ByteInput {
    public:
        explicit FdInput(Impl& owner) : owner_(owner) {}
        // Bytes already read and not yet decoded.
        bool buffered() const { return hasPushedBack() || pos_ < length_; }
        bool ready() {
            if (buffered()) return true;
            if (eof) return false;
            pollfd p{owner_.inFd, POLLIN, 0};
            return poll(&p, 1, 0) > 0;
        }
        bool eof = false;

    protected:
        int fetch(int timeoutMs) override {
            while (pos_ >= length_) {
                if (eof) return -1;
                pollfd p[2] = {{owner_.inFd, POLLIN, 0}, {wakeFd(), POLLIN, 0}};
                const int r = poll(p, 2, timeoutMs);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return -1;
                if (p[1].revents & POLLIN) owner_.wake();
                if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(owner_.inFd, buffer_, sizeof buffer_);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    eof = true;  // the terminal is gone
                    return -1;
                }
                pos_ = 0;
                length_ = size_t(n);
            }
            return buffer_[pos_++];
        }

    private:
        Impl& owner_;
        uint8_t buffer_[256];
        size_t pos_ = 0, length_ = 0;
    };

    Impl() : input(*this) {}

    bool isOpen() const noexcept { return screen != nullptr; }
    void wake() {
        drainWake();
        if (!suspended) draw();
    }
    void draw() noexcept;
    void drawTooSmall() noexcept;
    void checkSize() noexcept;
    void takeKey(uint16_t key);

    // The ncurses attribute and colour pair of a page attribute.
    struct Style {
        attr_t attrs = 0;
        short pair = 0;
        bool known = false;
    };
    Style& style(uint8_t attr, bool blink) {
        Style& s = styles[blink ? 1 : 0][attr];
        if (s.known) return s;
        const TermColours t = mapColours(attr, blink, colours);
        s.attrs = (t.bold ? A_BOLD : 0) | (t.reverse ? A_REVERSE : 0) | (t.underline ? A_UNDERLINE : 0);
        s.pair = colours >= 8 ? pairFor(t.fg, t.bg) : 0;
        s.known = true;
        return s;
    }
    short pairFor(int fg, int bg) {
        if (fg == COLOR_WHITE && bg == COLOR_BLACK) return 0;  // pair 0 is that
        for (int i = 0; i < pairsUsed; ++i)
            if (pairs[i].fg == fg && pairs[i].bg == bg) return short(i + 1);
        if (pairsUsed + 1 >= COLOR_PAIRS || pairsUsed >= int(std::size(pairs))) return 0;
        pairs[pairsUsed] = {fg, bg};
        init_extended_pair(pairsUsed + 1, fg, bg);  // colour numbers may exceed a short
        return short(++pairsUsed);
    }

    FdInput input;
    SCREEN* screen = nullptr;
    DisplayBuffer buffer;
    bool tooSmall = false;
    bool suspended = false;
    int suspendDepth = 0;  // suspends not yet resumed
    int inFd = -1, outFd = -1;
    FILE* in = nullptr;
    FILE* out = nullptr;
    int colours = 0;
    Style styles[2][256];
    struct { int fg, bg; } pairs[512];
    int pairsUsed = 0;
    std::deque<uint16_t> keys;
    DisplayBuffer::Clock::time_point lastKeyCheck{};  // when keyWaiting() last looked at the terminal
};

// ---- opening and closing

TerminalDisplay::TerminalDisplay() : impl_(std::make_unique<Impl>()) {}

TerminalDisplay::~TerminalDisplay() { close(); }

bool TerminalDisplay::isOpen() const noexcept { return impl_->isOpen(); }

namespace {

// Terminals report the C locale's ASCII when nothing is set; ncursesw then
// cannot write the glyphs. Such a setting gets UTF-8; any other locale is
// the user's and stays.
void chooseCharacterSet() {
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (strcmp(codeset, "UTF-8") == 0) return;
    const char* now = setlocale(LC_CTYPE, nullptr);
    if (now && (strcmp(now, "C") == 0 || strcmp(now, "POSIX") == 0)) setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

int TerminalDisplay::open(int inFd, int outFd, const char* term, char* error, size_t errorSize) noexcept {
    auto fail = [&](const char* format, const char* arg = "") {
        snprintf(error, errorSize, format, arg);
        return -1;
    };
    if (isOpen() || heldTerminal() >= 0) return fail("the terminal is already in use");
    if (!isatty(inFd)) return fail("standard input is not a terminal");
    if (!isatty(outFd)) return fail("standard output is not a terminal");
    if (term == nullptr || *term == 0) return fail("TERM is not set; it must name the terminal (xterm-256color, linux, ...)");

    // Look the terminal up before touching it, so a failure leaves it as it was.
    int status = 0;
    if (setupterm(term, outFd, &status) != OK)
        return fail("the terminal type '%s' (TERM) is unknown to the terminfo database", term);
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != (char*)-1;
    del_curterm(cur_term);
    if (!addressable) return fail("the terminal type '%s' (TERM) cannot place the cursor", term);

    const char* why = "";
    if (!holdTerminal(inFd, outFd, &why)) return fail("%s", why);
    chooseCharacterSet();

    Impl& m = *impl_;
    m.inFd = inFd;
    m.outFd = outFd;
    m.in = fdopen(dup(inFd), "r");
    m.out = fdopen(dup(outFd), "w");

    SCREEN* s = m.in && m.out ? newterm(term, m.out, m.in) : nullptr;
    if (s == nullptr) {
        close();
        return fail("cannot open the terminal '%s'", term);
    }
    m.screen = s;
    set_term(s);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Nothing the terminal driver does to the input: every byte is a key,
    // Ctrl+C, Ctrl+\ and Ctrl+Z included.
    struct termios t;
    if (tcgetattr(inFd, &t) == 0) {
        t.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
        t.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(inFd, TCSANOW, &t);
    }
    def_prog_mode();
    m.colours = 0;
    if (has_colors() && start_color() == OK) m.colours = COLORS;
    setLeaveSequence(LINES);

    m.buffer.invalidate();
    m.tooSmall = false;
    m.suspended = false;
    m.suspendDepth = 0;
    markResize();  // take the size at the first draw
    armRestore(true);
    return 0;
}

void TerminalDisplay::close() noexcept {
    Impl& m = *impl_;
    if (heldTerminal() != m.inFd || m.inFd < 0) return;
    armRestore(false);
    if (m.screen) {
        set_term(m.screen);
        if (!m.suspended) endwin();
        delscreen(m.screen);
        m.screen = nullptr;
    }
    if (m.out) fclose(m.out);
    if (m.in) fclose(m.in);
    m.in = m.out = nullptr;
    releaseTerminal();
    m.inFd = m.outFd = -1;
    m.keys.clear();
    for (auto& row : m.styles)
        for (auto& s : row) s.known = false;
    m.pairsUsed = 0;
}

// ---- drawing

void TerminalDisplay::Impl::checkSize() noexcept {
    if (!takeResize()) return;
    winsize ws{};
    if (ioctl(outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resizeterm(ws.ws_row, ws.ws_col);
    setLeaveSequence(LINES);
    tooSmall = LINES < kRows || COLS < kColumns;
    buffer.invalidate();
    clearok(curscr, TRUE);
}

void TerminalDisplay::Impl::drawTooSmall() noexcept {
    char size[80];
    snprintf(size, sizeof size, "This terminal has %d x %d cells.", COLS, LINES);
    const char* text[] = {"The terminal is too small.", size,
                          "This program needs at least 80 x 25.", "Make it larger to go on."};
    erase();
    attrset(A_NORMAL);
    for (int i = 0; i < 4 && i < LINES; ++i) {
        const int length = int(strlen(text[i]));
        mvaddnstr(i + (LINES > 4 ? (LINES - 4) / 2 : 0), length < COLS ? (COLS - length) / 2 : 0, text[i], COLS);
    }
    curs_set(0);
    refresh();
}

void TerminalDisplay::Impl::draw() noexcept {
    if (!isOpen() || suspended) return;
    checkSize();
    const TextPage& p = page();
    const auto now = DisplayBuffer::Clock::now();
    if (tooSmall) {
        if (!buffer.valid()) drawTooSmall();
        buffer.shown(p.generation(), now);
        return;
    }
    if (!buffer.valid()) erase();
    const DisplayBuffer::Spans& spans = buffer.diff(p);
    for (int y = 1; y <= kRows; ++y) {
        const DisplayBuffer::Span& span = spans[y - 1];
        for (int x = span.first; x <= span.last; ++x) {
            const Cell& c = p.at(x, y);
            const Style& s = style(c.attr, p.blink());
            const wchar_t glyph[2] = {wchar_t(cp437ToUnicode(c.ch)), 0};
            cchar_t cc;
            setcchar(&cc, glyph, s.attrs, s.pair, nullptr);
            mvadd_wch(y - 1, x - 1, &cc);
        }
    }
    const CursorShape shape = p.cursorShape();
    if (buffer.cursorChanged(shape))
        curs_set(shape == CursorShape::hidden ? 0 : shape == CursorShape::solid ? 2 : 1);
    move(p.cursorY() - 1, p.cursorX() - 1);
    refresh();
    buffer.shown(p.generation(), now);
}

void TerminalDisplay::update() noexcept {
    Impl& m = *impl_;
    if (!m.isOpen() || m.suspended) return;
    if (!m.buffer.due(page().generation(), resizePending(), DisplayBuffer::Clock::now())) return;
    m.draw();
}

void TerminalDisplay::flush() noexcept {
    Impl& m = *impl_;
    if (!m.isOpen() || m.suspended) return;
    if (!m.buffer.stale(page().generation()) && !resizePending()) return;
    m.draw();
}

void TerminalDisplay::beep() noexcept {
    if (isOpen() && !impl_->suspended) ::beep();
}

// ---- keys

// Keys typed while the terminal is too small to show the page were typed
// blind: they are dropped rather than acted on.
void TerminalDisplay::Impl::takeKey(uint16_t key) {
    if (key != 0 && !tooSmall) keys.push_back(key);
}

// Polled once per piece of work (a track): the terminal itself is looked at
// only every kKeyCheckInterval, so a poll costs no system call in between.
bool TerminalDisplay::keyWaiting() {
    update();  // polled between pieces of work: shows progress at the capped rate
    Impl& m = *impl_;
    if (!m.keys.empty() || !m.isOpen()) return !m.keys.empty();
    const auto now = DisplayBuffer::Clock::now();
    if (!m.input.buffered() && now - m.lastKeyCheck < kKeyCheckInterval) return false;
    m.lastKeyCheck = now;
    while (m.keys.empty() && m.input.ready()) m.takeKey(decodeKey(m.input, 0));
    return !m.keys.empty();
}

uint16_t TerminalDisplay::readKey() {
    Impl& m = *impl_;
    flush();
    while (m.keys.empty()) {
        if (!m.isOpen() || m.input.eof) return kKeyTerminalLost;  // nobody can answer any more
        m.takeKey(decodeKey(m.input, -1));
    }
    const uint16_t k = m.keys.front();
    m.keys.pop_front();
    return k;
}

// ---- suspend and resume

void TerminalDisplay::suspend() noexcept {
    Impl& m = *impl_;
    if (!m.isOpen() || m.suspendDepth++ > 0) return;
    armRestore(false);
    endwin();
    m.suspended = true;
}

void TerminalDisplay::resume() noexcept {
    Impl& m = *impl_;
    if (!m.isOpen() || !m.suspended || --m.suspendDepth > 0) return;
    m.suspended = false;
    reset_prog_mode();
    markResize();  // the size may have changed meanwhile
    armRestore(true);
    m.draw();
}

void TerminalDisplay::waitKeyOnPlainTerminal() {
    Impl& m = *impl_;
    if (m.isOpen() && !m.suspended) {
        (void)readKey();
        return;
    }
    const int fd = m.isOpen() ? m.inFd : STDIN_FILENO;
    struct termios saved;
    const bool tty = tcgetattr(fd, &saved) == 0;
    if (tty) {
        struct termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~tcflag_t(ICRNL | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
    }
    // One read takes the whole sequence a key sends.
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) < 0 && errno == EINTR) {}
    if (tty) tcsetattr(fd, TCSANOW, &saved);
}

// ---- the programs' entry points

namespace {

TerminalDisplay& theTerminal() {
    static TerminalDisplay terminal;
    return terminal;
}

void stopAtExit() { stopTerminal(); }

}  // namespace

int startTerminal() noexcept {
    TerminalDisplay& t = theTerminal();
    char error[256];
    if (t.open(STDIN_FILENO, STDOUT_FILENO, getenv("TERM"), error, sizeof error) != 0) {
        fprintf(stderr, "%s: %s\n", program_invocation_short_name, error);
        return 1;
    }
    static bool registered = false;
    if (!registered) atexit(stopAtExit);
    registered = true;
    // The break key never stops the program (raw mode makes Ctrl+C a key;
    // these keep a signal sent from elsewhere from doing it either).
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    setDisplay(&t);
    return 0;
}

void endForLostTerminal() noexcept {
    // A closed terminal without its SIGHUP (or before it: a shell passes it
    // on later) still ends the open report with its cut-off line.
    runCutOffHook(SIGHUP);
    stopTerminal();
    fprintf(stderr, "%s: the terminal was closed\n", program_invocation_short_name);
    std::exit(1);
}

void stopTerminal() noexcept {
    TerminalDisplay& t = theTerminal();
    if (!t.isOpen()) return;
    t.flush();
    if (&display() == &t) setDisplay(nullptr);
    t.close();
}

}  // namespace pc
