// Key files: getIniLikeValue and putIniIntValue; the program's directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "pc/dos/dos.h"
#include "support/tempdir.h"

namespace {

struct KeyCase {
    const char* name;
    std::string file;
    const char* key;
    std::string expect;
};

const std::string kLong(300, 'x');

const KeyCase kKeyCases[] = {
    {"first line wins", "NAME=one\r\nNAME=two\r\n", "NAME=", "one"},
    {"exact case", "name=low\r\nNAME=UP\r\n", "NAME=", "UP"},
    {"lower-case key only", "name=low\r\n", "NAME=", "default"},
    {"key at the first character", " NAME=indented\r\nXNAME=x\r\n", "NAME=", "default"},
    {"no blank before the equals sign", "NAME =x\r\n", "NAME=", "default"},
    {"blanks kept", "VERIFY= 1 \r\n", "VERIFY=", " 1 "},
    {"empty value is not missing", "NAME=\r\nNAME=later\r\n", "NAME=", ""},
    {"LF line ends", "A=1\nNAME=lf\nB=2\n", "NAME=", "lf"},
    {"last line without a line end", "A=1\r\nNAME=last", "NAME=", "last"},
    {"last line ending in a lone CR", "NAME=cr\r", "NAME=", "cr"},
    {"CR inside a line kept", "NAME=a\rb\r\n", "NAME=", "a\rb"},
    {"empty file", "", "NAME=", "default"},
    // A longer line reads as chunks of 254 characters, each a line of its own.
    {"long line cut at 254", "NAME=" + kLong + "\r\n", "NAME=", std::string(249, 'x')},
    {"chunk of a long line is a line", std::string(254, '-') + "NAME=tail\r\n", "NAME=", "tail"},
    {"key behind the chunk boundary", std::string(250, '-') + "NAME=split\r\n", "NAME=", "default"},
};

}  // namespace

TEST(KeyFile, ReadsTheFirstLineStartingWithTheExactKey) {
    for (const auto& c : kKeyCases) {
        TempDir t;
        const auto path = t.write("k.ini", c.file);
        EXPECT_EQ(getIniLikeValue(path.c_str(), c.key, "default"), c.expect) << c.name;
    }
}

TEST(KeyFile, MissingFileGivesACopyOfTheDefault) {
    TempDir t;
    const std::string missing = (t.path() / "none.ini").string();
    const char* def = "fallback";
    char* v = getIniLikeValue(missing.c_str(), "NAME=", def);
    EXPECT_STREQ(v, "fallback");
    EXPECT_NE(v, def);
    // An over-long default is cut to the buffer, never overrun.
    EXPECT_EQ(std::string(getIniLikeValue(missing.c_str(), "NAME=", kLong.c_str())), kLong.substr(0, 254));
}

TEST(KeyFile, ValuesShareOneBufferAndTheKeyFileIsFoundByDosName) {
    TempDir t;
    t.write("sub/keys.ini", "A=1\r\nB=2\r\n");
    const std::string path = (t.path() / "SUB/KEYS.INI").string();
    char* a = getIniLikeValue(path.c_str(), "A=", "");
    char* b = getIniLikeValue(path.c_str(), "B=", "");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b, "2");
}

TEST(KeyFile, PutIniIntValueAppendsOneCrLfLine) {
    TempDir t;
    const auto path = t.write("s.ini", "OLD=7\r\n");
    putIniIntValue(path.c_str(), "VERIFY=", 1);
    putIniIntValue(path.c_str(), "N=", -32768);
    EXPECT_EQ(t.read("s.ini"), "OLD=7\r\nVERIFY=1\r\nN=-32768\r\n");

    putIniIntValue((t.path() / "new.ini").c_str(), "X=", 0);  // created when missing
    EXPECT_EQ(t.read("new.ini"), "X=0\r\n");
    putIniIntValue((t.path() / "nodir/x.ini").c_str(), "X=", 0);  // silent
    EXPECT_EQ(getIniLikeValue(path.c_str(), "VERIFY=", "?"), std::string("1"));
}

TEST(ExtractPath, CutsAtTheLastSlash) {
    EXPECT_STREQ(ExtractFilePath("/opt/dorvel/dorvel"), "/opt/dorvel");
    EXPECT_STREQ(ExtractFilePath("/dorvel"), "");
    EXPECT_STREQ(ExtractFilePath("dorvel"), "dorvel");  // no slash: the name whole
    EXPECT_STREQ(ExtractFilePath("a/b/"), "a/b");

    pc::setProgramPath("/media/boot/dorvel");
    EXPECT_STREQ(ExtractAppPath(), "/media/boot");
    EXPECT_STREQ(extractbufAppend("/LOGS/1.LOG"), "/media/boot/LOGS/1.LOG");
    pc::setProgramPath("");
}

TEST(ExtractPath, APathThatDoesNotFitIsNeverTruncated) {
    const std::string deep = "/" + std::string(EXTRACTBUF_SIZE - 8, 'd') + "/dorvel";
    pc::setProgramPath(deep);
    EXPECT_STREQ(ExtractAppPath(), ("/" + std::string(EXTRACTBUF_SIZE - 8, 'd')).c_str());
    EXPECT_EQ(extractbufAppend("/METHODS/ZERO.MET"), nullptr);
    EXPECT_STREQ(extractbuf, "");
    EXPECT_EQ(extractbufAppend("/x"), nullptr);  // stays failed until the next extract

    pc::setProgramPath("/" + std::string(EXTRACTBUF_SIZE + 10, 'd') + "/dorvel");
    EXPECT_STREQ(ExtractAppPath(), "");
    EXPECT_EQ(extractbufAppend("/METHODS"), nullptr);  // not the root's METHODS
    pc::setProgramPath("");
}

// What is not an ordinary file is never waited on nor read without end: a
// FIFO without a writer, an endless device, a directory, and an ordinary
// file whose key lies beyond what a key file may hold. Each reader gives
// what it gives for a file it cannot read.
TEST(KeyFile, SpecialFilesAreRefusedAndFilesReadOnlyUpToTheLimit) {
    TempDir t;
    const std::string fifo = (t.path() / "fifo.met").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(t.path() / "dir.met");
    // A sparse file: the limit's worth of NUL bytes, then the keys.
    const auto big = t.write("big.met", "");
    std::filesystem::resize_file(big, pc::kKeyFileLimit);
    {
        FILE* f = std::fopen(big.c_str(), "ab");
        ASSERT_TRUE(f);
        std::fputs("\nNAME=beyond\nHEXA= 00\n", f);
        std::fclose(f);
    }
    const std::string inputs[] = {fifo, "/dev/zero", (t.path() / "dir.met").string(), big.string()};
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        EXPECT_STREQ(getIniLikeValue(path.c_str(), "NAME=", "default"), "default");
        EXPECT_LE(load_wipe_file(path.c_str()), 0);
        EXPECT_EQ(HD_WipePassCount, 0);
    }
    // Up to the limit the file is read as ever.
    std::filesystem::resize_file(big, 100);
    {
        FILE* f = std::fopen(big.c_str(), "ab");
        std::fputs("\nNAME=within\nHEXA= 00\n", f);
        std::fclose(f);
    }
    EXPECT_STREQ(getIniLikeValue(big.c_str(), "NAME=", "default"), "within");
    EXPECT_EQ(load_wipe_file(big.c_str()), 1);
    release_wipe_file();
}
