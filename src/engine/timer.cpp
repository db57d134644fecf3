// Divisions: the stopwatch; the progress area's drawing helpers; the
// progress area's operations.
#include "engine/timer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "log/depotsend.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/vtools.h"

// ---- The stopwatch ----

uint16_t Timer::adjust = 0;

namespace {

Timer::TIME now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Timer::TIME{uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u};
}

}  // namespace

void Timer::start() noexcept {
    if (running) return;
    startTime = now();
    running = 1;
}

void Timer::stop() noexcept {
    if (!running) return;
    const uint64_t end = now().micros;
    uint64_t n = end >= startTime.micros ? end - startTime.micros : 0;
    n = n > adjust ? n - adjust : 0;
    time_ += double(n);
    running = 0;
}

void Timer::reset() noexcept {
    time_ = 0.0;
    if (running) start();
}

double Timer::time() const noexcept { return time_ / 1000000.0; }

uint16_t Timer::calibrate() noexcept {
    adjust = 0;
    uint32_t total = 0;
    Timer t;
    for (int i = 0; i < 100; ++i) {
        t.start();
        t.stop();
        total = uint32_t(double(total) + t.time());
        t.reset();
    }
    return uint16_t((total + 5) / 100);
}

// ---- Drawing helpers ----

namespace {

constexpr uint8_t kSpeedAttr = 0xF1;
constexpr uint8_t kTextAttr = 0xB0;
constexpr uint8_t kBarEmpty = 0x7F;
constexpr uint8_t kBarDone = 0xF0;
constexpr uint8_t kWarningAttr = 0xB4;

// What the display shows now, so that a refresh redraws only what changed.
// Each drive starts afresh (beginDisplayProgesss): its progress box is new.
int16_t lastpercent = -1;
int16_t lastprogress = -1;
double lasttimer = -1.0;

// Blanks the rectangle in attr and leaves the cursor at its top-left cell,
// in a window one column wider: a text that fills the last column then
// leaves the cursor beside it instead of wrapping and scrolling the row away
// (the speed at 1000.0 to 1024.0 KB/sec is exactly as wide as its field).
void openField(int left, int top, int right, int bottom, uint8_t attr) {
    win(left, top, right, bottom, attr);
    window(left, top, right < 80 ? right + 1 : right, bottom);
}

// Writes text into the field opened last, cut at the field's width.
void putField(const char* text, int width) { cputsMax(text, width); }

// Rows 5 to 7: the average speed and the elapsed time.
void showSpeedAndTime(double curtimer, uint64_t cursector) {
    openField(49, 5, 76, 5, kSpeedAttr);
    showaverage(curtimer, cursector);
    openField(49, 6, 76, 7, kTextAttr);
    showtimer("Elapsed time:      ", curtimer);
}

// Row 13 as the last refresh would have it, and whether it is yet to be
// drawn (refreshes draw it at most once a second; the end of a sweep puts
// its mark there).
struct SectorLine {
    int16_t verify;
    uint64_t sector, cylinder, head;
} sectorLine{};
bool sectorLinePending = false;
// The pass under way, for the notes of progress a depot is sent.
std::string passNote;

void showSectorLine() {
    openField(4, 13, 76, 13, kTextAttr);
    char line[128];
    std::snprintf(line, sizeof line, "%s sector %" PRIu64 " (from Cyl: %" PRIu64 " Side: %" PRIu64 ")",
                  sectorLine.verify ? " Verifying" : "Sanitizing", sectorLine.sector,
                  sectorLine.cylinder, sectorLine.head);
    putField(line, 73);
    sectorLinePending = false;
}

void showPercent(int16_t percent) {
    openField(55, 17, 76, 17, kTextAttr);
    char line[32];
    std::snprintf(line, sizeof line, "%3d percent completed", percent);
    putField(line, 22);
}

}  // namespace

// ---- The progress area ----

