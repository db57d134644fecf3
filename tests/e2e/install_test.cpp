// The installer end to end: the real built install in a pseudo-terminal,
// started from a copy of what the build puts beside it, onto a host
// directory (DRIVEC=) and onto a floppy image; then the installed sanitizer
// started from the destination.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "pc/dos/command.h"
#include "pty_session.h"
#include "support/tempdir.h"

#ifdef INSTALL_PROGRAM

namespace fs = std::filesystem;

namespace {

const std::string kEnter = "\r", kRight = "\x1b[C", kTab = "\t", kSpace = " ", kAltX = "\x1bx";
constexpr int kFloppyBytes = 1474560;

// What an installation copies from beside the installer.
const char* const kProduct[] = {"dorvel", "sanit.txt", "AUTOEXEC.BAT"};

class InstallEndToEnd : public ::testing::Test {
protected:
    // The installer's directory: a copy of the build's programs and data
    // files, with its machine.ini: floppy drive A and drive C.
    void SetUp() override {
        const fs::path build = fs::path(INSTALL_PROGRAM).parent_path();
        dist = dir.path() / "dist";
        fs::create_directories(dist);
        fs::copy_file(INSTALL_PROGRAM, dist / "install");
        fs::copy(build / "METHODS", dist / "METHODS");
        for (const char* name : {"INSTALL.DAT", "dorvel", "AUTOEXEC.BAT", "sanit.txt"}) {
            ASSERT_TRUE(fs::exists(build / name) || std::string(name) == "sanit.txt") << name << " is not built";
            if (fs::exists(build / name)) fs::copy_file(build / name, dist / name);
        }
        // The manual may not be written yet: a stand-in then.
        if (!fs::exists(dist / "sanit.txt")) dir.write("dist/sanit.txt", "The manual.\r\n");
        dir.write("dist/a.img", std::string(kFloppyBytes, '\xF6'));
        fs::create_directory(dir.path() / "target");
        dir.write("dist/machine.ini", "FLOPPY0=a.img\nDRIVEC=../target\n");
    }

    // Starts the installer in its directory and waits for its first dialog.
    bool startInstaller(PtySession& s) const {
        return s.start({(dist / "install").string()}, "xterm-256color", dist.string()) &&
               s.waitForText("Where do you want to install");
    }
    // Runs the installer with the keys for its dialogs; true when it ended
    // with exit code 0 and "Setup completed." on the screen.
    bool install(const std::vector<std::string>& keys) {
        if (!startInstaller(session)) return false;
        for (const std::string& k : keys) {
            session.send(k);
            session.pump(200);
        }
        const int status = session.waitExit(30000);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && session.screenContains("Setup completed.");
    }
    std::string mdir(const std::string& path) const {
        std::string out;
        pc::runProgram({"mdir", "-i", (dist / "a.img").string(), "-b", path}, {"MTOOLS_SKIP_CHECK=1"}, &out);
        return out;
    }

    TempDir dir;
    fs::path dist;
    PtySession session;
};

}  // namespace

TEST_F(InstallEndToEnd, IntoTheDirectoryOfDriveCThenTheInstalledSanitizerRuns) {
    ASSERT_TRUE(install({kRight, kEnter, kEnter})) << session.output();
    EXPECT_FALSE(session.altScreen());
    EXPECT_TRUE(session.screenContains("Norvik Quellor is installed in C:\\QUELLOR\\"));
    const auto methods = std::distance(fs::directory_iterator(dist / "METHODS"), fs::directory_iterator());
    EXPECT_TRUE(session.screenContains(std::to_string(methods) + " file(s) copied")) << "the commands' messages stay";
    EXPECT_FALSE(session.screenContains("failed"));

    const fs::path home = dir.path() / "target" / "QUELLOR";
    for (const char* name : kProduct) EXPECT_EQ(readFile(home / name), readFile(dist / name)) << name;
    for (const auto& method : fs::directory_iterator(dist / "METHODS"))
        EXPECT_EQ(readFile(home / "METHODS" / method.path().filename()), readFile(method.path()));
    EXPECT_TRUE(fs::is_directory(home / "LOGS"));
    EXPECT_TRUE(fs::is_empty(home / "LOGS"));
    EXPECT_NE(fs::status(home / "dorvel").permissions() & fs::perms::owner_exec, fs::perms::none);

    // The installed sanitizer, started from there, lists the methods it was
    // installed with.
    dir.write("target/QUELLOR/disk.img", std::string(1 << 20, 'D'));
    dir.write("target/QUELLOR/machine.ini", "HARD0=disk.img\n");
    PtySession s;
    ASSERT_TRUE(s.start({(home / "dorvel").string()}, "xterm-256color", home.string()));
    ASSERT_TRUE(s.waitForText("Norvik Quellor Ostrel Version 1.0")) << s.output();
    s.send(kTab);
    ASSERT_TRUE(s.waitForText("Available physical drives")) << s.output();
    s.send(kSpace);
    s.pump(200);
    s.send(kTab);
    ASSERT_TRUE(s.waitForText("Select a Sanitize Method")) << s.output();
    EXPECT_TRUE(s.waitForText("U.S. Army AR 380-19, 3 passes"));
    s.send(kAltX);
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(home / "disk.img"), std::string(1 << 20, 'D'));
}

