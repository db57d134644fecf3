// The installer on the headless display: its dialogs by cells and
// attributes, the checks of what was typed, preparing the destination,
// the commands of INSTALL.DAT, the end, and Alt+Q in a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "install/install.h"
#include "pc/disk/machine.h"
#include "support/headless.h"
#include "support/machine_file.h"
#include "support/tempdir.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

// Runs the installer's dialogs and commands against keys queued in advance, then checks the drawn
// cells, the collected standard output, the installer's globals and the files left on disk. The
// fixture works inside a temporary directory, which holds INSTALL.DAT, the floppy images and the
// host directory that serves as drive C:. A typical test installs a machine, queues keys, calls a
// dialog, copyFiles or runSetup through capture, and compares what remains. The path, the floppy
// flag and the command counters are global, so tests that loop over cases reset what an earlier
// case would spoil.
constexpr int kFloppyBytes = 1474560;

// SetUp and TearDown bracket the two things a test changes for the whole process: the current
// directory and the installed machine. The temporary directory is a member and so outlives
// TearDown, which must step out of it before it is destroyed.
class InstallTest : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        // Saved before the change below, since TearDown has no other record of where the process
        // stood.
        home = fs::current_path();
        fs::current_path(dir.path());  // INSTALL.DAT is read from here
        fOnFloppy = 1;
        // An empty path is the starting mark: tests of refused answers expect it still empty,
        // which shows that a refusal stores nothing.
        installPath[0] = '\0';
        setupCommands = failedCommands = 0;
    }
    // Undoes SetUp in reverse: the process leaves the temporary directory, then the machine that
    // refers to its files is taken out, and the base class comes last.
    void TearDown() override {
        fs::current_path(home);
        pc::installMachine(nullptr);
        HeadlessTest::TearDown();
    }
    void useMachine(const std::string& ini) {
        useMachineFile(dir, ini);
    }
    // Two floppy images and a host drive C: of the machine.
    void floppiesAndDriveC() {
        // One repeated byte fills the image, so untouched() can rebuild the expected contents and
        // notice a single changed byte.
        dir.write("a.img", std::string(kFloppyBytes, '\xF6'));
        dir.write("b.img", std::string(kFloppyBytes, '\xF6'));
        fs::create_directory(dir.path() / "target");
        useMachine("FLOPPY0=a.img\nFLOPPY1=b.img\nDRIVEC=target\n");
    }
    void type(const std::string& text) {
        // The step through unsigned char keeps bytes above 127 positive. Where char is signed,
        // '\xE4' would otherwise widen to 0xFFE4 instead of 0x00E4 and arrive as another key.
        for (const char c : text) screen.pushKey(uint16_t(static_cast<unsigned char>(c)));
    }
    // Runs f with standard output collected in `out`. With keysRunOut, f
    // must end by waiting for a key the script does not have.
    template <class F>
    void capture(F f, bool keysRunOut = false) {
        ::testing::internal::CaptureStdout();
        // Running out of keys is how a test stops a dialog that is still waiting: the exception
        // leaves the dialog, but its cells stay on the screen to be checked.
        bool ranOut = false;
        try {
            f();
        } catch (const pc::NoMoreKeys&) {
            ranOut = true;
        } catch (const std::exception& e) {
            // Reported and not thrown on, so that the collecting of output below still ends.
            // GoogleTest allows one capture of standard output at a time, and one left open would
            // break the next call.
            ADD_FAILURE() << e.what();
        }
        out = ::testing::internal::GetCapturedStdout();
        // Checked both ways: a dialog that returns when it should have asked again fails, and so
        // does one that waits when it should have ended.
        EXPECT_EQ(ranOut, keysRunOut) << out;
    }
    // Bytes 54 to 61 of a FAT12 boot sector hold the file system's name, padded with blanks to
    // eight characters. The fill byte of a fresh image can never match it.
    bool formatted(const char* image) const { return dir.read(image).substr(54, 8) == "FAT12   "; }
    // Compares the length as well as the bytes, so an image that grew or was cut short also counts
    // as changed.
    bool untouched(const char* image) const { return dir.read(image) == std::string(kFloppyBytes, '\xF6'); }

    TempDir dir;
    fs::path home;
    // Holds the output of the latest capture only; a test that needs it must look before the next
    // call.
    std::string out;
};