int16_t progressPercent(uint64_t done, uint64_t total) noexcept {
    if (total == 0) return 0;
    if (done > total) done = total;
    return int16_t((unsigned __int128)done * 100 / total);
}

int16_t progressBar(uint64_t done, uint64_t total) noexcept {
    if (total == 0) return 0;
    if (done > total) done = total;
    return int16_t((unsigned __int128)done * 71 / total);
}

void showtimer(const char* header, double curtimer) {
    const long h = long(curtimer / 3600);
    double r = curtimer - 3600.0 * double(h);
    const int m = int(r / 60);
    r -= 60.0 * m;
    const int s = int(r);
    cprintf("%s%02ld:%02d:%02d", header, h, m, s);
}

void showaverage(double curtimer, uint64_t cursector) {
    // Before any time has passed there is no speed to tell: show zero.
    const double v = curtimer > 0 ? double(cursector) * 512 / curtimer / 1024 : 0.0;
    if (v > 1024)
        cprintf("Average Speed: %5.1f MB/sec", v / 1024);
    else
        cprintf("Average Speed: %5.1f KB/sec", v);
}

void beginDisplayProgesss() {
    // What an earlier drive showed is not on this drive's screen.
    lastpercent = -1;
    lastprogress = -1;
    lasttimer = -1.0;
    sectorLinePending = false;
    win(4, 18, 75, 18, kBarEmpty);
    openField(3, 15, 76, 15, kTextAttr);
    for (int i = 0; i < 74; ++i) putch(0xC4);
    openField(4, 16, 76, 16, kTextAttr);
    putField("OVERALL PROGRESS", 73);
    showPercent(0);
}

void displayBeginPass(int16_t curpass, int16_t maxpass) {
    openField(4, 12, 76, 12, kTextAttr);
    char line[80];
    std::snprintf(line, sizeof line, "Pass %d of %d: ", curpass, maxpass);
    passNote = line;
    std::snprintf(line, sizeof line, "Performing sanitize (wipe) pass %d out of %d", curpass, maxpass);
    putField(line, 73);
}

void displayBeginVerify() {
    window(4, 12, 76, 12);
    cputs(" Verifying ");
}

void displayProgress(double curtimer, uint64_t cursector, uint64_t maxsectors,
                     uint64_t real_cursector, uint64_t /*real_maxsectors*/, int16_t verify,
                     uint64_t /*sector*/, uint64_t cylinder, uint64_t head) {
    const int16_t percent = progressPercent(cursector, maxsectors);
    const int16_t p = progressBar(cursector, maxsectors);

    sectorLine = SectorLine{verify, real_cursector, cylinder, head};
    sectorLinePending = true;
    if (int64_t(std::trunc(curtimer)) != int64_t(std::trunc(lasttimer))) {
        showSpeedAndTime(curtimer, cursector);
        showSectorLine();
        lasttimer = curtimer;
    }
    if (percent != lastpercent) {
        showPercent(percent);
        lastpercent = percent;
        char note[120];
        std::snprintf(note, sizeof note, "%s, %d percent completed", verify ? "verifying" : "sanitizing", percent);
        cert::noteDepotProgress(passNote + note);
    }
    if (p != lastprogress) {
        fillattr(4, 18, uint8_t(4 + p), 18, kBarDone);
        lastprogress = p;
    }
}

void displayElapsed(double curtimer, uint64_t cursector) {
    showSpeedAndTime(curtimer, cursector);
    if (sectorLinePending) showSectorLine();
    lasttimer = curtimer;
}

void displayDriveLine(const char* line, bool warning) {
    openField(4, 14, 76, 14, warning ? kWarningAttr : kTextAttr);
    putField(line, 73);
}

void displayProgesssEndOfPass(int16_t verify) {
    sectorLinePending = false;
    // The next sweep's first refresh replaces the mark at once, whatever the
    // second: a sweep never goes on under the last one's "Done.".
    lasttimer = -1.0;
    openField(4, 13, 76, 13, kTextAttr);
    putField(verify ? " Done." : "Done.", 73);
}
