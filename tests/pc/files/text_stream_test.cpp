// Text streams over the host's files: CR LF line ends, writing through,
// what cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pc/files/text_stream.h"
#include "support/tempdir.h"

namespace {

std::string readAll(FILE* f) {
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
    return s;
}

}  // namespace

TEST(DosText, WritesEveryLineEndAsCrLf) {
    TempDir t;
    const std::string path = (t.path() / "out.txt").string();
    FILE* f = pc::dosOpen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "one\ntwo\n\nthree");
    std::string big(5000, 'x');
    big[2047] = '\n';  // a line end across the stream's buffer
    std::fputs(big.c_str(), f);
    EXPECT_EQ(std::fclose(f), 0);
    std::string expect;
    for (char c : "one\ntwo\n\nthree" + big) expect += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(t.read("out.txt") == expect);

    f = pc::dosOpen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("\n", f);
    std::fclose(f);
    EXPECT_TRUE(t.read("out.txt") == expect + "\r\n");
}

TEST(DosText, AFlushWritesThroughToTheFile) {
    TempDir t;
    const std::string path = (t.path() / "out.txt").string();
    FILE* f = pc::dosOpen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The file as another descriptor sees it, while the stream is open.
    auto onDisk = [&] { return t.read("out.txt"); };
    std::fputs("one\n", f);
    ASSERT_EQ(std::fflush(f), 0);
    EXPECT_EQ(onDisk(), "one\r\n");
    std::fputs("two\nthr", f);
    ASSERT_EQ(pc::dosSync(f), 0);
    EXPECT_EQ(onDisk(), "one\r\ntwo\r\nthr");

    // The descriptor under it is the file's, as for a binary stream.
    struct stat byStream {}, byPath {};
    ASSERT_EQ(fstat(pc::dosFileno(f), &byStream), 0);
    ASSERT_EQ(stat(path.c_str(), &byPath), 0);
    EXPECT_EQ(byStream.st_ino, byPath.st_ino);
    EXPECT_EQ(std::fclose(f), 0);
    FILE* binary = pc::dosOpen(path.c_str(), "rb");
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(pc::dosFileno(binary), fileno(binary));
    std::fclose(binary);
    EXPECT_EQ(pc::dosFileno(nullptr), -1);

    // A flush whose write fails says so.
    FILE* full = pc::dosOpen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("x\n", full);
    EXPECT_NE(std::fflush(full), 0);
    std::fclose(full);
}

TEST(DosText, ReadsCrLfAndLfAsOneLineEnd) {
    TempDir t;
    std::string text = "a\r\nb\nc\rd\r\r\n";
    text += std::string(4093, 'y') + "\r\nz";  // CR and LF on both sides of 4096
    const auto path = t.write("in.txt", text);
    FILE* f = pc::dosOpen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(readAll(f) == "a\nb\nc\rd\r\n" + std::string(4093, 'y') + "\nz");
    std::fclose(f);

    f = pc::dosOpen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(readAll(f) == text);
    std::fclose(f);
}

TEST(DosText, RefusesWhatCannotBeOpened) {
    TempDir t;
    EXPECT_EQ(pc::dosOpen((t.path() / "missing").c_str(), "r"), nullptr);
    EXPECT_EQ(pc::dosOpen((t.path() / "x").c_str(), "r+"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(pc::dosOpen((t.path() / "nodir/x").c_str(), "w"), nullptr);
}

// "x" makes a new file and never opens one in its place: neither a file
// that is there nor what a symbolic link of that name points to.
TEST(DosText, CreatingExclusivelyRefusesATakenName) {
    TempDir t;
    const auto victim = t.write("victim", "kept");
    std::filesystem::create_symlink(victim, t.path() / "link");
    for (const char* name : {"victim", "link"}) {
        errno = 0;
        EXPECT_EQ(pc::dosOpen((t.path() / name).c_str(), "ax"), nullptr) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(t.read("victim"), "kept");
    FILE* f = pc::dosOpen((t.path() / "new").c_str(), "ax");
    ASSERT_NE(f, nullptr);
    std::fputs("line\n", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(t.read("new"), "line\r\n");
}