// Calls the dialog without capture, so a wait for a second key would leave the test as an uncaught
// exception and fail it.
TEST_F(InstallTest, TheBackScreenAndTheFirstDialog) {
    drawBackScreen();
    // rowText takes the row first, then the first and last column, both included: columns 2 to 21
    // are the 20 characters of the title. attrAt takes the column first, then the row.
    EXPECT_EQ(rowText(2, 2, 21), "Norvik Quellor Setup");
    EXPECT_EQ(attrAt(2, 2), 0x8F);
    EXPECT_EQ(rowText(25, 54, 78), "Press Alt+Q to quit Setup");
    EXPECT_EQ(attrAt(54, 25), 0x87);
    EXPECT_EQ(attrAt(1, 1), 0x87);
    // Queued before the dialog is called, because the call returns only once a key has ended it.
    // The dialog's cells are still there afterwards.
    screen.pushKey(kbEnter);
    chooseTypeScreen();
    EXPECT_EQ(rowText(8, 6, 62), " This setup program will help you install Norvik Quellor.");
    EXPECT_EQ(rowText(17, 6, 50), " Where do you want to install Norvik Quellor?");
    EXPECT_EQ(attrAt(6, 8), 0xB0);
    EXPECT_NE(rowText(6).find("Installing Norvik Quellor"), std::string::npos);
    EXPECT_EQ(attrAt(5, 6), 0xF1) << "title bar";
    // The floppy button, added last, has the focus.
    EXPECT_NE(rowText(20, 7, 36).find("On a floppy disk"), std::string::npos);
    // No promise of a floppy that boots: this PC's format copies no system files.
    for (int row = 8; row <= 17; ++row) {
        EXPECT_EQ(rowText(row).find("system (bootable)"), std::string::npos) << row;
        EXPECT_EQ(rowText(row).find("will be loaded from the"), std::string::npos) << row;
    }
    EXPECT_EQ(rowText(12, 6, 72), " start a computer: this PC cannot copy the system files that make a");
    EXPECT_EQ(attrAt(8, 20), 0xF1);
    EXPECT_NE(rowText(20, 38, 73).find("On a location on the hard disk"), std::string::npos);
    // The button without the focus must differ from the 0xF1 of the focused one, or the user could
    // not tell which of them Enter takes.
    EXPECT_EQ(attrAt(40, 20), 0x70);
}

// Neither dialog gets a key, so both are examined as first drawn, with their presets, and neither
// may have acted on the disks yet.
TEST_F(InstallTest, TheFloppyAndTheDirectoryDialogs) {
    floppiesAndDriveC();
    // Where a line's first character stands; the last column follows from the length of the text.
    // "and" at column 57 ends at 57 + 3 - 1 = 59.
    struct Line {
        int row, column;
        const char* text;
    };
    const struct {
        void (*dialog)();
        // The title row and the last row of the dialog; both dialogs span columns 5 to 75.
        int top, bottom;
        const char* title;
        std::vector<Line> lines;
        int fieldRow, fieldLeft, fieldRight;  // the text area, brackets outside it
        // The preset followed by a dot for each free cell. The directory field covers columns 8 to
        // 70, 63 cells: 10 for C:\QUELLOR and 53 dots.
        std::string field;
    } cases[] = {
        {installOnFloppy, 9, 18, "Installing on a floppy disk",
         {{11, 6, " You have selected to install Norvik Quellor on a floppy disk."},
          {12, 6, " The setup program will format the floppy disk and copy the"},
          {13, 6, " Norvik Quellor product to it. The floppy will not boot: this PC"},
          {14, 6, " cannot copy the system files."},
          {16, 6, " Please enter a blank floppy disk into drive "},
          {16, 57, "and"},
          {17, 6, " press Enter to continue."}},
         16, 52, 54, "A.."},
        {installOnHard, 10, 16, "Installing on a location on the hard disk",
         {{12, 6, " Please enter the directory where you want to install the product:"}},
         14, 8, 70, "C:\\QUELLOR" + std::string(53, '.')},
    };
    for (const auto& c : cases) {
        drawBackScreen();
        capture(c.dialog, true);  // the dialog waits for its first key
        EXPECT_NE(rowText(c.top, 5, 75).find(c.title), std::string::npos) << c.title;
        EXPECT_EQ(attrAt(5, c.top), 0xF1);
        EXPECT_EQ(attrAt(75, c.top), 0xF1);
        for (const Line& l : c.lines)
            EXPECT_EQ(rowText(l.row, l.column, l.column + int(std::strlen(l.text)) - 1), l.text) << l.text;
        EXPECT_EQ(attrAt(5, c.top + 1), 0xB0);
        EXPECT_EQ(attrAt(75, c.bottom), 0xB0);
        EXPECT_EQ(rowText(c.fieldRow, c.fieldLeft, c.fieldRight), c.field);
        EXPECT_EQ(attrAt(c.fieldLeft, c.fieldRow), 0x0F);
        EXPECT_EQ(attrAt(c.fieldRight, c.fieldRow), 0x0F);
        // The brackets stand just outside the text area and carry the dialog's attribute, not the
        // field's. This pins the width of the field: one cell more would overwrite a bracket.
        EXPECT_EQ(rowText(c.fieldRow, c.fieldLeft - 1, c.fieldLeft - 1), "[");
        EXPECT_EQ(rowText(c.fieldRow, c.fieldRight + 1, c.fieldRight + 1), "]");
        EXPECT_EQ(attrAt(c.fieldLeft - 1, c.fieldRow), 0xB0);
        EXPECT_EQ(attrAt(c.fieldRight + 1, c.fieldRow), 0xB0);
        // Columns 5 to 75 are 71 cells. The row over the title bar must still be the back
        // screen's, so the dialog starts no higher than its expected top.
        EXPECT_EQ(rowText(c.top - 1, 5, 75), std::string(71, ' ')) << "the back screen above";
        EXPECT_EQ(attrAt(5, c.top - 1), 0x87);
    }
    EXPECT_TRUE(untouched("a.img"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "target"));
}

