// What a progress display costs: 100,000 updates of a few rows of the page
// (a percentage, a bar and a sector count at fixed positions) on the
// terminal display attached to a pseudo-terminal, against the same on the
// headless display. A thread drains the pseudo-terminal as a terminal
// emulator would. Prints milliseconds per run (median of 5) and the ratio.
//
// Usage: bench_progress [updates]
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pc/console/conio.h"
#include "pc/console/display.h"
#include "pc/console/terminal.h"
#include "pc/console/textpage.h"
#include "pty_drain.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

void drawFrame() {
    textmode(C80);
    pc::page().setBlink(false);
    textattr(0x8F);
    clrscr();
    window(5, 8, 75, 14);
    textattr(0x1F);
    clrscr();
    window(1, 1, 80, 25);
    pc::display().flush();
}

// One progress-like update per iteration; `everyTime` shows each at once.
double runUpdates(int updates, bool everyTime) {
    drawFrame();
    char bar[51];
    const auto start = Clock::now();
    for (int i = 0; i < updates; ++i) {
        const int percent = int(int64_t(i) * 100 / updates);
        gotoxy(8, 9);
        cprintf("Pass 1 of 3: %3d%%", percent);
        const int filled = percent / 2;
        std::fill(bar, bar + filled, '\xDB');
        std::fill(bar + filled, bar + 50, '\xB0');
        bar[50] = 0;
        gotoxy(8, 10);
        cputs(bar);
        gotoxy(8, 11);
        cprintf("Sector %d of %d", i + 1, updates);
        if (everyTime) pc::display().flush();
    }
    pc::display().flush();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int updates = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int everyUpdates = std::max(1, updates / 10);
    constexpr int kRuns = 7;

    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        perror("openpty");
        return 1;
    }
    std::vector<double> headlessMs, terminalMs, everyMs;
    uint64_t cappedBytes = 0, everyBytes = 0;
    {
        Drain drain(master);
        pc::HeadlessDisplay headless;
        pc::TerminalDisplay terminal;
        char error[256];
        if (terminal.open(slave, slave, "xterm-256color", error, sizeof error) != 0) {
            fprintf(stderr, "bench_progress: %s\n", error);
            return 1;
        }
        // Alternating runs, so that warming up and frequency changes fall on both.
        for (int r = 0; r < kRuns; ++r) {
            pc::setDisplay(&headless);
            headlessMs.push_back(runUpdates(updates, false));
            pc::setDisplay(&terminal);
            uint64_t before = drain.bytes();
            terminalMs.push_back(runUpdates(updates, false));
            cappedBytes = drain.bytes() - before;
            before = drain.bytes();
            everyMs.push_back(runUpdates(everyUpdates, true) * updates / everyUpdates);
            everyBytes = (drain.bytes() - before) * uint64_t(updates / everyUpdates);
        }
        pc::setDisplay(nullptr);
        terminal.close();
    }
    close(slave);
    close(master);

    const double h = median(headlessMs), t = median(terminalMs), e = median(everyMs);
    printf("%d progress updates (3 rows: percentage, bar, sector count), median of %d runs:\n", updates, kRuns);
    printf("  headless display:                       %8.1f ms  (%5.0f ns per update)\n", h, h * 1e6 / updates);
    printf("  terminal display on a pseudo-terminal:  %8.1f ms  (%5.0f ns per update, %llu bytes sent)\n", t,
           t * 1e6 / updates, (unsigned long long)cappedBytes);
    printf("  ratio terminal / headless:              %8.2f\n", t / h);
    printf("  without the refresh cap (every update drawn, measured on %d and scaled):\n"
           "                                          %8.1f ms  (%5.0f ns per update, ~%llu bytes)\n",
           everyUpdates, e, e * 1e6 / updates, (unsigned long long)everyBytes);
    return 0;
}
