// Method files: which lines are passes and what each pass holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "methods/wmethods.h"
#include "support/tempdir.h"

namespace {

// What a pass holds, written compactly: "H:55AAFF", "R:00FF", "T:text",
// "F:0" (the firmware command's number).
std::string describe(const TWipeMethodPass* p) {
    // Indexed by nibble, so a byte 0xA5 gives "A" then "5". The digits are upper case whatever the
    // file held: "RAND=,00,ff" is expected as "R:00FF".
    static const char* hex = "0123456789ABCDEF";
    std::string s(1, p->what_method);
    s += ':';
    switch (p->what_method) {
    case 'H':
        // The loader keeps a zero byte behind the pattern. The loop below still goes by
        // hexa_char_len, because a pattern may hold 00 itself, as in "H:000100".
        EXPECT_EQ(p->hexa_char[p->hexa_char_len], 0);
        EXPECT_EQ(p->text, nullptr);
        for (int i = 0; i < p->hexa_char_len; ++i) {
            // Plain char may be signed, and 0xFF would then shift to a negative index into hex.
            const auto b = static_cast<unsigned char>(p->hexa_char[i]);
            s += hex[b >> 4];
            s += hex[b & 15];
        }
        break;
    case 'R':
        EXPECT_EQ(p->hexa_char, nullptr);
        EXPECT_EQ(p->text, nullptr);
        // Low bound first, two digits each: bounds 0x10 and 0x20 read "R:1020".
        s += hex[p->rand_min >> 4];
        s += hex[p->rand_min & 15];
        s += hex[p->rand_max >> 4];
        s += hex[p->rand_max & 15];
        break;
    case 'T':
        EXPECT_EQ(p->hexa_char, nullptr);
        // text_len has to agree with the terminator, so neither a cut text nor a miscounted one
        // gets through.
        EXPECT_EQ(int(std::string(p->text).size()), p->text_len);
        s += p->text;
        break;
    case 'F':
        // A firmware pass owns no pattern and no text; the command's number is all it carries.
        EXPECT_EQ(p->hexa_char, nullptr);
        EXPECT_EQ(p->text, nullptr);
        s += std::to_string(p->firmware);
        break;
    }
    return s;
}

// One file's content, the value load_wipe_file must return for it, and its passes as describe()
// writes them. An empty list beside a positive result means that only the count is checked.
struct FileCase {
    const char* name;
    std::string file;
    int result;
    std::vector<std::string> passes;
};

// Seven lines that a method file carries for display. They must add nothing to the count: with one
// HEXA= line the result is 1, alone it is 0.
const std::string kDescription =
    "NAME=Test\r\nDESCRIPTION1=one\r\nDESCRIPTION2=two\r\nDESCRIPTION3=\r\n"
    "DESCRIPTION4=\r\nDESCRIPTION5=\r\nDESCRIPTION6=\r\n";

// Nothing is put between the copies, so the argument brings its own separator or line end.
std::string repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

// "HEXA=" takes 5 characters and 83 groups of 3 take 249, together the 254 that count, so none of
// the CD groups may show up. The row with a zero byte gives its length, 23, because a string built
// from a bare literal would end at that byte. The F: values tie each command name to its number:
// 0, 6 and 13.
const FileCase kFileCases[] = {
    {"one zero pass", kDescription + "HEXA= 00\r\n", 1, {"H:00"}},
    {"three bytes", "HEXA= 55 AA FF\r\n", 1, {"H:55AAFF"}},
    {"blanks after the last group", "HEXA= 55 AA \t\r\n", 1, {"H:55AA"}},
    {"separators never looked at", "HEXA=x92-49/24\r\n", 1, {"H:924924"}},
    {"zero bytes inside a pattern", "HEXA= 00 01 00\r\n", 1, {"H:000100"}},
    {"random", "RAND= 00 FF\r\n", 1, {"R:00FF"}},
    {"random, any separators and case", "RAND=,00,ff\r\n", 1, {"R:00FF"}},
    {"random, rest of the line ignored", "RAND= 10 20 remark\r\n", 1, {"R:1020"}},
    {"equal random values lay that byte", "RAND= 7F 7F\r\n", 1, {"H:7F"}},
    {"text", "TEXT=ERASED\r\n", 1, {"T:ERASED"}},
    {"text keeps its blanks", "TEXT= ERASED \r\n", 1, {"T: ERASED "}},
    {"a text of one blank", "TEXT= \r\n", 1, {"T: "}},
    {"a remark that starts like no key", "; HEXA= 00 was the old pass\r\nhex: 00\r\nHEXA= 11\r\n", 1, {"H:11"}},
    {"other lines ignored, order kept",
     "HEXA= 00\r\n; remark\r\nNAME=x\r\nRAND= 00 FF\r\n\r\nDESCRIPTION1=y\r\nTEXT=z\r\n", 3,
     {"H:00", "R:00FF", "T:z"}},
    {"LF line ends", "HEXA= 01\nTEXT=lf\n", 2, {"H:01", "T:lf"}},
    {"last line without a line end", "HEXA= 01\r\nHEXA= 02", 2, {"H:01", "H:02"}},
    {"lone CR ends the last line", "TEXT=cr\r", 1, {"T:cr"}},
    {"empty file", "", 0, {}},
    {"descriptions only", kDescription, 0, {}},
    // Longest pattern and text: the first 254 characters of a line count;
    // the rest of a longer line is dropped, never read as a line of its own.
    {"longest pattern", "HEXA=" + repeat(" AB", 83) + repeat(" CD", 20) + "\r\n", 1,
     {"H:" + repeat("AB", 83)}},
    {"longest text", "TEXT=" + std::string(249, 't') + "TEXT=tail\r\n", 1, {"T:" + std::string(249, 't')}},
    {"rest of a long line is no pass", std::string(254, ';') + "HEXA= 00\r\nHEXA= 11\r\n", 1, {"H:11"}},
    {"a zero byte inside a remark", std::string(";a\0HEXA= 00\r\nHEXA= 11\r\n", 23), 1, {"H:11"}},
    {"1000 passes", repeat("HEXA= 00\r\n", 1000), 1000, {}},
    {"a firmware command", kDescription + "FIRMWARE=NVME-FORMAT-USER-DATA\r\n", 1, {"F:0"}},
    {"a firmware command with blanks after it", "FIRMWARE=DISCARD \t\r\n", 1, {"F:13"}},
    {"an overwrite, then a crypto erase", "HEXA= 00\r\nFIRMWARE=ATA-SANITIZE-CRYPTO\r\n", 2, {"H:00", "F:6"}},
};

// Lines that would not write what they say make the file unusable, and the
// reason names the file and the line.
struct RefusedCase {
    std::string file;
    // Compared whole, so a change of wording in the loader has to be made here too. It starts with
    // M.MET because that is the name the test writes the file under.
    const char* error;
};

const RefusedCase kRefusedCases[] = {
    {"HEXA= 00\r\nHEXA= 0G\r\n", "M.MET, line 2: HEXA= holds a digit that is not hex"},
    {"HEXA=\r\n", "M.MET, line 1: HEXA= needs hex digit pairs after separators"},
    {"HEXA=   \r\n", "M.MET, line 1: HEXA= needs hex digit pairs after separators"},
    {"NAME=x\r\nHEXA= 5\r\n", "M.MET, line 2: HEXA= needs hex digit pairs after separators"},
    {"HEXA= 55 AA F\r\n", "M.MET, line 1: HEXA= needs hex digit pairs after separators"},
    {"TEXT=a\r\n\r\nTEXT=\r\n", "M.MET, line 3: TEXT= has no text"},
    {"RAND= 00 FX\r\n", "M.MET, line 1: RAND= needs two values of two hex digits"},
    {"RAND= 00 F\r\n", "M.MET, line 1: RAND= needs two values of two hex digits"},
    {"RAND=\r\n", "M.MET, line 1: RAND= needs two values of two hex digits"},
    {repeat("HEXA= 00\r\n", 1001), "M.MET, line 1001: more than 1000 passes"},
    {"HEXA= 00\r\nFIRMWARE=NVME-FORMAT\r\n", "M.MET, line 2: FIRMWARE= names no firmware command: \"NVME-FORMAT\""},
    {"FIRMWARE=discard\r\n", "M.MET, line 1: FIRMWARE= names no firmware command: \"discard\""},
    {"FIRMWARE=\r\n", "M.MET, line 1: FIRMWARE= names no firmware command: \"\""},
    {"FIRMWARE= DISCARD\r\n", "M.MET, line 1: FIRMWARE= names no firmware command: \" DISCARD\""},
    // A pass key the loader would pass over leaves that pass out of the method.
    {"firmware=DISCARD\r\n", "M.MET, line 1: keys are upper case: FIRMWARE=, not firmware="},
    {"NAME=x\r\nHEXA= 00\r\nRand= 00 FF\r\n", "M.MET, line 3: keys are upper case: RAND=, not Rand="},
    {"hexa= 00\r\n", "M.MET, line 1: keys are upper case: HEXA=, not hexa="},
    {"HEXA= 00\r\n\t TEXT=x\r\n", "M.MET, line 2: keys start the line: blanks before TEXT="},
    // What follows a NUL would be dropped from the pass without a word.
    {std::string("FIRMWARE=DISCARD\0junk\r\n", 23), "M.MET, line 1: a NUL byte inside the line"},
    {std::string("HEXA= 00\r\nTEXT=a\0b\r\n", 20), "M.MET, line 2: a NUL byte inside the line"},
    {std::string("HEXA= 00\0\r\n", 11), "M.MET, line 1: a NUL byte inside the line"},
};

}  // namespace