// With two buttons, Right and Left both move to the other one, so Right then Left comes back to
// the floppy.
TEST_F(InstallTest, EnterChoosesTheFloppyAndRightOrLeftTheHardDisk) {
    const struct {
        std::initializer_list<uint16_t> keys;
        int16_t onFloppy;
    } cases[] = {
        {{kbEnter}, 1},
        {{kbRight, kbEnter}, 0},
        {{kbLeft, kbEnter}, 0},
        {{kbRight, kbLeft, kbEnter}, 1},
        {{'x', kbEsc, kbEnter}, 1},  // Esc does not cancel this installer
    };
    for (const auto& c : cases) {
        drawBackScreen();
        screen.pushKeys(c.keys);
        chooseTypeScreen();
        // The flag is not reset between cases. The second and third leave it at 0, so the fourth
        // passes only if the dialog really writes 1 again.
        EXPECT_EQ(fOnFloppy, c.onFloppy);
        // Shows which key ended the dialog: had Esc done so in the last case, the Enter after it
        // would still be queued.
        EXPECT_EQ(screen.keysLeft(), 0u);
    }
}

// Checks both images after a format where it can, since formatting the wrong drive would destroy a
// disk the user did not name.
TEST_F(InstallTest, TheTypedLetterNamesTheFloppyThatIsFormatted) {
    floppiesAndDriveC();
    drawBackScreen();
    // The first letter typed replaces the preset A, so no Backspace is needed; appended, it would
    // not give the path B:\.
    type("B");
    screen.pushKey(kbEnter);
    capture([] { installOnFloppy(); });
    EXPECT_STREQ(installPath, "B:\\");
    EXPECT_TRUE(formatted("b.img")) << out;
    EXPECT_TRUE(untouched("a.img"));
    // The message about system files is a notice only: the format still counts as completed, as
    // the zero below shows.
    EXPECT_NE(out.find("System files cannot be copied in this PC"), std::string::npos) << out;
    EXPECT_EQ(failedCommands, 0);

    // The preset A, and a letter in lower case passed on as typed.
    pc::installMachine(nullptr);
    // Writes both images afresh, because b.img was formatted above and is about to be checked as
    // unchanged.
    floppiesAndDriveC();
    drawBackScreen();
    screen.pushKey(kbEnter);
    capture([] { installOnFloppy(); });
    EXPECT_STREQ(installPath, "A:\\");
    EXPECT_TRUE(formatted("a.img"));
    EXPECT_TRUE(untouched("b.img"));
    drawBackScreen();
    type("b");
    screen.pushKey(kbEnter);
    capture([] { installOnFloppy(); });
    EXPECT_STREQ(installPath, "b:\\");
    EXPECT_TRUE(formatted("b.img"));
}

