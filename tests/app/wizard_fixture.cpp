/*
 * Runs the wizard in a temporary program directory against scripted keys and simulated drives.
 * SetUp saves the option flags and current directory and puts an empty machine in place; a test
 * then writes its methods and drives, queues keys and starts the program. Each key read keeps the
 * page shown at that moment, and pageWith and pageText search those pages afterwards. TearDown
 * closes the log and stops the sender before it replaces the machine and restores the directory
 * and flags.
 */
#include "app/wizard_fixture.h"

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "disk/int13ext.h"
#include "log/depotsend.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/dos/dos.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "pc/console/textpage.h"
#include "support/machine_file.h"

namespace fs = std::filesystem;

uint16_t ScriptDisplay::readKey() {
    if (onWait) onWait();
    return KeySnapshotDisplay::readKey();
}

// Each row takes 81 characters with its newline, so column x of row y stands at (y - 1) * 81 + x -
// 1: row 5, column 3 is at 326.
std::string ScriptDisplay::pageText(size_t i) const {
    std::string rows;
    for (int y = 1; y <= pc::kRows; ++y) {
        for (int x = 1; x <= pc::kColumns; ++x) rows += char(at(i).at(x, y).ch);
        rows += '\n';
    }
    return rows;
}

void WizardTest::SetUp() {
    HeadlessTest::SetUp();
    pc::setDisplay(&display);
    pc::installMachine(std::make_unique<pc::Machine>());
    for (int16_t* flag : HD_optionflags) savedFlags_.push_back(*flag);
    savedCwd_ = fs::current_path();
    fs::create_directory(dir.path() / "METHODS");
    fs::create_directory(logs());
    fs::current_path(dir.path());
    pc::setProgramPath((dir.path() / "dorvel").string());
    log_operator[0] = log_targetname[0] = 0;
}

void WizardTest::TearDown() {
    log_donelogging();
    cert::stopDepotSender();  // a program run with depot.ini started one
    release_wipe_file();
    WIPEM_freemethods();
    pc::installMachine(std::make_unique<pc::Machine>());
    pc::setProgramPath("");
    fs::current_path(savedCwd_);
    for (int i = 0; i < HD_OPTIONCOUNT; ++i) *HD_optionflags[i] = savedFlags_[i];
    HeadlessTest::TearDown();
}

void WizardTest::resetLists() {
    fCancelPressed = 0;
    fBackPressed = 0;
    for (TSCheckListBox* list : {static_cast<TSCheckListBox*>(&drivesBox),
                                 static_cast<TSCheckListBox*>(&methodsBox),
                                 static_cast<TSCheckListBox*>(&optionsBox)}) {
        list->setrange(0);
        list->curItem = 1;  // no line left current by a test before
    }
    drivesBox.fShowCount = 0;
    drivesBox.move(4, 6, 76, 10);
}

void WizardTest::method(const std::string& name, const std::string& text) const {
    dir.write("METHODS/" + name, text);
}

void WizardTest::shippedMethods() const {
    const char* source = std::getenv("DORVEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    fs::copy(fs::path(source) / "data" / "METHODS", dir.path() / "METHODS",
             fs::copy_options::overwrite_existing);
}

void WizardTest::memoryDrives(int floppies, const std::vector<uint64_t>& hardSectors) {
    auto m = std::make_unique<pc::Machine>();
    // 2,880 sectors of 512 bytes are 1,474,560 bytes, the 1.44 MB floppy.
    for (int i = 0; i < floppies; ++i) m->addFloppy(std::make_unique<pc::MemoryDrive>(2880), 4);
    for (uint64_t n : hardSectors) m->addHard(std::make_unique<pc::MemoryDrive>(n));
    pc::installMachine(std::move(m));
    HD_init();
}

void WizardTest::machineFile(const std::string& lines) {
    useMachineFile(dir, lines);
}

// The file is sectors * 512 bytes long, so 256 gives 131,072; a file of that name is overwritten.
fs::path WizardTest::image(const std::string& name, uint64_t sectors, char fill) const {
    const fs::path p = dir.path() / name;
    std::ofstream f(p, std::ios::binary);
    const std::string chunk(512, fill);
    for (uint64_t i = 0; i < sectors; ++i) f << chunk;
    return p;
}

void WizardTest::type(const std::string& text) {
    // The unsigned type keeps a character above 7Fh from being sign-extended: E9h is pushed as
    // 00E9h, not FFE9h.
    for (unsigned char c : text) display.pushKey(c);
}

int WizardTest::pageWith(const std::string& text, int from) const {
    // A negative from, such as the -1 of a failed search, starts at page 0. The page at from can
    // itself match, so the next one is sought from the last result + 1.
    for (size_t i = size_t(std::max(from, 0)); i < display.seen.size(); ++i)
        if (display.pageText(i).find(text) != std::string::npos) return int(i);
    return -1;
}

// Leading blanks stay, and a row of blanks alone gives an empty string.
std::string WizardTest::trimmed(int y, int x1, int x2) {
    std::string s = rowText(y, x1, x2);
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}
