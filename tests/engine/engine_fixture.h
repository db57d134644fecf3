// What the engine tests stand on: a machine of memory or image drives with
// a recording wrapper, scripted operator decisions, option flags saved and
// restored, and a report in a temporary LOGS.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/int13ext.h"
#include "pc/disk/drive.h"
#include "support/headless.h"
#include "support/report.h"
#include "support/tempdir.h"

// ---- Scripted decisions (the stand-ins of the operator's dialogs) ----

struct DecisionCall {
    int16_t kind, errcode;
    bool errmsgNull;
    uint64_t cursector, maxsectors;
    uint32_t sector;
    uint64_t cylinder;
    uint32_t head;
    std::string errmsg;  // "" when null
};

struct PauseCall {
    uint64_t cursector;
    uint32_t sector;
    uint64_t cylinder;
    uint32_t head;
};

struct OperatorScript {
    std::deque<int16_t> decisions;     // handleIOerror answers; empty: the test fails
    std::deque<int16_t> pauseAnswers;  // screenPauseSanitizing answers; empty: continue (1)
    std::deque<int16_t> confirmAnswers;  // confirmSanitizingAbort answers; empty: yes (1)
    std::vector<DecisionCall> calls;
    std::vector<PauseCall> pauses;
    int confirms = 0;
    std::function<void()> onPause;     // runs inside the pause screen
    std::function<void()> onDecision;  // runs inside the error dialog
};

extern OperatorScript script;

// ---- A drive that records every transfer ----

struct DriveOp {
    char kind;  // 'R' read, 'W' write, 'F' flush (reset)
    uint64_t block;
    uint32_t count;
};

class RecordingDrive : public pc::Drive {
public:
    explicit RecordingDrive(std::unique_ptr<pc::Drive> inner) : inner_(std::move(inner)) {}

    pc::DiskStatus read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) override;
    pc::DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override;
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    pc::DiskStatus flush() override;
    // The teardown's close is the inner drive's: flushResult scripts the
    // engine's flushes only.
    pc::DiskStatus close() override { return inner_->close(); }

    std::vector<DriveOp> ops;
    int countOps(char kind) const;
    pc::DiskStatus flushResult = pc::DiskStatus::ok;  // what every flush answers,
    size_t flushesBeforeResult = 0;                   // after this many that succeed
    // Runs before each transfer is passed on, with the operation's index.
    std::function<void(const DriveOp&, size_t)> before;

private:
    std::unique_ptr<pc::Drive> inner_;
};

// ---- The fixture ----

class EngineTest : public HeadlessTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Floppy drive A of the given BIOS type over memory, with FAULTS.
    void floppy(uint8_t type = 4, const std::string& faults = "");
    // Floppy drive A or hard drive 1 over an image file in the temporary
    // directory, through machine.ini.
    void imageDrive(const std::string& key, uint64_t sectors, const std::string& faults = "");
    // The engine's eight options, as the wizard sets them.
    struct Options {
        int verify = 0;          // every pass read back
        int backToFront = 0;     // tracks from the last to the first
        int zeroPass = 0;        // a last pass of zeroes
        int report = 0;          // the report file
        int details = 0;         // dumps of sectors not sanitized in the report
        int allowInterrupt = 1;  // the operator's keys are acted on
        int unattended = 0;      // no dialogs: errors are ignored
        int autoPause = 0;       // a pause after every pass but the last
    };
    static void options(const Options& o);
    // Loads the passes of a method file holding these lines.
    void method(const std::string& lines);
    // Opens a report in the temporary LOGS; report() closes and reads it
    // with plain line ends.
    void openReport();
    std::string report();

    // The memory behind drive A (memory floppies only).
    std::vector<uint8_t>& disk() { return *memory; }
    std::vector<DriveOp> ops(char kind) const;
    int countOps(char kind, uint64_t block) const;
    // The kinds of the drive's operations so far, a run of one kind as one
    // letter: "FWFRF".
    std::string opRuns() const;

    TempDir dir;
    RecordingDrive* rec = nullptr;
    std::vector<uint8_t>* memory = nullptr;
    uint8_t sectorBuffer[HD_SECTOR_BUFFER_SIZE] = {};
    uint8_t verifyBuffer[HD_SECTOR_BUFFER_SIZE] = {};

private:
    std::vector<int16_t> savedFlags;
};

