// What the wizard's tests stand on: a program directory of its own (METHODS,
// LOGS, the current directory for sanit.ini and machine.ini), drives over
// memory or image files, the option flags and report details put back after
// each test, and keys typed as text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/headless.h"
#include "support/key_snapshots.h"
#include "support/tempdir.h"

// Keys from a script for the screens only: the engine, which looks for a
// waiting key once per track, never sees one, so a run takes none of the
// keys meant for the screens after it. Every wait for a key keeps the page.
class ScriptDisplay : public KeySnapshotDisplay {
public:
    bool keyWaiting() override { return onLook ? onLook() : false; }
    uint16_t readKey() override;

    // The characters of page i (from 0), rows of 80 each ended by '\n'.
    std::string pageText(size_t i) const;

    std::function<void()> onWait;  // runs at each wait, before the page is kept
    // With it, what a screen that looks for a key while it works (kbhit)
    // is told; it may push the keys first.
    std::function<bool()> onLook;
};

class WizardTest : public HeadlessTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A method file in METHODS.
    void method(const std::string& name, const std::string& text) const;
    // The methods the product ships, copied into METHODS.
    void shippedMethods() const;
    // Drives over memory: `floppies` 1.44 MB floppy drives, then hard drives
    // of these sector counts.
    void memoryDrives(int floppies, const std::vector<uint64_t>& hardSectors);
    // machine.ini with these lines, in the current directory; the machine is
    // set up from it now.
    void machineFile(const std::string& lines);
    // An image file of `sectors` sectors, every byte `fill`.
    std::filesystem::path image(const std::string& name, uint64_t sectors, char fill) const;

    // The three lists as a test found them: empty, the drive list where it
    // stood; no cancel pending.
    static void resetLists();

    // Keys for the headless display: each character of text as typed.
    void type(const std::string& text);
    void keys(std::initializer_list<uint16_t> codes) { display.pushKeys(codes); }
    // The first page recorded from `from` on that shows `text`, or -1.
    int pageWith(const std::string& text, int from = 0) const;

    // Row y from column x1 to x2 without the blanks at its end.
    static std::string trimmed(int y, int x1 = 1, int x2 = 80);

    std::filesystem::path logs() const { return dir.path() / "LOGS"; }

    TempDir dir;
    ScriptDisplay display;

private:
    std::vector<int16_t> savedFlags_;
    std::filesystem::path savedCwd_;
};