// A refusal is seen in four places: the message in the dialog, the field as it was left, images
// without a change, and a path still empty.
TEST_F(InstallTest, ALetterThatIsNoFloppyDriveIsAskedAgain) {
    dir.write("a.img", std::string(kFloppyBytes, '\xF6'));
    dir.write("b.img", std::string(kFloppyBytes, '\xF6'));
    // The hint names the floppy drives this machine has.
    const struct {
        const char* ini;
        // kbDel removes the preset A, which is how the cases with an empty field are reached. The
        // last case presses Enter on the preset, on a machine without floppy drives.
        std::initializer_list<uint16_t> keys;
        const char* field;
        const char* problem;
    } cases[] = {
        {"FLOPPY0=a.img\n", {'B', kbEnter}, "[B..]", "B: is not a floppy drive of this PC. Please type A."},
        {"FLOPPY0=a.img\nFLOPPY1=b.img\n", {'C', kbEnter}, "[C..]",
         "C: is not a floppy drive of this PC. Please type A or B."},
        {"FLOPPY0=a.img\n", {kbDel, kbEnter}, "[...]", "Please type the letter of a floppy drive (A)."},
        {"FLOPPY0=a.img\nFLOPPY1=b.img\n", {kbDel, kbEnter}, "[...]",
         "Please type the letter of a floppy drive (A or B)."},
        {"", {kbEnter}, "[A..]", "This PC has no floppy drive. Press Alt+Q to quit Setup."},
    };
    for (const auto& c : cases) {
        useMachine(c.ini);
        drawBackScreen();
        screen.pushKeys(c.keys);
        capture([] { installOnFloppy(); }, true);  // asks again
        // The message starts at column 7, so one of n characters ends at column 6 + n.
        EXPECT_EQ(rowText(18, 7, 6 + int(std::strlen(c.problem))), c.problem);
        EXPECT_EQ(attrAt(7, 18), 0xB4);
        // Columns 51 to 55 take in the brackets. The refused letter stays in the field, where the
        // user can see what was wrong.
        EXPECT_EQ(rowText(16, 51, 55), c.field);
        EXPECT_TRUE(untouched("a.img")) << "nothing formatted";
        EXPECT_TRUE(untouched("b.img"));
        EXPECT_STREQ(installPath, "");
    }
    // Corrected, the letter is taken: the letter typed after a refusal
    // replaces the refused one, without Backspace first.
    for (const auto& keys : {std::initializer_list<uint16_t>{'C', kbEnter, kbBack, 'a', kbEnter},
                             std::initializer_list<uint16_t>{'C', kbEnter, 'a', kbEnter},
                             std::initializer_list<uint16_t>{'C', kbEnter, 'D', kbEnter, 'a', kbEnter}}) {
        // An earlier round has formatted a.img. The machine is taken out and the image filled
        // again, or the check for a format would pass without one.
        pc::installMachine(nullptr);
        dir.write("a.img", std::string(kFloppyBytes, '\xF6'));
        useMachine("FLOPPY0=a.img\n");
        drawBackScreen();
        // In the third list D replaces the refused C and is refused in turn, then a replaces D:
        // the replacing works after every refusal, not just the first.
        screen.pushKeys(keys);
        capture([] { installOnFloppy(); });
        EXPECT_STREQ(installPath, "a:\\");
        EXPECT_TRUE(formatted("a.img"));
    }
}

