// The drive wipe loop: the passes of a method over every track of a drive,
// front to back or back to front, each optionally verified and followed by
// an automatic pause, and a last pass of zeroes; the engine's running state;
// the operator's pause and abort keys.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/timer.h"
#include "ui/saved_screen.h"

// ---- Running state of the engine ----

extern int16_t HD_CurPass;            // pass being performed, from 0; the zero pass is HD_WipePassCount
extern int16_t HD_RealWipePassCount;  // passes per drive, the zero pass included
// Sector operations done on the current drive (every sector written and
// every sector verified counts 1), and those of the whole drive. 64-bit: a
// verified 3-pass wipe of a large drive is far beyond 32 bits.
extern uint64_t HD_CurSector;
// How far the current pass has written, in its sweep's order: one past the
// furthest sector of the sweep written without error since the pass began
// (a firmware pass: as far as the drive's command tells). Sectors of that
// reach that failed are among the sectors NOT sanitized. What the
// certificate gives as the pass's reach; read from a signal handler too.
extern volatile uint64_t HD_PassReach;
extern uint64_t HD_MaxSectors;
extern uint64_t HD_RealCurSector;     // logical sector being worked on, as shown
// Why the current drive was given up: 0 it was not, HD_ABORTED_BY_USER the
// operator gave it up, HD_GIVEN_UP the program did (a drive it cannot
// sanitize, or an Abort decided in an unattended run), so that its
// completion never says a user aborted what nobody touched;
// HD_NOT_CONFIRMED the drive's cache could not be flushed, even the second
// time: the drive did not confirm that the data reached the medium, and the
// drive ends there (no verification, no further pass); HD_REFUSED the drive
// cannot take the method (HD_method_refusal): nothing was sent to it, and it
// ends without a completion screen of its own.
extern int16_t fAbortSanitizing;
constexpr int16_t HD_ABORTED_BY_USER = 1, HD_GIVEN_UP = 2, HD_NOT_CONFIRMED = 3, HD_REFUSED = 4;
// True once a flush of the current drive has failed, also when tried again:
// what was written since the last flush that succeeded may not be on the
// medium, whatever else ended the drive. Cleared when a drive starts.
extern bool HD_FlushFailed;
extern Timer timerElapsed;            // the drive's sanitizing time, without dialogs

// A break in the engine's work, for as long as the object lives: the time
// of a display update, a pause or a dialog is left out of timerElapsed (it
// is stopped when it runs, and started again at the end only then, so
// breaks nest), and with saveScreen the whole screen is saved and put back
// at the end.
class EngineBreak {
public:
    enum Screen { keepScreen, saveScreen };
    explicit EngineBreak(Screen screen = keepScreen) noexcept;
    ~EngineBreak();
    EngineBreak(const EngineBreak&) = delete;
    EngineBreak& operator=(const EngineBreak&) = delete;

private:
    bool timerStopped_;
    std::optional<SavedScreen> screen_;  // put back after the timer starts again
};
// The calendar clock a pass takes its seed from; null: the system's (tests
// set a fixed one to compare wipes made at different times).
extern time_t (*HD_seed_clock)();

// ---- The sectors not sanitized ----
//
// The account of the current drive's sectors that may still hold their old
// data, the one figure the completion screen and the report give. NOT
// sanitized is every sector of the drive without a write in this run that
// the drive confirmed (a flush that succeeded after it), every sector
// written since the last flush that succeeded (even one whose earlier write
// was confirmed: what the drive holds of it is not known), and every sector
// with a failure left standing (a write, a read or the comparison with what
// was written failed, and the decision was Ignore or Abort), in any pass,
// even when a later pass wrote it without error. A write counts once it has
// completed without error, also one in flight when the drive was given up;
// the sectors of a failed track before its bad sector count as written.
// Writes lost without a verification to find them are not known here.

// A sector range: `count` sectors from `first`.
struct HD_SectorRange {
    uint64_t first;
    uint64_t count;
};
// A new drive of `total` sectors starts: nothing written, so every sector
// counts as not sanitized.
void HD_begin_sector_account(uint64_t total);
// The sectors first .. first + count - 1 were written without error (this
// carries HD_PassReach on).
void HD_note_written(uint64_t first, uint64_t count);
// A flush succeeded: every write noted so far has reached the medium. Until
// the next, every sector written since counts as not sanitized.
void HD_note_flushed();
// The sectors first .. first + count - 1 may still hold their old data
// whatever is written to them later (a failure left standing, or a part of
// the drive the wipe cannot reach).
void HD_note_not_sanitized(uint64_t first, uint64_t count = 1);
// The sectors not sanitized, in ascending order, as runs that neither
// overlap nor touch.
std::vector<HD_SectorRange> HD_not_sanitized_ranges();
// How many they are.
uint64_t HD_not_sanitized_count();
// The drive's sectors, as HD_begin_sector_account was told.
uint64_t HD_account_sectors();
// The figure as the report and the screens write it: "57,811 sectors NOT
// sanitized.", "1 sector NOT sanitized.", or "All 2,880 sectors sanitized."
// when none is left; "No sector of the drive was sanitized." for a drive
// whose geometry covers no sector (its size is not known).
std::string HD_not_sanitized_sentence();
// The same sentence as the account stood at its last change, for a report
// cut off by a signal: into out (of `size` bytes; 64 are enough), with its
// length returned; 0 while no drive is being worked on (before its account
// begins, and once HD_end_sector_account has said the drive's count line is
// written). Async-signal-safe.
size_t HD_not_sanitized_sentence_now(char* out, size_t size) noexcept;
// The drive's count line is in the report: a cut-off from now on adds none.
void HD_end_sector_account();
// n with a comma between groups of three digits: "57,811".
std::string HD_group_digits(uint64_t n);