TEST_F(InstallEndToEnd, OntoTheFloppyImage) {
    ASSERT_TRUE(install({kEnter, kEnter})) << session.output();
    // The format's lines have scrolled up by the end: they were written.
    EXPECT_NE(session.output().find("Format complete."), std::string::npos);
    EXPECT_NE(session.output().find("System files cannot be copied in this PC"), std::string::npos);
    EXPECT_TRUE(session.screenContains("Norvik Quellor is installed on the floppy disk in drive A:."));
    EXPECT_FALSE(session.screenContains("automatically")) << "the floppy does not boot";
    EXPECT_FALSE(session.screenContains("failed"));

    const std::string root = mdir("::/");
    for (const std::string name : {"::/METHODS/", "::/LOGS/", "::/dorvel", "::/sanit.txt", "::/AUTOEXEC.BAT"})
        EXPECT_NE(root.find(name + "\n"), std::string::npos) << name << " in\n" << root;
    EXPECT_EQ(mdir("::/LOGS/"), "");
    for (const auto& method : fs::directory_iterator(dist / "METHODS"))
        EXPECT_NE(mdir("::/METHODS/").find(method.path().filename().string()), std::string::npos);
    std::string copied;
    pc::runProgram({"mcopy", "-i", (dist / "a.img").string(), "::/dorvel", (dir.path() / "back").string()},
                   {"MTOOLS_SKIP_CHECK=1"}, &copied);
    EXPECT_EQ(readFile(dir.path() / "back"), readFile(dist / "dorvel")) << copied;
}

TEST_F(InstallEndToEnd, WithoutInstallDatSetupFailsWithExitCode2) {
    fs::remove(dist / "INSTALL.DAT");
    ASSERT_TRUE(startInstaller(session)) << session.output();
    for (const std::string& k : {kRight, kEnter, kEnter}) {
        session.send(k);
        session.pump(200);
    }
    const int status = session.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(session.screenContains("INSTALL.DAT cannot be read: No such file or directory.")) << session.output();
    EXPECT_TRUE(session.screenContains("Setup failed: 1 of 2 commands did not complete."));
    EXPECT_FALSE(session.screenContains("Setup completed."));
    EXPECT_TRUE(fs::is_empty(dir.path() / "target" / "QUELLOR"));
    EXPECT_EQ(readFile(dist / "a.img"), std::string(kFloppyBytes, '\xF6'));
}

TEST_F(InstallEndToEnd, AltQOnEachDialogLeavesTheQuitTextOnThePlainTerminal) {
    const struct {
        std::vector<std::string> keys;  // to reach the dialog
        const char* dialog;
    } cases[] = {
        {{}, "Where do you want to install"},
        {{kEnter}, "Please enter a blank floppy disk"},
        {{kRight, kEnter}, "Please enter the directory"},
    };
    for (const auto& c : cases) {
        PtySession s;
        ASSERT_TRUE(startInstaller(s)) << s.output();
        for (const std::string& k : c.keys) s.send(k);
        ASSERT_TRUE(s.waitForText(c.dialog)) << s.output();
        s.send("\x1bq");
        const int status = s.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.dialog;
        EXPECT_FALSE(s.altScreen());
        EXPECT_TRUE(s.cursorVisible());
        EXPECT_TRUE(s.screenContains("You have decided to quit the Setup program before completing the installation"))
            << s.output();
        EXPECT_TRUE(s.screenContains("complete the installation."));
        EXPECT_FALSE(s.screenContains("Norvik Quellor Setup")) << "the dialogs are gone";
        EXPECT_EQ(readFile(dist / "a.img"), std::string(kFloppyBytes, '\xF6'));
        EXPECT_TRUE(fs::is_empty(dir.path() / "target"));
    }
}

TEST_F(InstallEndToEnd, AFailedCommandEndsSetupFailedBelowItsMessage) {
    dir.write("dist/INSTALL.DAT", "COPY dorvel \"%s\"\r\nCOPY missing.txt \"%s\"\r\n");
    ASSERT_TRUE(startInstaller(session)) << session.output();
    for (const std::string& k : {kRight, kEnter, kEnter}) {
        session.send(k);
        session.pump(200);
    }
    const int status = session.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(session.screenContains("File not found - missing.txt")) << session.output();
    EXPECT_TRUE(session.screenContains("Setup failed: 1 of 3 commands did not complete."));
    EXPECT_FALSE(session.screenContains("Setup completed."));
    EXPECT_EQ(readFile(dir.path() / "target" / "QUELLOR" / "dorvel"), readFile(dist / "dorvel"));
}

// mtools asks on the terminal what to do with a name it will not take (a
// reserved device name, a character FAT does not allow); its output is
// collected, so nobody would see the question. Such a name must fail as a
// command, told on the screen, and the installation go on.
TEST_F(InstallEndToEnd, ANameTheFloppyRefusesFailsAsACommandInsteadOfAnUnseenQuestion) {
    dir.write("dist/INSTALL.DAT", "MD \"%sCON\"\r\nMD \"%sNO*NAME\"\r\nCOPY sanit.txt \"%s\"\r\n");
    ASSERT_TRUE(startInstaller(session)) << session.output();
    for (const std::string& k : {kEnter, kEnter}) {
        session.send(k);
        session.pump(200);
    }
    const int status = session.waitExit(30000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(session.screenContains("Setup failed: 2 of 4 commands did not complete.")) << session.output();
    EXPECT_TRUE(session.screenContains("Unable to create directory"));
    EXPECT_EQ(mdir("::/"), "::/sanit.txt\n");
}

#endif  // INSTALL_PROGRAM