// Names with shell characters, blanks and percent signs must reach the host's file system letter
// for letter, with neither a shell nor a format reading them.
TEST_F(InstallTest, TheDirectoryIsCreatedOnTheHostDrive) {
    floppiesAndDriveC();
    const struct {
        std::string typed;  // replaces the preset when not empty
        const char* path;
        // Null where creating must fail. C:\Tools does not exist and missing parents are not
        // created, yet the path is stored and the failure only counted.
        const char* created;
    } cases[] = {
        {"", "C:\\QUELLOR\\", "target/QUELLOR"},
        {"C:\\Tools\\Wipe\\\\", "C:\\Tools\\Wipe\\", nullptr},  // the parent is missing
        {"C:\\", "C:\\", "target"},
        {"c:\\with blanks; $(touch pwned)", "c:\\with blanks; $(touch pwned)\\",
         "target/with blanks; $(touch pwned)"},
        {"C:\\100%s %n", "C:\\100%s %n\\", "target/100%s %n"},
    };
    for (const auto& c : cases) {
        // The case with the missing parent leaves a 1 behind, which the next case would take for
        // its own failure.
        failedCommands = 0;
        drawBackScreen();
        if (!c.typed.empty()) {
            // Empties the field of its preset, so that the typed text is the whole answer.
            screen.pushKey(kbCtrlY);
            type(c.typed);
        }
        screen.pushKey(kbEnter);
        capture([] { installOnHard(); });
        EXPECT_STREQ(installPath, c.path);
        if (c.created) {
            EXPECT_TRUE(fs::is_directory(dir.path() / c.created)) << c.created;
            EXPECT_EQ(failedCommands, 0) << out;
        } else {
            EXPECT_EQ(failedCommands, 1) << out;
            EXPECT_NE(out.find("Unable to create directory"), std::string::npos) << out;
        }
    }
    // A shell would have run the touch in the current directory, which is this temporary one, so
    // the file would have appeared here.
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    EXPECT_TRUE(untouched("a.img"));
}

TEST_F(InstallTest, ADirectoryThatCannotBeUsedIsAskedAgain) {
    floppiesAndDriveC();
    const struct {
        std::string typed;
        const char* problem;
    } cases[] = {
        {"", "Please type the directory."},
        {"\\\\", "Please type the directory."},
        {"   ", "Please type the directory."},
        {std::string(79, 'D'), "The directory is too long: at most 78 characters."},
        {"C:\\" + std::string(76, 'D'), "The directory is too long: at most 78 characters."},
        {"C:\\SAY \"HI\"", "A directory name cannot hold double quotes."},
        {"Q:\\QUELLOR", "Q: is not a drive of this PC."},
        // Without a letter the path would be the host's, outside drive C:.
        {"QUELLOR", "Please type the directory with its drive letter, as C:\\QUELLOR."},
        {"\\tmp\\x", "Please type the directory with its drive letter, as C:\\QUELLOR."},
        {"..\\escape", "Please type the directory with its drive letter, as C:\\QUELLOR."},
    };
    for (const auto& c : cases) {
        drawBackScreen();
        // Needed even where nothing is typed: without it the preset would be accepted in the first
        // case, instead of the empty answer being refused.
        screen.pushKey(kbCtrlY);
        type(c.typed);
        screen.pushKey(kbEnter);
        capture([] { installOnHard(); }, true);  // asks again
        // "Please type the directory." has 26 characters, so it is read from column 7 to column
        // 32.
        EXPECT_EQ(rowText(16, 7, 6 + int(std::strlen(c.problem))), c.problem) << c.typed;
        EXPECT_STREQ(installPath, "");
    }
    // 78 characters fit with the backslash.
    drawBackScreen();
    screen.pushKey(kbCtrlY);
    type("C:\\" + std::string(75, 'D'));
    screen.pushKey(kbEnter);
    capture([] { installOnHard(); });
    // The 78 typed characters and the added backslash make 79, the longest path the dialog stores.
    EXPECT_EQ(std::string(installPath), "C:\\" + std::string(75, 'D') + "\\");
    // Taking the first entry is enough, since the refused answers above must have created nothing.
    // The name has to be there in full, not shortened.
    EXPECT_EQ(fs::directory_iterator(dir.path() / "target")->path().filename(), std::string(75, 'D'));
}