// ---- The wipe ----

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

// ---- The drive's own commands ----
//
// Defined in engine/wiper_firmware.cpp. A method's "FIRMWARE=" pass runs the
// drive's own sanitize command instead of writing a pattern, then a
// verification sweep of every sector, whatever HD_fVerify says.

// The longest wait, in milliseconds, between two looks at a running command
// or two refreshes of its elapsed time (1000; tests set 0: no wait).
extern int32_t HD_FirmwarePollMs;
// Why drive drv cannot take the loaded method: a firmware pass the drive
// cannot run, or a sanitize it is still running; "" when it can.
std::string HD_method_refusal(int16_t drv);
// What the loaded method's firmware passes reach beyond drive drv, for the
// final warning: "NVME-FORMAT-USER-DATA: the controller applies the format
// to all its namespaces, not this one alone"; "" nothing.
std::string HD_method_scope(int16_t drv);
// A new drive: no firmware command has completed on it yet.
void HD_begin_firmware_drive();
// Sector operations a drive's passes count, each verification included.
uint64_t HD_sector_operations();
// The firmware pass `command` over drive drv: a sample of its sectors given
// random data (written, flushed and read back),
// the command run with its progress and elapsed time shown, its status
// reported, then every sector read back (zeroes where the drive promises
// them) and the sample checked for sectors still holding what they held.
// A command that does not complete gives the drive up.
void HD_firmware_pass(int16_t drv, int16_t command);
// The drive's report lines of what the run achieved: the method kind and
// the level reached ("Level reached: Purge ..."), after its last pass;
// `refused` is why the drive was refused at its start ("" when it was not).
void HD_log_level(int16_t drv, const std::string& refused = {});

// ---- The operator's decisions ----
//
// Defined in engine/wiper_decisions.cpp, a file that defines nothing else, so
// that the engine's tests can link stand-ins in their place. The engine saves
// the screen and stops timerElapsed around each call (EngineBreak).

// What failed on a sector: a read while verifying, a write, or the sector
// reads back different (then errcode 0, errmsg null).
enum ErrorKind : int16_t { kReadError = 0, kWriteError = 1, kNotSanitized = 2 };
// The operator's decision on a failed sector; the report knows two more, the
// drive given up by the program (an Abort nobody chose: unattended), and a
// sector of a firmware pass's read-back, decided with the others by one
// question after the read-back.
enum Decision : int16_t { kRetry = 0, kAbort = 1, kIgnore = 2, kLoggedGivenUp = 3, kLoggedAskedOnce = 4 };

// Decision on a failed sector of the kind fErrorType: kRetry, kAbort or
// kIgnore. Unattended, no dialog: Ignore, or Abort when the drive no longer
// answers (HD_STATUS_NOT_READY, AAh) or is write-protected
// (HD_STATUS_WRITE_PROTECTED, 03h).
int16_t handleIOerror(int16_t fErrorType, int16_t errcode, const char* errmsg, int16_t drv,
                      const char* drivename, uint64_t cursector, uint64_t maxsectors,
                      uint32_t sector, uint64_t cylinder, uint32_t head);
// The pause screen; 1 to continue, 0 when the operator wants to abort.
int16_t screenPauseSanitizing(int16_t drv, const char* drivename, uint64_t cursector,
                              uint64_t maxsectors, uint32_t sector, uint64_t cylinder,
                              uint32_t head);
// Non-zero when the operator confirms giving the drive up.
int16_t confirmSanitizingAbort();

// The decision an unattended run takes on a failed sector with BIOS status
// errcode, with nobody asked: Abort for a drive that no longer answers or
// is write-protected, else Ignore.
int16_t HD_unattended_decision(int16_t errcode);

// Where the three functions above are answered when this process has no
// screen of its own (a drive of a run of all drives at once, worked on in a
// process of its own while another process shows the screen): each entry
// stands for the function of the same role and answers as it does, the
// unattended rule included. Null (the default): the dialogs here.
struct HD_RemoteOperator {
    int16_t (*decide)(int16_t fErrorType, int16_t errcode, const char* errmsg, uint64_t cursector,
                      uint64_t maxsectors, uint32_t sector, uint64_t cylinder, uint32_t head);
    int16_t (*pause)(uint64_t cursector, uint64_t maxsectors, uint32_t sector, uint64_t cylinder,
                     uint32_t head);
    int16_t (*confirmAbort)();
};
extern const HD_RemoteOperator* HD_remoteOperator;
