// The drive wipe loop: the passes of a method over every track of a drive,
// front to back or back to front, each optionally verified and followed by
// an automatic pause, and a last pass of zeroes; the engine's running state;
// the operator's pause and abort keys.
#pragma once

#include <cstdint>
#include <ctime>

#include "engine/timer.h"

// ---- Running state of the engine ----

extern int16_t HD_CurPass;            // pass being performed, from 0; the zero pass is HD_WipePassCount
extern int16_t HD_RealWipePassCount;  // passes per drive, the zero pass included
// Sector operations done on the current drive (every sector written and
// every sector verified counts 1), and those of the whole drive. 64-bit: a
// verified 3-pass wipe of a large drive is far beyond 32 bits.
extern uint64_t HD_CurSector;
extern uint64_t HD_MaxSectors;
extern uint64_t HD_RealCurSector;     // logical sector being worked on, as shown
// Why the current drive was given up: 0 it was not, HD_ABORTED_BY_USER the
// operator gave it up, HD_GIVEN_UP the program did (a drive it cannot
// sanitize, or an Abort decided in an unattended run), so that its
// completion never says a user aborted what nobody touched.
extern int16_t fAbortSanitizing;
constexpr int16_t HD_ABORTED_BY_USER = 1, HD_GIVEN_UP = 2;
// Sectors of the current drive that may still hold their old data: each
// distinct sector on which a write, a read or the comparison with what was
// written failed and the failure was left standing (Ignore, or Abort on that
// sector), in any pass, and every sector of a drive given up before anything
// was written. A sector counts once, however many passes or report entries
// it had, and stays counted even when a later pass wrote it without error.
// Not counted: the sectors that an aborted drive never reached (its
// completion says it was given up), and writes lost without a verification
// to find them. Cleared when a drive starts.
extern uint64_t HD_NotSanitizedSectors;
// Counts the sectors first .. first + count - 1 of the current drive as not
// sanitized (each at most once).
void HD_note_not_sanitized(uint64_t first, uint64_t count = 1);
// Forgets them all: a new drive starts.
void HD_forget_not_sanitized();
extern char sanit_scrbuffer[4096];    // the whole screen, saved around every dialog
extern Timer timerElapsed;            // the drive's sanitizing time, without dialogs
// The calendar clock a pass takes its seed from; null: the system's (tests
// set a fixed one to compare wipes made at different times).
extern time_t (*HD_seed_clock)();

// Sanitizes drive drv completely, then stops timerElapsed. The caller clears
// fAbortSanitizing before; afterwards it tells whether the drive was given up.
void main_HD_wipe(int16_t drv);
// The pass loop of main_HD_wipe.
void HD_wipe_implementation(int16_t drv);
// One pass over the current drive: the data in HD_sector_data (equal
// bounds) or random data (bounds that differ), with its verification sweep
// and automatic pause.
void HD_wipe_format(int16_t drv, uint8_t rand_min, uint8_t rand_max);
// Acts on the operator's key: the waiting key when fWaitForPauseKey is set,
// else Alt+P (the automatic pause). Alt+P (kbAltP) opens the pause screen,
// Alt+X (kbAltX) asks to give the drive up; other keys do nothing. Only
// while interrupts are allowed. The position is that of the next sector,
// for the pause screen.
void testforpause(int16_t drv, uint64_t cursector, uint32_t sector, uint64_t cylinder,
                  uint32_t head, int16_t fWaitForPauseKey);

// ---- The operator's decisions ----
//
// Defined in engine/wiper_decisions.cpp, a file that defines nothing else, so
// that the engine's tests can link stand-ins in their place. The engine saves
// the screen and stops timerElapsed around each call.

// Decision on a failed sector: 0 Retry, 1 Abort, 2 Ignore. Error kinds:
// 0 a read failed while verifying, 1 a write failed, 2 the sector reads
// back different (errcode 0, errmsg null). Unattended, no dialog: Ignore,
// or Abort when the drive no longer answers (status AAh) or is write-protected (03h).
int16_t handleIOerror(int16_t fErrorType, int16_t errcode, const char* errmsg, int16_t drv,
                      const char* drivename, uint64_t cursector, uint64_t maxsectors,
                      uint32_t sector, uint64_t cylinder, uint32_t head);
// The pause screen; 1 to continue, 0 when the operator wants to abort.
int16_t screenPauseSanitizing(int16_t drv, const char* drivename, uint64_t cursector,
                              uint64_t maxsectors, uint32_t sector, uint64_t cylinder,
                              uint32_t head);
// Non-zero when the operator confirms giving the drive up.
int16_t confirmSanitizingAbort();