// One INSTALL.DAT mixes good and bad lines, to show that a failed or refused line does not stop
// the ones after it.
TEST_F(InstallTest, EachLineOfInstallDatIsOneCommand) {
    floppiesAndDriveC();
    // The destination goes in as plain text, never as a format.
    fs::create_directory(dir.path() / "target/DEST 100%s%n");
    // Set by hand because copyFiles is called without the dialog. It must end in a backslash, as
    // the dialog would have left it.
    std::strcpy(installPath, "C:\\DEST 100%s%n\\");
    dir.write("product.bin", "the product");
    // The text before the X's has 20 characters; with 59 X's and the closing quote the line has
    // 80, one more than allowed.
    const std::string longLine = "COPY product.bin \"%s" + std::string(80 - 21, 'X') + "\"";
    // This line has 77 characters and passes as a line. The 16 characters of the path in place of
    // %s make the command 91, so the length must be checked again after the path goes in.
    const std::string longCommand = "COPY product.bin \"%s" + std::string(56, 'Y') + "\"";
    dir.write("INSTALL.DAT", "MD \"%sSUB\"\r\n"
                             "COPY product.bin \"%sSUB\"\r\n"
                             "\r\n"
                             "COPY missing.bin \"%s\"\r\n" +
                                 longLine + "\r\n" + longCommand +
                                 "\r\n"
                                 "MD C:\\PLAIN\n"
                                 "COPY product.bin C:\\PLAIN\\last.bin");  // no line end
    capture([] { copyFiles(); });
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // printed before this heading.
    EXPECT_EQ(out.rfind("The Setup program is now copying the product files...\r\n\r\n", 0), 0u) << out;
    EXPECT_EQ(dir.read("target/DEST 100%s%n/SUB/product.bin"), "the product");
    EXPECT_NE(out.find("File not found"), std::string::npos);
    // Line numbers count the empty third line too, so they agree with what an editor shows.
    EXPECT_NE(out.find("Line 5 of INSTALL.DAT not run: the line is over 79 characters."),
              std::string::npos) << out;
    EXPECT_NE(out.find("Line 6 of INSTALL.DAT not run: the command it gives is over 79 characters."),
              std::string::npos) << out;
    EXPECT_EQ(dir.read("target/PLAIN/last.bin"), "the product");
    // The missing file, the line that is too long and the command that grew too long.
    EXPECT_EQ(failedCommands, 3);
    EXPECT_EQ(setupCommands, 7) << "the empty line is no command";
    for (size_t start = 0, end; start < out.size(); start = end + 1) {
        // The last line may lack a line end. find then gives npos, and min turns it into the end
        // of the text, which also ends the loop.
        end = std::min(out.find('\n', start), out.size());
        EXPECT_LE(out.substr(start, end - start).find_last_not_of('\r') + 1, 79u) << "never wraps: " << out;
    }
    std::error_code ec;
    // Had an overlong line been cut and run anyway, a file with a row of X's in its name would be
    // here.
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "target", ec))
        EXPECT_EQ(e.path().filename().string().find("XXX"), std::string::npos) << "nothing cut short";
}

// Goes through runSetup from the first dialog to the closing text, once for the hard disk and once
// for the floppy.
TEST_F(InstallTest, EveryCommandCompletedEndsSetupCompletedWithWhereToRunIt) {
    floppiesAndDriveC();
    dir.write("product.bin", "the product");
    dir.write("INSTALL.DAT", "COPY product.bin %s\r\n");
    const struct {
        std::initializer_list<uint16_t> keys;
        const char* where;
        // Null for the floppy, whose copy lies inside the image and is no file on the host.
        const char* copy;
    } cases[] = {
        {{kbRight, kbEnter, kbEnter}, "Norvik Quellor is installed in C:\\QUELLOR\\\r\n\r\n", "target/QUELLOR/product.bin"},
        {{kbEnter, 'a', kbEnter},  // the drive named in capitals
         "Norvik Quellor is installed on the floppy disk in drive A:.\r\n"
         "To run it, mount the disk, or copy its files into a directory and make dorvel\r\n"
         "executable again (FAT keeps no permissions), and start dorvel there.\r\n\r\n",
         nullptr},
    };
    for (const auto& c : cases) {
        setupCommands = failedCommands = 0;
        screen.pushKeys(c.keys);
        // A value runSetup should not return: if it is left by an exception, capture swallows that
        // and the check below still fails.
        int result = -1;
        capture([&] { result = runSetup(); });
        EXPECT_EQ(result, 0) << out;
        EXPECT_NE(out.find(std::string("\r\nSetup completed.\r\n\r\n") + c.where), std::string::npos) << out;
        EXPECT_EQ(out.find("automatically"), std::string::npos) << "the floppy does not boot";
        EXPECT_EQ(out.find("failed"), std::string::npos);
        // The preparing of the destination counts as a command, beside the one line of
        // INSTALL.DAT.
        EXPECT_EQ(setupCommands, 2);
        if (c.copy) {
            EXPECT_EQ(dir.read(c.copy), "the product");
        }
    }
    EXPECT_TRUE(formatted("a.img"));
    EXPECT_EQ(attrAt(1, 1), 0x07) << "the page is cleared for the plain screen";
}