TEST(MethodFile, LoadsEveryPassLineInOrder) {
    for (const auto& c : kFileCases) {
        TempDir t;
        const auto path = t.write("M.MET", c.file);
        EXPECT_EQ(load_wipe_file(path.c_str()), c.result) << c.name;
        EXPECT_EQ(HD_WipePassCount, c.result > 0 ? c.result : 0) << c.name;
        // The row of 1000 passes lists none and stops at the count.
        if (c.result > 0 && !c.passes.empty()) {
            std::vector<std::string> got;
            for (int i = 0; i < HD_WipePassCount; ++i) got.push_back(describe(HD_WipePasses[i]));
            EXPECT_EQ(got, c.passes) << c.name;
        }
        if (c.result <= 0) {
            // The whole table is checked, not just the first slots. ASSERT ends the test at the
            // first stale pointer instead of reporting up to HD_MAXPASSES of them.
            for (int i = 0; i < HD_MAXPASSES; ++i) ASSERT_EQ(HD_WipePasses[i], nullptr) << c.name;
        }
        // Called even when nothing was loaded, so releasing must work on an empty table as well as
        // clear the count and the slots.
        release_wipe_file();
        EXPECT_EQ(HD_WipePassCount, 0);
        EXPECT_EQ(HD_WipePasses[0], nullptr);
    }
}

