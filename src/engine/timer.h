// The stopwatch of the sanitizing engine and the progress area of the
// sanitize screen (rows 5 to 18): the pass, the sector being worked on, the
// overall progress as a percentage and a bar, the average speed and the
// elapsed time.
#pragma once

#include <cstdint>

// A stopwatch that adds up the intervals between start and stop. It reads a
// monotonic clock in microseconds, so an interval may last any time.
class Timer {
public:
    // A moment of the clock: microseconds since an arbitrary origin.
    struct TIME {
        uint64_t micros = 0;
    };

    Timer() noexcept = default;

    // Starts an interval; does nothing while running.
    void start() noexcept;
    // Ends the interval begun by the last start and adds it to the total;
    // does nothing while stopped (a second stop adds nothing).
    void stop() noexcept;
    // Clears the total; a running interval goes on from its start.
    void reset() noexcept;
    // The total, in seconds.
    double time() const noexcept;

    // What a start/stop pair costs, for `adjust`: each of 100 pairs is
    // timed in whole seconds (truncated), and the sum divided by 100,
    // rounded. Only a pair of a second or more counts, so the result is 0
    // unless the clock stalls, and a drive's time is then exactly what
    // was measured, with nothing taken off.
    static uint16_t calibrate() noexcept;
    // A correction, in microseconds, that stop takes off every interval
    // (never below zero).
    static uint16_t adjust;

    int16_t running = 0;
    TIME startTime;
    double time_ = 0.0;  // finished intervals, in microseconds
};

// Progress display. The engine calls, per drive: beginDisplayProgesss once;
// displayBeginPass for every pass; displayProgress at the start of every
// sweep and after every run of sectors; displayBeginVerify at the start of a
// verification sweep; displayProgesssEndOfPass at the end of every sweep.

// Draws the empty progress area of a drive (rows 15 to 18) and starts the
// display afresh: the next refresh draws every element.
void beginDisplayProgesss();
// Row 12: "Performing sanitize (wipe) pass curpass out of maxpass".
void displayBeginPass(int16_t curpass, int16_t maxpass);
// Row 12: the first 11 characters of the pass line become " Verifying ".
void displayBeginVerify();
// Refreshes what changed: the speed, the elapsed time and the sector line at
// most once per elapsed second, the percentage and the bar when their values
// change. real_maxsectors and sector are not shown.
void displayProgress(double curtimer, uint64_t cursector, uint64_t maxsectors,
                     uint64_t real_cursector, uint64_t real_maxsectors, int16_t verify,
                     uint64_t sector, uint64_t cylinder, uint64_t head);
// Rows 5 and 6: the speed and the elapsed time, now, whenever they were
// last drawn: at the end of a sweep and of a drive, so that a drive done
// within a second shows what it took; and row 13 as the last refresh had
// it, unless an end-of-sweep mark stands there since (so that a drive
// given up shows where it stopped).
void displayElapsed(double curtimer, uint64_t cursector);
// Row 14, under a firmware command: what the drive itself tells of it
// (its progress, its estimate, a standstill); "" blanks the row.
void displayDriveLine(const char* line, bool warning);
// Row 13: "Done." after writing, " Done." after verifying.
void displayProgesssEndOfPass(int16_t verify);
// Writes header and the time as hh:mm:ss at the cursor.
void showtimer(const char* header, double curtimer);
// Writes the average speed of cursector sectors in curtimer seconds at the
// cursor; with no time elapsed yet it shows 0.0 KB/sec.
void showaverage(double curtimer, uint64_t cursector);

// Percentage (0-100) and bar length (0-71) of done out of total, exact for
// any 64-bit counts; 0 and 0 when total is 0.
int16_t progressPercent(uint64_t done, uint64_t total) noexcept;
int16_t progressBar(uint64_t done, uint64_t total) noexcept;