// A failure anywhere ends "Setup failed", never "Setup completed.", and
// exit code 2: commands that fail, a directory that cannot be created, no
// INSTALL.DAT.
TEST_F(InstallTest, AFailedCommandEndsSetupFailedWithExitCode2) {
    floppiesAndDriveC();
    dir.write("product.bin", "the product");
    // None of the parent directories exist, so creating it fails, and then both lines that use it
    // fail as well: 3 of 3.
    const std::string deep = "C:\\AAAAAAAAAA\\BBBBBBBBBB\\CCCCCCCCCC\\DDDDDDDDDD\\EEEEEEEEEE\\FFFF";
    const struct {
        const char* installDat;  // null: none
        std::string directory;   // typed over the preset
        // In the second case an unreadable INSTALL.DAT counts as one failed command. The directory
        // is there from the first case, and finding it is no failure: 1 of 2.
        const char* told;
        const char* ending;
    } cases[] = {
        {"COPY missing.bin %s\r\nCOPY product.bin %s\r\nCOPY also-missing.bin %s\r\n", "", "File not found",
         "Setup failed: 2 of 4 commands did not complete."},
        {nullptr, "", "INSTALL.DAT cannot be read: No such file or directory.",
         "Setup failed: 1 of 2 commands did not complete."},
        {"MD \"%sMETHODS\"\r\nCOPY product.bin \"%sMETHODS\"\r\n", deep, "Unable to create directory",
         "Setup failed: 3 of 3 commands did not complete."},
    };
    for (const auto& c : cases) {
        setupCommands = failedCommands = 0;
        std::error_code ec;
        // Clears the previous case's file, or the case without an INSTALL.DAT would run the old
        // one.
        fs::remove(dir.path() / "INSTALL.DAT", ec);
        if (c.installDat) dir.write("INSTALL.DAT", c.installDat);
        screen.pushKeys({kbRight, kbEnter});
        if (!c.directory.empty()) {
            screen.pushKey(kbCtrlY);
            type(c.directory);
        }
        screen.pushKey(kbEnter);
        int result = -1;
        capture([&] { result = runSetup(); });
        EXPECT_EQ(result, 2) << out;
        EXPECT_EQ(out.find("Setup completed."), std::string::npos) << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << out;
        // The line ends on both sides make this match a whole line. The assertion stops here on a
        // miss, since the comparison below needs a real position.
        const size_t ending = out.find(std::string("\r\n") + c.ending + "\r\n");
        ASSERT_NE(ending, std::string::npos) << out;
        EXPECT_LT(out.find(c.told), ending) << "what failed stands above";
        EXPECT_EQ(screen.keysLeft(), 0u);
    }
}

