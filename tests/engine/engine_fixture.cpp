/*
 * Stands in for the operator and the disks when the wiping engine is tested. The dialog functions
 * append each call to the global script, run its hook if one is set and take their answers from
 * its queues. A test installs its machine through floppy or imageDrive, both of which finish with
 * HD_init, and sets flags and passes through options and method. Of the two, only floppy sets rec
 * and memory, so the operation queries and disk() need a floppy test. SetUp and TearDown bracket
 * this by saving and restoring the engine's global flags and buffer pointers.
 */
#include "engine/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/wiper.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/dos/dos.h"
#include "pc/disk/drive_faults.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "support/machine_file.h"
#include "support/report.h"

namespace fs = std::filesystem;

OperatorScript script;

// The operator's dialogs, as the engine sees them: answers from the script.

int16_t handleIOerror(int16_t fErrorType, int16_t errcode, const char* errmsg, int16_t /*drv*/,
                      const char* /*drivename*/, uint64_t cursector, uint64_t maxsectors,
                      uint32_t sector, uint64_t cylinder, uint32_t head) {
    // Recorded before the hook and before any answer is chosen, so unattended and unexpected
    // decisions are in calls too, and onDecision can look at its own call.
    script.calls.push_back(DecisionCall{fErrorType, errcode, errmsg == nullptr, cursector,
                                        maxsectors, sector, cylinder, head, errmsg ? errmsg : ""});
    if (script.onDecision) script.onDecision();
    if (HD_fNoUserIntervention) return 2;  // unattended: ignored, nothing shown
    if (script.decisions.empty()) {
        ADD_FAILURE() << "unexpected decision of kind " << fErrorType << " on sector " << cursector;
        fAbortSanitizing = 1;  // end the drive rather than loop
        return 1;
    }
    const int16_t d = script.decisions.front();
    script.decisions.pop_front();
    return d;
}

int16_t screenPauseSanitizing(int16_t /*drv*/, const char* /*drivename*/, uint64_t cursector,
                              uint64_t /*maxsectors*/, uint32_t sector, uint64_t cylinder,
                              uint32_t head) {
    script.pauses.push_back(PauseCall{cursector, sector, cylinder, head});
    if (script.onPause) script.onPause();
    if (script.pauseAnswers.empty()) return 1;
    const int16_t a = script.pauseAnswers.front();
    script.pauseAnswers.pop_front();
    return a;
}

int16_t confirmSanitizingAbort() {
    ++script.confirms;
    // With interrupts off the call is still counted, but no queued answer is used up.
    if (!HD_fAllowInterrupt) return 0;
    if (script.confirmAnswers.empty()) return 1;
    const int16_t a = script.confirmAnswers.front();
    script.confirmAnswers.pop_front();
    return a;
}

// ---- RecordingDrive ----

pc::DiskStatus RecordingDrive::read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) {
    // Logged before the transfer is tried, so requests that fail are listed as well.
    ops.push_back(DriveOp{'R', block, count});
    if (before) before(ops.back(), ops.size() - 1);
    return inner_->read(block, count, buffer, done);
}

pc::DiskStatus RecordingDrive::write(uint64_t block, uint32_t count, const void* buffer,
                                     uint32_t& done) {
    ops.push_back(DriveOp{'W', block, count});
    if (before) before(ops.back(), ops.size() - 1);
    return inner_->write(block, count, buffer, done);
}

pc::DiskStatus RecordingDrive::flush() {
    ops.push_back(DriveOp{'F', 0, 0});
    const pc::DiskStatus s = inner_->flush();
    // The flush just logged is part of the count: with flushesBeforeResult at 2, the third flush
    // gives 3 > 2 and is the first to return flushResult. The inner drive has been flushed by then
    // in either case.
    const bool scripted = size_t(countOps('F')) > flushesBeforeResult;
    return scripted && flushResult != pc::DiskStatus::ok ? flushResult : s;
}

int RecordingDrive::countOps(char kind) const {
    return int(std::count_if(ops.begin(), ops.end(), [kind](const DriveOp& op) { return op.kind == kind; }));
}

// ---- EngineTest ----