TEST(MethodFile, RefusesALineThatWouldNotWriteWhatItSays) {
    for (const auto& c : kRefusedCases) {
        TempDir t;
        const auto path = t.write("M.MET", c.file);
        // Refusal is -1, which keeps it apart from 0, the result for a file that is missing or has
        // no pass line.
        EXPECT_EQ(load_wipe_file(path.c_str()), -1) << c.error;
        EXPECT_EQ(HD_WipePassCount, 0) << c.error;
        for (int i = 0; i < HD_MAXPASSES; ++i) ASSERT_EQ(HD_WipePasses[i], nullptr) << c.error;
        EXPECT_STREQ(WIPEM_getloaderror(), c.error);
    }
    // A file that loads leaves no reason behind.
    TempDir t;
    // The reason of the last refused case is still set at this point, so the empty string below
    // proves that a successful load clears it.
    EXPECT_EQ(load_wipe_file(t.write("M.MET", "HEXA= 00\r\n").c_str()), 1);
    EXPECT_STREQ(WIPEM_getloaderror(), "");
    release_wipe_file();
}

TEST(MethodFile, MissingFileLoadsNothing) {
    TempDir t;
    // A missing file counts as no passes, 0 and not -1, but it still leaves a reason, which gives
    // the file's name without its directory.
    EXPECT_EQ(load_wipe_file((t.path() / "NONE.MET").c_str()), 0);
    EXPECT_EQ(HD_WipePassCount, 0);
    EXPECT_STREQ(WIPEM_getloaderror(), "NONE.MET: the file cannot be read");
    release_wipe_file();  // harmless on an empty table
}