// INSTALL.DAT is read as an ordinary file, one bounded line at a time: no
// wait for a writer, no memory taken by a line without end, and a CR is a
// line end.
TEST_F(InstallTest, InstallDatThatIsNoOrdinaryFileOrHasHugeOrCrLinesHoldsNothingUp) {
    floppiesAndDriveC();
    fs::create_directory(dir.path() / "target/Q");
    dir.write("product.bin", "the product");
    dir.write("manual.txt", "the manual");
    // Opening a FIFO for reading normally blocks until a writer comes, and here none ever does, so
    // a plain open would hang the test.
    const auto fifo = [&] { ASSERT_EQ(mkfifo((dir.path() / "INSTALL.DAT").c_str(), 0600), 0); };
    // Reading this device gives neither a line end nor an end of file, so a reader waiting for
    // either would go on forever.
    const auto zero = [&] { fs::create_symlink("/dev/zero", dir.path() / "INSTALL.DAT"); };
    const auto hugeLine = [&] {
        dir.write("INSTALL.DAT", "COPY product.bin %s\r\n" + std::string(1 << 20, 'X') + "\r\nCOPY manual.txt %s\r\n");
    };
    const auto nul = [&] {
        // The NUL is added as a char because a literal would be cut there. Read as a C string, the
        // line would end at Q.BIN and copy to a name it does not give.
        dir.write("INSTALL.DAT", std::string("COPY product.bin %sQ.BIN") + '\0' + ".EXE\r\nCOPY manual.txt %s\r\n");
    };
    const auto crLines = [&] {
        // Mixes CR CR LF with a lone CR between two commands. The empty lines this makes are not
        // counted, so four commands remain.
        dir.write("INSTALL.DAT", "MD \"%sMETHODS\"\r\r\nCOPY product.bin \"%sMETHODS\"\r\r\n"
                                 "COPY manual.txt %s\rCOPY product.bin %s\r\r\n");
    };
    const struct {
        // A std::function, since each lambda has a type of its own and the table needs one type
        // for them.
        std::function<void()> make;
        const char* told;  // null: nothing fails
        int failed, commands;
        std::vector<const char*> made;
    } cases[] = {
        {fifo, "INSTALL.DAT cannot be read: it is not an ordinary file.", 1, 1, {}},
        {zero, "INSTALL.DAT cannot be read: it is not an ordinary file.", 1, 1, {}},
        {hugeLine, "Line 2 of INSTALL.DAT not run: the line is over 79 characters.", 1, 3,
         {"target/Q/product.bin", "target/Q/manual.txt"}},
        {nul, "Line 1 of INSTALL.DAT not run: it holds a NUL character.", 1, 2, {"target/Q/manual.txt"}},
        {crLines, nullptr, 0, 4, {"target/Q/METHODS/product.bin", "target/Q/manual.txt", "target/Q/product.bin"}},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Removes the name only: for the symbolic link that is the link, not the device it points
        // to.
        fs::remove(dir.path() / "INSTALL.DAT", ec);
        // Starts from an empty destination, so a file copied by an earlier case cannot pass for
        // one of this case.
        fs::remove_all(dir.path() / "target/Q", ec);
        fs::create_directory(dir.path() / "target/Q");
        c.make();
        std::strcpy(installPath, "C:\\Q\\");
        setupCommands = failedCommands = 0;
        capture([] { copyFiles(); });
        if (c.told) {
            EXPECT_NE(out.find(c.told), std::string::npos) << out;
        }
        EXPECT_EQ(failedCommands, c.failed) << out;
        EXPECT_EQ(setupCommands, c.commands) << out;
        // Bounds the output far below the 1 MiB line, which shows that a refused line is reported
        // by its number and not repeated.
        EXPECT_LT(out.size(), 4096u) << "no line is echoed whole";
        for (const char* made : c.made) EXPECT_TRUE(fs::is_regular_file(dir.path() / made)) << made << "\n" << out;
        // A CR taken as part of a command would end up in the name, as in METHODS followed by a
        // CR, which Linux accepts in silence.
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / "target/Q"))
            EXPECT_EQ(e.path().filename().string().find('\r'), std::string::npos) << e.path();
    }
}

// Alt+Q on each dialog, in a child process: the quit text on standard
// output, exit code 1, nothing formatted, created or copied.
TEST_F(InstallTest, AltQOnEachDialogQuitsWithExitCode1) {
    floppiesAndDriveC();
    // Names something that would appear under the destination if copying went on after Alt+Q.
    dir.write("INSTALL.DAT", "MD %sCOPIED\r\n");
    const std::string quitText =
        "\r\n\r\nYou have decided to quit the Setup program before completing the installation\r\n"
        "of Norvik Quellor. You will not be able to use the product until you\r\n"
        "complete the installation.\r\n";
    const std::initializer_list<uint16_t> cases[] = {
        {kbAltQ},                   // where to install
        {kbEnter, 'B', kbAltQ},     // the floppy drive
        {kbRight, kbEnter, kbAltQ}, // the directory
    };
    for (const auto& keys : cases) {
        const std::string output = (dir.path() / "stdout.txt").string();
        // The exit happens in a child, so its globals and used keys never reach this process, and
        // each case starts with the same state. Only files carry results back, which is why
        // standard output goes to one. The empty pattern accepts whatever is on standard error.
        EXPECT_EXIT(
            {
                const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, STDOUT_FILENO);
                screen.pushKeys(keys);
                runSetup();
            },
            ::testing::ExitedWithCode(1), "");
        // Compares the whole output: any text before or after the quit message would fail here.
        EXPECT_EQ(dir.read("stdout.txt"), quitText);
        // The images and the target directory are files shared with the child, so a format or copy
        // done there would be seen here.
        EXPECT_TRUE(untouched("a.img"));
        EXPECT_TRUE(untouched("b.img"));
        EXPECT_TRUE(fs::is_empty(dir.path() / "target"));
    }
}

}  // namespace
