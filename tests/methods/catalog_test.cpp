// The method catalog: the .MET files in METHODS beside the program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "pc/dos/dos.h"
#include "support/tempdir.h"

namespace {

// A program directory of its own, with METHODS in it.
class Catalog : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir.path() / "METHODS");
        pc::setProgramPath((dir.path() / "dorvel").string());
    }
    // The method list is global, so it is freed here to keep one test's names out of the next.
    void TearDown() override {
        WIPEM_freemethods();
        pc::setProgramPath("");
    }
    // The default text is a one-pass method, enough for tests that look only at names.
    void method(const std::string& name, const std::string& text = "HEXA= 00\r\n") {
        dir.write("METHODS/" + name, text);
    }
    // The names lie in one block of 13-byte slots, room for an 8.3 name (8 + 1 + 3) and its final
    // zero; the third name starts at byte 26.
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (int i = 0; i < WIPEM_Count; ++i) v.push_back(WIPEM_files + 13 * i);
        return v;
    }
    std::string methodsDir() const { return (dir.path() / "METHODS").string(); }

    TempDir dir;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(Catalog, EmptyOrMissingDirectoryGivesNothing) {
    EXPECT_EQ(WIPEM_loadmethods(), 0);
    EXPECT_EQ(WIPEM_Count, 0);
    EXPECT_EQ(WIPEM_files, nullptr);
    // The directory is still empty here, so remove succeeds, and the second load meets a missing
    // METHODS instead of an empty one.
    std::filesystem::remove(dir.path() / "METHODS");
    EXPECT_EQ(WIPEM_loadmethods(), 0);
    EXPECT_EQ(WIPEM_files, nullptr);
}

TEST_F(Catalog, NoMemoryForTheNamesGivesNothing) {
    method("ZERO.MET");
    WIPEM_limitAllocations(0);
    EXPECT_EQ(WIPEM_loadmethods(), 0);
    // Lifted straight after the load, since the limit is not tied to the fixture and would carry
    // over to later tests.
    WIPEM_limitAllocations(-1);
    EXPECT_EQ(WIPEM_Count, 0);
    EXPECT_EQ(WIPEM_files, nullptr);
}

TEST_F(Catalog, SortsByNameAsDosGivesIt) {
    method("B.MET");
    method("A.MET");
    method("10.MET");
    method("9.MET");
    method("LONGNAME.MET");  // found before a shorter name
    method("Z.MET");
    method("notes.txt");
    EXPECT_EQ(WIPEM_loadmethods(), 6);
    // The order is by character, not by number: 10.MET precedes 9.MET because '1' is below '9'.
    // Digits come before letters, and notes.txt is left out.
    EXPECT_EQ(names(), (Names{"10.MET", "9.MET", "A.MET", "B.MET", "LONGNAME.MET", "Z.MET"}));
    // Every slot is zero-padded to 13 bytes.
    for (int i = 0; i < WIPEM_Count; ++i) {
        const char* slot = WIPEM_files + 13 * i;
        // Starts at the terminator itself: for 9.MET, bytes 5 to 12 must be zero.
        for (size_t k = std::strlen(slot); k < 13; ++k) EXPECT_EQ(slot[k], 0) << slot << " byte " << k;
    }
}

TEST_F(Catalog, ListsOrdinaryFilesOnly) {
    method("ZERO.MET");
    method(".HIDDEN.MET");
    method("notes.metadata");  // its alias NOTES~1.MET ends in .MET, the file does not
    // Writing a file inside it makes X.MET a directory, which must not be listed although its name
    // fits.
    dir.write("METHODS/X.MET/inside", "HEXA= 00\r\n");
    EXPECT_EQ(WIPEM_loadmethods(), 1);
    EXPECT_EQ(names(), (Names{"ZERO.MET"}));
    // Methods are numbered from 1, so number 1 is the name in slot 0.
    EXPECT_EQ(std::string(WIPEM_getmethodfile(1)), methodsDir() + "/ZERO.MET");
}

TEST_F(Catalog, LowerCaseAndLongNamesAreListedAndLoad) {
    method("zero.met", "HEXA= 00\r\n");
    method("ones.Met", "HEXA= FF\r\n");
    method("gutmann-35-passes.met", "RAND= 00 FF\r\nRAND= 00 FF\r\n");
    ASSERT_EQ(WIPEM_loadmethods(), 3);
    // The long name appears as its DOS alias, and the order follows the upper-case names, not the
    // order of creation.
    EXPECT_EQ(names(), (Names{"GUTMAN~1.MET", "ONES.MET", "ZERO.MET"}));
    // Pass counts in listed order: the file behind GUTMAN~1.MET has two RAND lines, the others one
    // HEXA line each.
    const int passes[] = {2, 1, 1};
    for (int i = 1; i <= 3; ++i) {
        // Loading through the listed name shows that an alias or upper-case name still reaches the
        // real file on a case-sensitive file system.
        EXPECT_EQ(load_wipe_file(WIPEM_getmethodfile(int16_t(i))), passes[i - 1]) << i;
        release_wipe_file();
    }
    EXPECT_EQ(std::string(getIniLikeValue(WIPEM_getmethodfile(3), "HEXA=", "?")), " 00");
}

TEST_F(Catalog, TheMethodPathIsTheProgramDirectoryMethodsAndTheName) {
    method("ZERO.MET");
    pc::setProgramPath("/dorvel");  // the root directory: the A:\ of a boot floppy
    ASSERT_EQ(WIPEM_loadmethods(), 0);
    pc::setProgramPath((dir.path() / "dorvel").string());
    ASSERT_EQ(WIPEM_loadmethods(), 1);
    // The list stays loaded while the program path changes, so the path is put together at the
    // call from the current directory. The root must give one leading slash, not two.
    pc::setProgramPath("/dorvel");
    EXPECT_STREQ(WIPEM_getmethodfile(1), "/METHODS/ZERO.MET");
    // Numbers outside 1 to WIPEM_Count give an empty string, not a null pointer.
    EXPECT_STREQ(WIPEM_getmethodfile(0), "");
    EXPECT_STREQ(WIPEM_getmethodfile(2), "");
}

TEST_F(Catalog, LoadingAgainReplacesTheListAndFreeEmptiesIt) {
    method("A.MET");
    EXPECT_EQ(WIPEM_loadmethods(), 1);
    method("B.MET");
    // Two, not three: A.MET from the first load is not kept beside its new entry.
    EXPECT_EQ(WIPEM_loadmethods(), 2);
    WIPEM_freemethods();
    EXPECT_EQ(WIPEM_Count, 0);
    EXPECT_EQ(WIPEM_files, nullptr);
}

TEST(SortFunction, ComparesUnsignedBytes) {
    // 0xC7 is 199 unsigned but -57 as a signed char, which would sort it before 'B' (66) instead
    // of after it.
    char a[13] = "A.MET", b[13] = "B.MET", hi[13] = "\xC7.MET";
    EXPECT_EQ(sort_function(a, b), -1);
    EXPECT_EQ(sort_function(b, a), 1);
    EXPECT_EQ(sort_function(a, a), 0);
    EXPECT_EQ(sort_function(b, hi), -1);
}