TEST(MethodFile, AFileWithoutPassLinesSaysSo) {
    TempDir t;
    EXPECT_EQ(load_wipe_file(t.write("EMPTY.MET", "NAME=Empty\r\n; nothing yet\r\n").c_str()), 0);
    // The result is 0 as for a missing file, so only this text tells the two apart.
    EXPECT_STREQ(WIPEM_getloaderror(), "EMPTY.MET: no pass line (HEXA=, RAND=, TEXT= or FIRMWARE=)");
}

TEST(MethodFile, MemoryShortAtAnyAllocationLoadsNothing) {
    TempDir t;
    // Five blocks: record and pattern, record, record and text.
    const auto path = t.write("M.MET", "HEXA= 00\r\nRAND= 00 FF\r\nTEXT=x\r\n");
    // With n allocations granted, the one after them fails. At n = 3 the HEXA= pass and the RAND=
    // record already exist when the TEXT= record cannot be had, and both must be undone.
    for (int n = 0; n < 5; ++n) {
        WIPEM_limitAllocations(n);
        EXPECT_EQ(load_wipe_file(path.c_str()), -1) << n;
        EXPECT_EQ(HD_WipePassCount, 0) << n;
        // Three slots are all that this file could have filled.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(HD_WipePasses[i], nullptr) << n;
    }
    // Exactly enough. If the loader comes to need another block per pass, this load fails, and
    // both the count and the loop bound above must follow.
    WIPEM_limitAllocations(5);
    EXPECT_EQ(load_wipe_file(path.c_str()), 3);
    release_wipe_file();
    // Lifts the limit. It outlives this test, and the five blocks are used up, so later loads in
    // the same process would fail.
    WIPEM_limitAllocations(-1);
}

TEST(MethodFile, LoadingAgainReplacesThePasses) {
    TempDir t;
    const auto a = t.write("A.MET", "HEXA= 00\r\nHEXA= 11\r\n");
    const auto b = t.write("B.MET", "TEXT=b\r\n");
    EXPECT_EQ(load_wipe_file(a.c_str()), 2);
    // No release in between: the second load has to drop the first file's two passes itself. B.MET
    // fills only slot 0, so slot 1 must have been emptied.
    EXPECT_EQ(load_wipe_file(b.c_str()), 1);
    EXPECT_EQ(describe(HD_WipePasses[0]), "T:b");
    EXPECT_EQ(HD_WipePasses[1], nullptr);
    release_wipe_file();
}

TEST(NewWipeMethod, KindFromTheFirstCharacterInEitherCase) {
    // The kind is given in lower case but stored in upper case, as describe() prints what_method
    // unchanged and "H:12" is expected.
    TWipeMethodPass* p = NewWipeMethod('h', "hexa= 12");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(describe(p), "H:12");
    // Fields that belong to the other kinds start at zero.
    EXPECT_EQ(p->rand_min, 0);
    EXPECT_EQ(p->text_len, 0);
    // This pass never entered HD_WipePasses, so release_wipe_file() would not reach it. The
    // pattern goes first, while the record still holds its pointer.
    free(p->hexa_char);
    free(p);
    EXPECT_EQ(NewWipeMethod('X', "XEXA= 12"), nullptr);
    EXPECT_EQ(NewWipeMethod('H', "HEX"), nullptr);  // shorter than its key
    // 5 + 250 = 255 characters, one more than a line may count. Called directly, the function
    // refuses such a text instead of cutting it.
    EXPECT_EQ(NewWipeMethod('T', ("TEXT=" + std::string(250, 't')).c_str()), nullptr);
}

// The first digit weighs 16: "a5" is 10 * 16 + 5 = 165. Valid results run from 0 to 255, which
// leaves -1 free to report a bad digit in either place.
TEST(HexToInt, TwoDigitsHighFirst) {
    EXPECT_EQ(hex_to_int("00"), 0);
    EXPECT_EQ(hex_to_int("fF"), 255);
    EXPECT_EQ(hex_to_int("a5"), 0xA5);
    EXPECT_EQ(hex_to_int("90"), 0x90);
    EXPECT_EQ(hex_to_int("0G"), -1);
    EXPECT_EQ(hex_to_int("G0"), -1);
    EXPECT_EQ(hex_to_int(" 1"), -1);
    EXPECT_EQ(hex_to_int("1"), -1);  // the terminator is no digit
}