void EngineTest::SetUp() {
    HeadlessTest::SetUp();
    // No drive at all until the test installs its own: a BIOS call must
    // never fall back to the computer's real disks.
    pc::installMachine(std::make_unique<pc::Machine>());
    script = OperatorScript{};
    // Saved in table order, because TearDown puts the values back by index.
    for (int16_t* flag : HD_optionflags) savedFlags.push_back(*flag);
    HD_sector_data = sectorBuffer;
    HD_verify_data = verifyBuffer;
    fAbortSanitizing = 0;
    HD_CurSector = 0;
    pc::setProgramPath((dir.path() / "dorvel").string());
    fs::create_directory(dir.path() / "LOGS");
}

void EngineTest::TearDown() {
    log_donelogging();
    release_wipe_file();
    pc::installMachine(std::make_unique<pc::Machine>());
    pc::setProgramPath("");
    // The buffers are members of this fixture, so the engine's globals must not keep pointing at
    // them once it is destroyed.
    HD_sector_data = HD_verify_data = nullptr;
    for (int i = 0; i < HD_OPTIONCOUNT; ++i) *HD_optionflags[i] = savedFlags[i];
    HeadlessTest::TearDown();
}

void EngineTest::floppy(uint8_t type, const std::string& faults) {
    auto mem = std::make_unique<pc::MemoryDrive>(pc::floppyGeometry(type).value_or(pc::Geometry{}).totalSectors());
    // Taken before mem is moved away; moving the unique_ptr hands over ownership but leaves the
    // drive at the same address.
    memory = &mem->bytes();
    std::vector<pc::Fault> list;
    std::string error;
    ASSERT_TRUE(pc::parseFaults(faults, mem->sectorCount(), list, error)) << error;
    // The recorder is the outermost layer, so it sees requests that FaultyDrive then makes fail.
    auto r = std::make_unique<RecordingDrive>(
        std::make_unique<pc::FaultyDrive>(std::move(mem), std::move(list)));
    rec = r.get();
    auto m = std::make_unique<pc::Machine>();
    m->addFloppy(std::move(r), type, "memory");
    pc::installMachine(std::move(m));
    HD_init();
}

void EngineTest::imageDrive(const std::string& key, uint64_t sectors, const std::string& faults) {
    {
        // The inner scope closes the stream, which writes the image out before the machine file
        // refers to it.
        std::ofstream f(dir.path() / "disk.img", std::ios::binary);
        std::string chunk(512, 'D');
        for (uint64_t i = 0; i < sectors; ++i) f << chunk;
    }
    std::string ini = key + "=disk.img\n";
    if (!faults.empty()) ini += key + "FAULTS=" + faults + "\n";
    ASSERT_NO_FATAL_FAILURE(useMachineFile(dir, ini));
    HD_init();
}

void EngineTest::options(const Options& o) {
    // All eight flags are written, so a member the test leaves out goes back to its default
    // instead of keeping an earlier value.
    HD_fVerify = int16_t(o.verify);
    HD_fDirection = int16_t(o.backToFront);
    HD_fLastZeroPass = int16_t(o.zeroPass);
    HD_fLogging = int16_t(o.report);
    HD_fDODLog = int16_t(o.details);
    HD_fAllowInterrupt = int16_t(o.allowInterrupt);
    HD_fNoUserIntervention = int16_t(o.unattended);
    HD_fAutoPause = int16_t(o.autoPause);
}

void EngineTest::method(const std::string& lines) {
    const fs::path p = dir.write("TEST.MET", "NAME=Test\n" + lines);
    ASSERT_GT(load_wipe_file(p.string().c_str()), 0) << lines;
}

void EngineTest::openReport() { ASSERT_EQ(log_initlogging(), 1); }

std::string EngineTest::report() { return closedReportText(); }

std::vector<DriveOp> EngineTest::ops(char kind) const {
    std::vector<DriveOp> out;
    for (const DriveOp& op : rec->ops)
        if (op.kind == kind) out.push_back(op);
    return out;
}

int EngineTest::countOps(char kind, uint64_t block) const {
    int n = 0;
    // Counts operations whose range covers the block: one at 10 with count 5 covers 10 to 14, not
    // 15. A flush has count 0 and so covers nothing.
    for (const DriveOp& op : rec->ops)
        if (op.kind == kind && op.block <= block && block < op.block + op.count) ++n;
    return n;
}


std::string EngineTest::opRuns() const {
    std::string runs;
    for (const DriveOp& op : rec->ops)
        if (runs.empty() || runs.back() != op.kind) runs += op.kind;
    return runs;
}
