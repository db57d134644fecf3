// Running another program: exit statuses, arguments passed verbatim, the
// break key given back to the child, the display suspended around it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "pc/dos/command.h"
#include "pc/dos/command_dos.h"
#include "pc/console/display.h"
#include "pc/disk/machine.h"
#include "support/file_size_limit.h"
#include "support/loop_device.h"
#include "support/machine_file.h"
#include "support/tempdir.h"

namespace {

// Records suspend and resume, and whether a program ran in between.
class RecordingDisplay : public pc::HeadlessDisplay {
public:
    void suspend() noexcept override { events += 'S'; }
    void resume() noexcept override { events += 'R'; }
    std::string events;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override { pc::setDisplay(&screen); }
    void TearDown() override { pc::setDisplay(nullptr); }
    RecordingDisplay screen;
};

TEST_F(CommandTest, ReturnsTheExitStatusOrTheSignal) {
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"true"}, 0},  // found through PATH
        {{"/bin/sh", "-c", "exit 255"}, 255},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::runCommand(c.args), c.status) << c.args.back();
    EXPECT_EQ(screen.events, "SRSRSRSR");
}

TEST_F(CommandTest, ArgumentsReachTheProgramVerbatim) {
    TempDir dir;
    const std::string from = dir.write("report; $(touch pwned) `x` *.LOG", "line 1\r\nline 2\r\n").string();
    const std::string to = (dir.path() / "copy of 'it' & more").string();
    EXPECT_EQ(pc::runCommand({"cp", from, to}), 0);
    EXPECT_EQ(dir.read("copy of 'it' & more"), "line 1\r\nline 2\r\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST_F(CommandTest, AProgramThatCannotStartIsAFailureAndTheDisplayComesBack) {
    errno = 0;
    EXPECT_EQ(pc::runCommand({"/no/such/program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    {
        // A search path of one empty directory: a directory of PATH that this
        // user may not search would turn ENOENT into EACCES.
        TempDir empty;
        const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", empty.path().c_str(), 1);
        EXPECT_EQ(pc::runCommand({"no-such-program-anywhere-in-path"}), -1);
        EXPECT_EQ(errno, ENOENT);
        setenv("PATH", saved.c_str(), 1);
    }
    EXPECT_EQ(pc::runCommand({"/etc"}), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(screen.events, "SRSRSR");
    EXPECT_EQ(pc::runCommand({}), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(CommandTest, CollectedOutputAndErrorsWithTheAddedEnvironment) {
    std::string out, errors;
    EXPECT_EQ(pc::runProgram({"/bin/sh", "-c", "echo \"out $EXTRA\"; echo err >&2; cat; exit 5"},
                             {"EXTRA=added", "HOME=replaced"}, &out, &errors),
              5);
    EXPECT_EQ(out, "out added\n") << "standard input is empty";
    EXPECT_EQ(errors, "err\n");
    out.clear();
    EXPECT_EQ(pc::runProgram({"/bin/sh", "-c", "echo \"$HOME\"; echo err >&2"}, {"HOME=replaced"}, &out), 0);
    EXPECT_EQ(out, "replaced\nerr\n");
    EXPECT_EQ(screen.events, "") << "the display is left alone";
}

TEST_F(CommandTest, TheChildGetsTheBreakKeyBack) {
    struct sigaction ignore {}, oldInt, oldQuit;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    const int interrupted = pc::runCommand({"/bin/sh", "-c", "kill -INT $$; exit 0"});
    const int quit = pc::runCommand({"/bin/sh", "-c", "kill -QUIT $$; exit 0"});
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    EXPECT_EQ(interrupted, 128 + SIGINT);
    EXPECT_EQ(quit, 128 + SIGQUIT);
}

}  // namespace

// ---- The DOS command interpreter -------------------------------------------

namespace {

namespace fs = std::filesystem;

// Records the display's suspend, resume and plain-terminal keys.
class PlainTerminalDisplay : public pc::HeadlessDisplay {
public:
    void suspend() noexcept override { events += 'S'; }
    void resume() noexcept override { events += 'R'; }
    void waitKeyOnPlainTerminal() override {
        events += 'K';
        HeadlessDisplay::waitKeyOnPlainTerminal();
    }
    std::string events;
};

// Replaces PATH for the scope.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// A name no shell may ever see unquoted. (A double quote cannot be part of
// a word of a command line: it groups.)
const std::string kNastyName = "it's; $(touch pwned) `touch pwned2` & more.txt";

class DosCommandTest : public ::testing::Test {
protected:
    void SetUp() override { pc::setDisplay(&screen); }
    void TearDown() override {
        pc::setDisplay(nullptr);
        pc::installMachine(nullptr);
    }
    // The machine of a machine.ini in the test's directory.
    void useMachine(const std::string& ini) {
        useMachineFile(dir, ini);
    }
    // Runs one command line; its messages land in `out`.
    int run(const std::string& line, bool hold = false) {
        ::testing::internal::CaptureStdout();
        int result = -1;
        try {
            result = pc::dosCommand(line, hold);
        } catch (const std::exception& e) {
            ADD_FAILURE() << line << ": " << e.what();
        }
        out = ::testing::internal::GetCapturedStdout();
        return result;
    }
    // What an mtools program prints about a floppy image.
    static std::string mtools(const std::vector<std::string>& args, int* status = nullptr) {
        std::string output, warnings;
        const int s = pc::runProgram(args, {"MTOOLS_SKIP_CHECK=1"}, &output, &warnings);
        if (status) *status = s;
        return output;
    }
    // Floppy A: a blank 1.44 MB a.img, formatted, in the machine of
    // FLOPPY0=a.img and the lines moreIni.
    void formattedFloppyA(const std::string& moreIni = "") {
        dir.write("a.img", std::string(1474560, '\0'));
        useMachine("FLOPPY0=a.img\n" + moreIni);
        ASSERT_EQ(run("FORMAT A:"), 0) << out;
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    bool shellRan() const {
        for (const char* trace : {"pwned", "pwned2"})
            if (fs::exists(trace) || fs::exists(dir.path() / trace) || fs::exists(dir.path() / "src" / trace))
                return true;
        return false;
    }

    PlainTerminalDisplay screen;
    TempDir dir;
    std::string out;
};

TEST(CommandLineWords, BlanksSeparateAndDoubleQuotesGroup) {
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"copy a.log lpt1", {"copy", "a.log", "lpt1"}},
        {"  COPY\ta.log   b  ", {"COPY", "a.log", "b"}},
        {"copy \"a b.log\" \"C:\\MY DIR\\\"", {"copy", "a b.log", "C:\\MY DIR\\"}},
        {"copy x\"y z\"w", {"copy", "xy zw"}},
        {"copy \"\" b", {"copy", "", "b"}},
        {"copy \"unclosed  quote", {"copy", "unclosed  quote"}},
        {"md a;b $(x) `y`", {"md", "a;b", "$(x)", "`y`"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::splitCommandLine(c.line), c.words) << c.line;
}

TEST_F(DosCommandTest, CopyToThePrinterFileAppendsTheBytes) {
    useMachine("LPT1=printer.out\n");
    const std::string report = "NORVIK QUELLOR REPORT\r\nSector 7 of 2879\r\n\x1A\xFF tail";
    const std::string file = dir.write("src/" + kNastyName, report).string();
    dir.write("printer.out", "earlier job\r\n");
    for (const char* device : {"LPT1", "prn", "Lpt1:"}) {
        EXPECT_EQ(run("copy \"" + file + "\" " + device), 0) << device << ": " << out;
        EXPECT_NE(out.find("1 file(s) copied"), std::string::npos) << out;
    }
    EXPECT_EQ(dir.read("printer.out"), "earlier job\r\n" + report + report + report);
    EXPECT_EQ(screen.events, "SRSRSR");
    EXPECT_FALSE(shellRan());
}

TEST_F(DosCommandTest, WithoutLpt1TheSpoolerGetsTheFileByArgumentVector) {
    useMachine("");
    const std::string file = dir.write("src/" + kNastyName, "the report\r\n").string();
    const std::string bin = path("bin");
    dir.write("bin/lp", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + bin +
                            "/args\nexec /bin/cat -- \"$2\" > " + bin + "/printed\n");
    fs::permissions(path("bin/lp"), fs::perms::owner_all);
    ScopedPath onlyFakeSpooler(bin);
    EXPECT_EQ(run("COPY \"" + file + "\" LPT1", true), 0) << out;
    EXPECT_EQ(dir.read("bin/args"), "[--]\n[" + file + "]\n");
    EXPECT_EQ(dir.read("bin/printed"), "the report\r\n");
    EXPECT_EQ(screen.events, "SR") << "no key waited for after a success";
    EXPECT_FALSE(shellRan());
}

TEST_F(DosCommandTest, APrintingFailureIsReportedAndHeldUntilAKey) {
    const std::string file = dir.write("report.log", "the report\r\n").string();
    dir.write("bin/lp", "#!/bin/sh\necho 'lp: Error - The printer or class does not exist.' >&2\nexit 1\n");
    fs::permissions(path("bin/lp"), fs::perms::owner_all);
    dir.write("empty/.keep", "");
    dir.write("slow/lp", "#!/bin/sh\nexec /bin/sleep 30\n");
    fs::permissions(path("slow/lp"), fs::perms::owner_all);
    pc::setPrinterWait(300);
    const struct {
        const char* ini;
        const char* searchPath;
        const char* message;
    } cases[] = {
        {"", "bin", "The printer or class does not exist."},             // the spooler refuses
        {"", "empty", "the print spooler (lp) cannot be run"},            // no spooler
        {"", "slow", "The printer does not answer: the print spooler (lp) did not take the file."},
        {"LPT1=no/such/dir/printer.out\n", "bin", "printer.out: No such file or directory"},
        {"LPT1=.\n", "bin", "Is a directory"},
        // A printer that nobody reads from is not ready: told at once, not waited for.
        {"LPT1=printer.fifo\n", "bin", "printer.fifo: No such device or address"},
    };
    ASSERT_EQ(mkfifo(path("printer.fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        useMachine(c.ini);
        ScopedPath searchPath(path(c.searchPath));
        screen.events.clear();
        screen.pushKey(0x1C0D);
        EXPECT_NE(run("copy " + file + " lpt1", true), 0) << c.message;
        EXPECT_NE(out.find("error writing device LPT1"), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("0 file(s) copied"), std::string::npos) << out;
        EXPECT_NE(out.find("Press any key to continue . . ."), std::string::npos) << out;
        EXPECT_EQ(screen.events, "SKR") << "the key is read before the UI comes back";
        EXPECT_EQ(screen.keysLeft(), 0u);
    }
    pc::setPrinterWait(0);
}

// A printer that takes nothing, or goes away while it is written to, never
// holds or ends the program: a bounded wait, then "The printer does not
// answer"; a broken pipe is a printer error (SIGPIPE ignored meanwhile).
TEST_F(DosCommandTest, APrinterThatStopsTakingOrGoesAwayIsAPrinterError) {
    useMachine("LPT1=printer.fifo\n");
    ASSERT_EQ(mkfifo(path("printer.fifo").c_str(), 0600), 0);
    const std::string report = dir.write("report.log", std::string(1 << 20, 'R')).string();
    pc::setPrinterWait(200);
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    const struct {
        const char* what;
        bool readsSome;  // the reader takes a little, then goes away; else it takes nothing
        const char* message;
    } cases[] = {
        {"a printer that takes nothing", false, "The printer does not answer"},
        {"a printer that goes away", true, "The file was not printed (Broken pipe)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int reader = open(path("printer.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::thread takeSomeThenGo;
        if (c.readsSome) {
            takeSomeThenGo = std::thread([reader] {
                pollfd p = {reader, POLLIN, 0};
                char buffer[4096];
                if (poll(&p, 1, 5000) == 1) (void)!read(reader, buffer, sizeof buffer);
                close(reader);
            });
        }
        EXPECT_NE(run("COPY " + report + " LPT1"), 0) << out;
        if (takeSomeThenGo.joinable()) takeSomeThenGo.join();
        else close(reader);
        EXPECT_NE(out.find("error writing device LPT1"), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("0 file(s) copied"), std::string::npos) << out;
    }
    struct sigaction after {};
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "SIGPIPE is given back as it was";
    pc::setPrinterWait(0);
}

// A program ended while it prints a report leaves no temporary directory:
// printing a host file makes none.
TEST_F(DosCommandTest, PrintingEndedOnTheWayLeavesNoTemporaryDirectory) {
    useMachine("LPT1=printer.fifo\n");
    ASSERT_EQ(mkfifo(path("printer.fifo").c_str(), 0600), 0);
    fs::create_directory(path("tmp"));
    const std::string report = dir.write("report.log", std::string(1 << 20, 'R')).string();
    const int reader = open(path("printer.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string tmp = path("tmp");
    const pid_t child = fork();
    if (child == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        pc::setPrinterWait(60000);
        pc::dosCommand("COPY " + report + " LPT1");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // The child is held writing to the printer by now.
    for (int i = 0; i < 100; ++i) {
        int queued = 0;
        if (ioctl(reader, FIONREAD, &queued) == 0 && queued > 0) break;
        usleep(10000);
    }
    usleep(100000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(reader);
    EXPECT_TRUE(WIFSIGNALED(status)) << "it was still printing";
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(DosCommandTest, FailuresGiveDosMessagesAndANonZeroResult) {
    dir.write("src/present.txt", "x");
    fs::create_directory(path("target"));
    ASSERT_NO_FATAL_FAILURE(formattedFloppyA("DRIVED=target\n"));
    const std::string present = path("src/present.txt");
    // Directories where the copies of present.txt would go.
    ASSERT_EQ(run("MD A:\\present.txt"), 0) << out;
    ASSERT_EQ(run("MD D:\\present.txt"), 0) << out;
    const struct {
        std::string line;
        const char* message;
    } cases[] = {
        {"COPY " + path("src/missing.txt") + " D:\\", "File not found"},
        {"COPY " + path("src/*.LOG") + " D:\\", "File not found"},
        {"COPY A:\\MISSING.TXT D:\\", "File not found"},
        {"COPY A:\\*.MET D:\\", "File not found"},
        {"COPY LPT1 D:\\", "File not found"},
        {"FROBNICATE " + present, "Bad command or file name"},
        {"dorvel", "Bad command or file name"},
        {"COPY " + present + " E:\\", "Invalid drive specification"},
        {"COPY B:\\X.TXT D:\\", "Invalid drive specification"},
        {"MD B:\\LOGS", "Invalid drive specification"},
        {"FORMAT B:", "Invalid drive specification"},
        {"FORMAT D:", "Invalid drive specification"},
        {"FORMAT C: /S", "Invalid drive specification"},
        {"FORMAT A: /Q", "Invalid switch - /Q"},
        {"FORMAT", "Required parameter missing"},
        {"COPY", "Required parameter missing"},
        {"COPY a b c", "Too many parameters - c"},
        {"COPY " + present + " D:\\NOSUCHDIR\\", "Invalid directory"},
        {"COPY " + path("src") + "\\*.* " + path("src/present.txt"), "File cannot be copied onto itself"},
        {"MD D:\\NO\\SUCH\\PARENT", "Unable to create directory"},
        {"MD A:\\NO\\PARENT", "Unable to create directory"},
        {"COPY " + present + " A:\\", "File creation error - present.txt"},
        {"COPY " + present + " D:\\", "File creation error"},
        {"COPY " + present + " D:\\*.BAK", "Invalid destination - D:\\*.BAK"},  // renaming is not known
        {"COPY " + present + " A:\\?.BAK", "Invalid destination - A:\\?.BAK"},
        // mtools would take what stands before a ':' for a drive and make
        // the name after it: no FAT name holds one.
        {"MD A:\\Q:R", "Invalid path or file name"},
        {"COPY " + present + " A:\\C:D", "Invalid path or file name"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(run(c.line), 0) << c.line;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.line << " -> " << out;
    }
    EXPECT_EQ(screen.keysLeft(), 0u);
    EXPECT_EQ(readFile(present), "x");
    EXPECT_EQ(mtools({"mdir", "-i", path("a.img"), "-b", "::/present.txt/"}), "") << "nothing copied into it";
    EXPECT_EQ(mtools({"mdir", "-i", path("a.img"), "-b", "::/"}), "::/present.txt/\n") << "nothing made";
    EXPECT_FALSE(fs::exists(path("target/*.BAK")));
}

// The installer's copies onto a floppy whose format failed: what is told is
// that the disk cannot be read, not something about the directory's name.
TEST_F(DosCommandTest, CopyOntoAFloppyThatCannotBeReadSaysSo) {
    dir.write("src/ONE.MET", "1");
    dir.write("src/TWO.MET", "2");
    dir.write("a.img", std::string(1474560, '\xF6'));
    useMachine("FLOPPY0=a.img\n");
    for (const std::string& line : {"COPY " + path("src") + "\\*.MET A:\\METHODS",
                                    "COPY " + path("src/ONE.MET") + " A:\\METHODS\\"}) {
        EXPECT_NE(run(line), 0) << line;
        EXPECT_NE(out.find("General failure reading drive A"), std::string::npos) << line << " -> " << out;
        EXPECT_EQ(out.find("one file"), std::string::npos) << out;
        EXPECT_EQ(out.find("Invalid directory"), std::string::npos) << out;
        EXPECT_NE(out.find("0 file(s) copied"), std::string::npos) << out;
    }
    EXPECT_EQ(dir.read("a.img"), std::string(1474560, '\xF6'));
}

TEST_F(DosCommandTest, FormatLaysDownFat12WithTheGeometryOfTheDriveType) {
    dir.write("a.img", std::string(1474560, '\x5A'));
    dir.write("b.img", std::string(737280, '\x5A'));
    useMachine("FLOPPY0=a.img\nFLOPPY1=b.img\n");
    const struct {
        const char* line;
        const char* image;
        const char* sectors;
        const char* media;
        bool system;
    } cases[] = {
        {"FORMAT A:", "a.img", "sectors per track: 18", "media descriptor byte: 0xf0", false},
        {"format b: /s", "b.img", "sectors per track: 9", "media descriptor byte: 0xf9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), 0) << out;
        EXPECT_NE(out.find("Format complete."), std::string::npos) << out;
        EXPECT_EQ(out.find("System files cannot be copied in this PC") != std::string::npos, c.system) << out;
        EXPECT_EQ(out.find("System transferred"), std::string::npos);
        int status = 0;
        const std::string info = mtools({"minfo", "-i", path(c.image), "::"}, &status);
        EXPECT_EQ(status, 0) << info;
        for (const char* line : {c.sectors, c.media, "heads: 2", "sector size: 512 bytes"})
            EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
        EXPECT_EQ(dir.read(c.image).substr(54, 8), "FAT12   ");
        mtools({"mdir", "-i", path(c.image), "::/"}, &status);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(DosCommandTest, FormatWritesThroughTheMachinesDrive) {
    // A floppy device the machine holds exclusively is formatted all the same.
    dir.write("loop.img", std::string(737280, '\x5A'));
    LoopDevice loop(dir.path() / "loop.img");
    if (loop.path().empty()) GTEST_SKIP() << loop.why();
    useMachine("FLOPPY0=" + loop.path() + "\n");
    EXPECT_EQ(run("FORMAT A:"), 0) << out;
    EXPECT_EQ(dir.read("loop.img").substr(54, 8), "FAT12   ");
    EXPECT_EQ(run("MD A:\\LOGS"), 0) << out;
    EXPECT_EQ(mtools({"mdir", "-i", loop.path(), "-b", "::/"}), "::/LOGS/\n");
    dir.write("src/1.LOG", "report");
    fs::create_directory(path("back"));
    EXPECT_EQ(run("COPY " + path("src") + "\\*.LOG A:\\LOGS"), 0) << out;
    EXPECT_EQ(run("COPY A:\\LOGS\\*.* " + path("back")), 0) << out;
    EXPECT_EQ(dir.read("back/1.LOG"), "report");
}

TEST_F(DosCommandTest, AFormatThatCannotBeWrittenIsTerminated) {
    dir.write("a.img", std::string(1474560, '\x5A'));
    useMachine("FLOPPY0=a.img\nFLOPPY0FAULTS=W:40:03\n");
    EXPECT_NE(run("FORMAT A: /S"), 0);
    EXPECT_NE(out.find("Write fault error writing drive at sector 40 (status 03h)"), std::string::npos) << out;
    EXPECT_NE(out.find("Format terminated."), std::string::npos) << out;
    EXPECT_EQ(out.find("Format complete."), std::string::npos) << out;
}

TEST_F(DosCommandTest, MdAndCopyWithAPatternOntoAFloppyAndAHostDrive) {
    dir.write("src/ZERO.MET", "zero\r\n");
    dir.write("src/random.met", "random\r\n");
    dir.write("src/notes.txt", "not a method");
    fs::create_directory(path("target"));
    ASSERT_NO_FATAL_FAILURE(formattedFloppyA("DRIVED=target\n"));
    const std::string pattern = "\"" + path("src") + "\\*.MET\"";
    const struct {
        std::string md, copy;
    } cases[] = {
        {"MD A:\\METHODS", "COPY " + pattern + " A:\\METHODS"},
        {"mkdir D:\\QUELLOR\\METHODS", ""},
        {"MD d:\\quellor\\methods", "copy " + pattern + " D:\\QUELLOR\\METHODS\\"},  // already there
    };
    ASSERT_EQ(run("md d:\\QUELLOR"), 0) << out;
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.md), 0) << c.md << ": " << out;
        if (c.copy.empty()) continue;
        EXPECT_EQ(run(c.copy), 0) << c.copy << ": " << out;
        EXPECT_NE(out.find("2 file(s) copied"), std::string::npos) << out;
    }
    EXPECT_EQ(mtools({"mdir", "-i", path("a.img"), "-b", "::/METHODS/"}),
              "::/METHODS/ZERO.MET\n::/METHODS/random.met\n");
    EXPECT_EQ(dir.read("target/QUELLOR/METHODS/ZERO.MET"), "zero\r\n");
    EXPECT_EQ(dir.read("target/QUELLOR/METHODS/random.met"), "random\r\n");
    EXPECT_FALSE(fs::exists(path("target/QUELLOR/METHODS/notes.txt")));

    // A file already there under another case is the one replaced, as DOS
    // names go: no second ZERO.MET beside it.
    dir.write("target/QUELLOR/METHODS/Zero.Met", "old zero\r\n");
    fs::remove(path("target/QUELLOR/METHODS/ZERO.MET"));
    EXPECT_EQ(run("COPY " + pattern + " D:\\QUELLOR\\METHODS"), 0) << out;
    EXPECT_EQ(dir.read("target/QUELLOR/METHODS/Zero.Met"), "zero\r\n");
    EXPECT_FALSE(fs::exists(path("target/QUELLOR/METHODS/ZERO.MET")));

    // Back from the floppy, every file of a directory.
    fs::create_directory(path("back"));
    EXPECT_EQ(run("COPY A:\\METHODS \"" + path("back") + "\""), 0) << out;
    EXPECT_EQ(dir.read("back/ZERO.MET"), "zero\r\n");
    EXPECT_EQ(dir.read("back/random.met"), "random\r\n");
    // One file to a new name, host to floppy and floppy to floppy.
    EXPECT_EQ(run("copy " + path("src/notes.txt") + " a:\\README"), 0) << out;
    EXPECT_EQ(run("copy a:\\README a:\\METHODS"), 0) << out;
    EXPECT_EQ(run("copy a:\\methods\\readme D:\\notes.txt"), 0) << out;
    EXPECT_EQ(dir.read("target/notes.txt"), "not a method");
}

// A copy that cannot be written whole (the disk full) fails with the real
// reason and leaves no part of the file: a truncated program must not look
// installed.
TEST_F(DosCommandTest, ACopyThatCannotBeWrittenWholeLeavesNoPartOfTheFileAndTheOldOneAsItWas) {
    const std::string product(200000, 'P');
    dir.write("src/dorvel", product);
    fs::permissions(path("src/dorvel"), fs::perms::owner_all);
    fs::create_directory(path("target"));
    ASSERT_NO_FATAL_FAILURE(formattedFloppyA("DRIVED=target\n"));
    ASSERT_EQ(run("COPY " + path("src/dorvel") + " A:\\"), 0) << out;
    const struct {
        std::string line;
        const char* target;
        const char* message;
        const char* left = nullptr;  // the file the copy would have replaced, as it was
    } cases[] = {
        {"COPY " + path("src/dorvel") + " D:\\", "target/dorvel", "File too large"},
        {"COPY " + path("src/dorvel") + " D:\\new.bin", "target/new.bin", "File too large"},
        {"COPY " + path("src/dorvel") + " D:\\old.bin", "target/old.bin", "File too large", "the old file"},
        {"COPY A:\\dorvel D:\\", "target/dorvel", "File creation error"},
    };
    for (const auto& c : cases) {
        dir.write("target/old.bin", "the old file");
        int result = 0;
        {
            FileSizeLimit full(4096);
            result = run(c.line);
        }
        EXPECT_NE(result, 0) << c.line << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.line << ": " << out;
        EXPECT_NE(out.find("0 file(s) copied"), std::string::npos) << c.line << ": " << out;
        if (c.left) {
            EXPECT_EQ(dir.read(c.target), c.left) << c.line;
        } else {
            EXPECT_FALSE(fs::exists(path(c.target))) << c.line << ": a part of the file is left";
        }
        for (const auto& e : fs::directory_iterator(path("target")))
            EXPECT_EQ(e.path().filename().string().rfind(".copy-", 0), std::string::npos) << "no temporary left";
    }
    // A source that cannot be read leaves the file it would replace alone.
    std::string unreadable = dir.write("src/unreadable.bin", "secret").string();
    fs::permissions(unreadable, fs::perms::none);
    if (FILE* f = std::fopen(unreadable.c_str(), "r")) {  // root reads it all the same
        std::fclose(f);
        unreadable = "/proc/sys/vm/compact_memory";      // write-only, to root too
    }
    if (FILE* f = std::fopen(unreadable.c_str(), "r")) {
        std::fclose(f);
    } else {
        EXPECT_NE(run("COPY " + unreadable + " D:\\old.bin"), 0) << out;
        EXPECT_EQ(dir.read("target/old.bin"), "the old file") << out;
    }
    // With room, the copy is whole and keeps the program executable.
    EXPECT_EQ(run("COPY " + path("src/dorvel") + " D:\\"), 0) << out;
    EXPECT_EQ(dir.read("target/dorvel"), product);
    EXPECT_NE(fs::status(path("target/dorvel")).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// A host file whose name holds a ':' has no name on a floppy: mtools would
// take what stands before it for a drive and make the file under the rest
// (x:y.met as y.met), and the copy would be counted as made.
TEST_F(DosCommandTest, AHostNameWithAColonIsNotCopiedOntoAFloppyUnderAnotherName) {
    dir.write("src/ONE.MET", "one");
    dir.write("src/x:y.met", "colon");
    ASSERT_NO_FATAL_FAILURE(formattedFloppyA());
    ASSERT_EQ(run("MD A:\\METHODS"), 0) << out;
    const struct {
        std::string line;
        const char* copied;
    } cases[] = {
        {"COPY \"" + path("src") + "\\*.MET\" A:\\METHODS", "1 file(s) copied"},
        {"COPY \"" + path("src/x:y.met") + "\" A:\\", "0 file(s) copied"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(run(c.line), 0) << c.line << ": " << out;
        EXPECT_NE(out.find("File creation error - x:y.met"), std::string::npos) << c.line << ": " << out;
        EXPECT_NE(out.find(c.copied), std::string::npos) << c.line << ": " << out;
    }
    EXPECT_EQ(mtools({"mdir", "-i", path("a.img"), "-b", "::/"}), "::/METHODS/\n");
    EXPECT_EQ(mtools({"mdir", "-i", path("a.img"), "-b", "::/METHODS/"}), "::/METHODS/ONE.MET\n");
}

TEST_F(DosCommandTest, FileNamesReachNoShell) {
    dir.write("src/" + kNastyName, "nasty\r\n");
    fs::create_directory(path("target"));
    ASSERT_NO_FATAL_FAILURE(formattedFloppyA("DRIVEC=target\n"));
    const std::string pattern = "\"" + path("src") + "/*.TXT\"";
    const std::string dirName = "a;b $(touch pwned) `touch pwned2`";
    EXPECT_EQ(run("MD \"C:\\" + dirName + "\""), 0) << out;
    EXPECT_EQ(run("COPY " + pattern + " \"C:\\" + dirName + "\""), 0) << out;
    EXPECT_EQ(readFile(dir.path() / "target" / dirName / kNastyName), "nasty\r\n");
    EXPECT_EQ(run("MD \"A:\\" + dirName + "\""), 0) << out;
    EXPECT_EQ(run("COPY " + pattern + " \"A:\\" + dirName + "\""), 0) << out;
    EXPECT_EQ(mtools({"mdir", "-i", path("a.img"), "-b", "::/" + dirName + "/"}),
              "::/" + dirName + "/" + kNastyName + "\n");
    EXPECT_EQ(run("COPY \"A:\\" + dirName + "\\*.*\" C:\\"), 0) << out;
    EXPECT_EQ(readFile(dir.path() / "target" / kNastyName), "nasty\r\n");
    EXPECT_FALSE(shellRan());
}

// mtools reads '*', '?' and '[...]' in a floppy path as patterns, and a
// word starting with '-' as an option: a name must reach it as that name.
TEST_F(DosCommandTest, FloppyNamesReachTheToolsAsNamesNotPatternsOrOptions) {
    dir.write("src/x[1].txt", "brackets");
    dir.write("src/x1.txt", "plain");
    ASSERT_NO_FATAL_FAILURE(formattedFloppyA());
    for (const char* md : {"MD A:\\d1", "MD A:\\d[1]", "MD A:\\d[1]\\s[1]", "MD A:\\d[1]"})
        EXPECT_EQ(run(md), 0) << md << ": " << out;
    EXPECT_EQ(run("COPY " + path("src") + "\\*.TXT A:\\d[1]"), 0) << out;
    EXPECT_EQ(mtools({"mdir", "-i", path("a.img"), "-/", "-b", "::/"}),
              "::/d1/\n::/d[1]/\n::/d[1]/s[1]/\n::/d[1]/x1.txt\n::/d[1]/x[1].txt\n");

    fs::create_directory(path("back"));
    const struct {
        std::string line;
        bool ok;
    } cases[] = {
        {"COPY A:\\d[1]\\x[1].txt " + path("back/one.txt"), true},
        {"COPY A:\\d[1]\\x[1].txt A:\\d[1]\\s[1]\\two.txt", true},
        {"COPY A:\\d[1]\\s[1]\\two.txt " + path("back"), true},
        {"COPY A:\\d?\\x1.txt " + path("back"), false},  // no pattern in a directory
        {"COPY A:\\*\\x1.txt " + path("back"), false},
        {"MD A:\\d?\\NEW", false},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line) == 0, c.ok) << c.line << ": " << out;
    EXPECT_EQ(dir.read("back/one.txt"), "brackets");
    EXPECT_EQ(dir.read("back/two.txt"), "brackets");
    EXPECT_FALSE(fs::exists(path("back/x1.txt")));

    // A destination that looks like an option is a file of that name.
    const fs::path home = fs::current_path();
    fs::current_path(dir.path());
    const int result = run("COPY A:\\d[1]\\x1.txt -n");
    fs::current_path(home);
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(dir.read("-n"), "plain");
    EXPECT_FALSE(fs::exists(path("x1.txt")));
}

TEST_F(DosCommandTest, DrivePathsNeverClimbAboveTheDriveRoot) {
    fs::create_directory(path("target"));
    dir.write("src/x.txt", "x");
    useMachine("DRIVED=target\n");
    EXPECT_EQ(run("MD D:\\..\\..\\ESCAPED"), 0) << out;
    EXPECT_TRUE(fs::is_directory(path("target/ESCAPED")));
    EXPECT_EQ(run("COPY " + path("src/x.txt") + " D:\\ESCAPED\\..\\..\\..\\y.txt"), 0) << out;
    EXPECT_EQ(dir.read("target/y.txt"), "x");
    EXPECT_FALSE(fs::exists(path("ESCAPED")));
    EXPECT_FALSE(fs::exists(path("y.txt")));
}

// A path with a drive letter, or starting with '\' (the root of the current
// drive, C:), stays inside that drive's directory: ".." at its root stays
// there, and a link inside the drive that leads out of it is refused.
TEST_F(DosCommandTest, DestinationsWithDotDotOrABackslashStayInTheirDrive) {
    fs::create_directories(path("target/IN"));
    fs::create_directory(path("outside"));
    fs::create_directory_symlink(path("outside"), path("target/OUT"));
    dir.write("src/x.txt", "x");
    useMachine("DRIVEC=target\n");
    const std::string x = path("src/x.txt");
    const struct {
        std::string line;
        const char* made;  // below the test's directory; null: refused
        const char* told;
    } cases[] = {
        {"COPY " + x + " C:..\\..\\escape.txt", "target/escape.txt", "1 file(s) copied"},
        {"COPY " + x + " C:\\IN\\..\\..\\..\\up.txt", "target/up.txt", "1 file(s) copied"},
        {"COPY " + x + " \\tmp-x.txt", "target/tmp-x.txt", "1 file(s) copied"},
        {"COPY " + x + " \\IN\\..\\..\\root.txt", "target/root.txt", "1 file(s) copied"},
        {"MD \\..\\MADE", "target/MADE", ""},
        {"COPY " + x + " C:\\OUT\\linked.txt", nullptr, "Access denied - C:\\OUT\\linked.txt leads outside drive C:"},
        {"COPY " + x + " \\OUT", nullptr, "OUT is a symbolic link, which is not followed"},
        {"MD C:\\OUT\\NEW", nullptr, "Access denied"},
        {"COPY C:\\OUT\\..\\OUT\\secret.txt " + path("src"), nullptr, "Access denied"},
    };
    dir.write("outside/secret.txt", "secret");
    for (const auto& c : cases) {
        const int result = run(c.line);
        EXPECT_EQ(result == 0, c.made != nullptr) << c.line << ": " << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << c.line << ": " << out;
        if (c.made) {
            EXPECT_TRUE(fs::exists(path(c.made))) << c.line << ": " << out;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(path("outside")), fs::directory_iterator()), 1)
        << "nothing made outside the drive";
    EXPECT_FALSE(fs::exists(path("escape.txt")));
    EXPECT_FALSE(fs::exists("/tmp-x.txt"));
    EXPECT_FALSE(fs::exists(path("src/secret.txt")));
}

// What a link put in place after the path was looked at cannot do either:
// the directory is opened beneath the drive's directory.
TEST_F(DosCommandTest, ADirectoryIsOpenedOnlyBeneathItsDrive) {
    fs::create_directories(path("drive/IN/SUB"));
    fs::create_directory(path("outside"));
    fs::create_directory_symlink(path("outside"), path("drive/OUT"));
    fs::create_directory_symlink("IN", path("drive/ALSO_IN"));
    fs::create_directory_symlink(path("drive/IN"), path("drive/ABSOLUTE_IN"));
    const std::string base = path("drive");
    const struct {
        std::string dir;
        int error;  // 0: opened
    } cases[] = {
        {base, 0},
        {path("drive/IN/SUB"), 0},
        {path("drive/ALSO_IN/SUB"), 0},       // a link that stays inside
        {path("drive/ABSOLUTE_IN/SUB"), EXDEV},  // an absolute link is not taken
        {path("drive/OUT"), ENOTDIR},         // the last component is never followed
        {path("drive/OUT/."), EXDEV},
        {path("drive/IN/../OUT/."), EXDEV},
        {path("outside"), EXDEV},
    };
    for (const auto& c : cases) {
        errno = 0;
        const int fd = pc::dos::openDirectoryBeneath(base, c.dir);
        if (c.error == 0) EXPECT_GE(fd, 0) << c.dir << ": " << std::strerror(errno);
        else EXPECT_EQ(errno, c.error) << c.dir << ": " << std::strerror(errno);
        if (fd >= 0) close(fd);
        EXPECT_EQ(fd >= 0, c.error == 0) << c.dir;
    }
}

// COPY never writes through a link at the destination: the file the link
// names keeps its content and its mode. A destination directory that is a
// link is refused, and so (for root) is one that others may write to.
TEST_F(DosCommandTest, CopyNeverFollowsALinkAtTheDestination) {
    fs::create_directories(path("target/Q"));
    dir.write("victim", "the victim");
    fs::permissions(path("victim"), fs::perms::owner_read | fs::perms::owner_write);
    // A link to a directory inside the drive.
    fs::create_directory(path("target/REAL"));
    dir.write("target/REAL/dorvel", "the other victim");
    dir.write("src/dorvel", "the program");
    fs::permissions(path("src/dorvel"), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_symlink(path("victim"), path("target/Q/dorvel"));
    fs::create_directory_symlink(path("target/REAL"), path("target/LINKED"));
    fs::create_directory(path("target/OPEN"));
    fs::permissions(path("target/OPEN"), fs::perms::all);
    useMachine("DRIVEC=target\n");
    const std::string program = path("src/dorvel");
    const struct {
        std::string line;
        const char* told;
    } cases[] = {
        {"COPY " + program + " C:\\Q", "dorvel: it is a symbolic link, which is not followed"},
        {"COPY " + program + " C:\\Q\\dorvel", "it is a symbolic link, which is not followed"},
        {"COPY " + program + " C:\\LINKED", "LINKED is a symbolic link, which is not followed"},
        {"COPY " + program + " C:\\LINKED\\", "LINKED is a symbolic link, which is not followed"},
        {"COPY " + program + " C:\\LINKED\\dorvel", "LINKED is a symbolic link, which is not followed"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(run(c.line), 0) << c.line << ": " << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << c.line << ": " << out;
        EXPECT_NE(out.find("0 file(s) copied"), std::string::npos) << out;
    }
    EXPECT_EQ(dir.read("victim"), "the victim");
    EXPECT_EQ(fs::status(path("victim")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(dir.read("target/REAL/dorvel"), "the other victim");
    EXPECT_TRUE(fs::is_symlink(path("target/Q/dorvel")));

    // Others may write into OPEN: as root, nothing is written there.
    const int open = run("COPY " + program + " C:\\OPEN");
    if (geteuid() == 0) {
        EXPECT_NE(open, 0) << out;
        EXPECT_NE(out.find("OPEN is writable by others than its owner"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(path("target/OPEN/dorvel")));
    }
    // The test's directory lies under /tmp, sticky and open to all: above
    // the destination, that does not count.
    EXPECT_EQ(run("COPY " + program + " C:\\"), 0) << out;
    EXPECT_EQ(dir.read("target/dorvel"), "the program");
    EXPECT_EQ(fs::status(path("target/dorvel")).permissions(), fs::status(program).permissions());
}

// MD says why a directory cannot be made, and makes none named after a
// pattern.
TEST_F(DosCommandTest, MdTellsItsReasonAndRefusesWildcards) {
    fs::create_directory(path("target"));
    useMachine("DRIVEC=target\n");
    const struct {
        const char* line;
        const char* told;
    } cases[] = {
        {"MD C:\\Q*", "Unable to create directory - C:\\Q*: a directory name cannot hold * or ?"},
        {"MD C:\\Q?", "a directory name cannot hold * or ?"},
        {"MD C:\\NO\\PARENT", "Unable to create directory - C:\\NO\\PARENT: No such file or directory"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(run(c.line), 0) << c.line;
        EXPECT_NE(out.find(c.told), std::string::npos) << c.line << ": " << out;
    }
    EXPECT_TRUE(fs::is_empty(path("target")));

    // What MD makes, others may not write to, even under a umask that would
    // let them: as root, COPY can then copy into it.
    const mode_t savedMask = umask(002);
    EXPECT_EQ(run("MD C:\\MADE"), 0) << out;
    EXPECT_EQ(run("MD C:\\MADE\\SUB"), 0) << out;
    umask(savedMask);
    for (const char* made : {"target/MADE", "target/MADE/SUB"}) {
        const fs::perms p = fs::status(path(made)).permissions();
        EXPECT_EQ(p & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << made;
    }
    dir.write("src/x.txt", "x");
    EXPECT_EQ(run("COPY " + path("src/x.txt") + " C:\\MADE\\SUB"), 0) << out;
    fs::remove_all(path("target/MADE"));

    // A plain user in a directory that is not theirs.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(path("target"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() != 0) fs::permissions(path("target"), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            const int result = run("MD C:\\QUELLOR");
            std::fputs(out.c_str(), stderr);
            std::_Exit(result == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "Unable to create directory - C:.QUELLOR: Permission denied");
    EXPECT_FALSE(fs::exists(path("target/QUELLOR")));
}

TEST_F(DosCommandTest, TheUiIsSuspendedOnceForTheWholeCommand) {
    dir.write("src/ONE.MET", "1");
    dir.write("src/TWO.MET", "2");
    ASSERT_NO_FATAL_FAILURE(formattedFloppyA());
    screen.events.clear();
    EXPECT_EQ(run("COPY " + path("src") + "/*.MET A:\\", true), 0) << out;
    EXPECT_EQ(screen.events, "SR");
    EXPECT_EQ(run(""), 0);
    EXPECT_EQ(screen.events, "SR") << "an empty line does nothing";
}

}  // namespace
