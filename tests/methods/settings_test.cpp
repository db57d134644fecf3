// The eight options and sanit.ini in the current directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "methods/wtools.h"
#include "support/tempdir.h"

namespace {

// Runs in a fresh current directory, so that sanit.ini is the test's own.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    // gtest calls TearDown before the fixture's members are destroyed, so the process has left the
    // directory before dir goes.
    void TearDown() override { std::filesystem::current_path(old); }
    // The eight flags as a string of 0 and 1, in row order.
    static std::string flags() {
        std::string s;
        // HD_optionflags holds pointers to the flags. A value other than 0 or 1 becomes another
        // character and fails the comparison.
        for (auto* f : HD_optionflags) s += char('0' + *f);
        return s;
    }
    static void setFlags(const std::string& s) {
        // The string must have at least HD_OPTIONCOUNT characters, or the loop reads past its end.
        for (int i = 0; i < HD_OPTIONCOUNT; ++i) *HD_optionflags[i] = int16_t(s[size_t(i)] - '0');
    }

    TempDir dir;
    std::filesystem::path old;
};

struct LoadCase {
    const char* name;
    const char* file;  // null: no sanit.ini
    const char* flags;
};

// A key that is present but blank counts as 0 and does not fall back to its default: blank VERIFY
// and REPORT turn the default 11011100 into 01001100, rows 0 and 3.
const LoadCase kLoadCases[] = {
    {"no file gives the defaults", nullptr, "11011100"},
    {"empty file gives the defaults", "", "11011100"},
    {"one key", "ZEROPASS=1\r\n", "11111100"},
    {"first line wins", "VERIFY=0\r\nVERIFY=1\r\n", "01011100"},
    {"lower-case key ignored", "verify=0\r\nzeropass=1\r\n", "11011100"},
    {"only 1 is on",
     "VERIFY=0\r\nDIRECTION=2\r\nZEROPASS=yes\r\nREPORT=\r\nDODSTYLEREPORT=01\r\n"
     "ALLOWINTERRUPT=1 1\r\nNOINTERVENTION=1\r\nAUTOPAUSE=1\r\n",
     "00000011"},
    // A stray blank or tab typed around the value changes nothing.
    {"blanks around a value", "VERIFY=1 \r\nZEROPASS= 1\r\nDIRECTION=\t0 \r\nAUTOPAUSE= \t1\t\r\n",
     "10111101"},
    {"blanks alone are no value", "VERIFY= \r\nREPORT=\t\r\n", "01001100"},
    {"any order, other lines ignored", "; mine\nAUTOPAUSE=1\nVERIFY=0\nOTHER=1\n", "01011101"},
};

}  // namespace

TEST_F(Settings, LoadReadsEveryRowWithItsDefault) {
    for (const auto& c : kLoadCases) {
        // The cases share one directory, so the file of the case before has to go; otherwise "no
        // file" could find one. Removing a file that is not there is no error.
        std::filesystem::remove("sanit.ini");
        if (c.file) dir.write("sanit.ini", c.file);
        // This start differs from the defaults in rows 0, 4 and 7, so a load that left the flags
        // alone would fail the very first case.
        setFlags("01010101");
        loadglobals();
        EXPECT_EQ(flags(), c.flags) << c.name;
    }
}

TEST_F(Settings, SaveWritesExactlyTheEightLinesInRowOrder) {
    // The old file contradicts the flags and holds a foreign line. Saving replaces the file as a
    // whole: VERIFY comes from the flag, and MINE= is gone.
    dir.write("sanit.ini", "VERIFY=0\r\nMINE=hand-made\r\n");
    setFlags("10100110");
    saveglobals();
    EXPECT_EQ(dir.read("sanit.ini"),
              "VERIFY=1\r\nDIRECTION=0\r\nZEROPASS=1\r\nREPORT=0\r\nDODSTYLEREPORT=0\r\n"
              "ALLOWINTERRUPT=1\r\nNOINTERVENTION=1\r\nAUTOPAUSE=0\r\n");
    // The exact inverse of the saved flags, so loadglobals has to change all eight to bring them
    // back.
    setFlags("01011001");
    loadglobals();
    EXPECT_EQ(flags(), "10100110");
}

TEST_F(Settings, SaveWithoutAFileCreatesIt) {
    setFlags("11011100");
    saveglobals();
    // rfind with position 0 can match at the start alone, so this asks whether the file begins
    // with these two lines.
    EXPECT_EQ(dir.read("sanit.ini").rfind("VERIFY=1\r\nDIRECTION=1\r\n", 0), 0u);
    loadglobals();
    EXPECT_EQ(flags(), "11011100");
}

TEST(Options, NamesAndHelpTexts) {
    EXPECT_STREQ(stroptions[0], "Verify sanitizing");
    EXPECT_STREQ(stroptions[7], "Automatically pause after a sanitize pass ends");
    EXPECT_STREQ(stroptionsdes[7],
                 "If this option is selected, the Sanitizer will automatically pause\r\n"
                 "after performing each sanitize pass. This way you can use the built-in\r\n"
                 "Sector Viewer to check if the sanitize pass was performed correctly.");
    for (int i = 0; i < HD_OPTIONCOUNT; ++i) {
        EXPECT_NE(stroptions[i], nullptr);
        EXPECT_NE(std::string(stroptionsdes[i]).find("If this option is selected, "), std::string::npos);
    }
}
