// DOS names of the host's files: directory search rules, short aliases,
// resolution of paths written with DOS names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/files/dos_names.h"
#include "pc/files/text_stream.h"
#include "support/tempdir.h"

namespace {

std::vector<std::string> found(const std::string& pattern, int attrib, std::vector<std::string>* real = nullptr) {
    std::vector<std::string> names;
    pc::ffblk f;
    for (int r = pc::findfirst(pattern.c_str(), &f, attrib); r == 0; r = pc::findnext(&f)) {
        names.push_back(f.ff_name);
        if (real) real->push_back(f.ff_realpath);
    }
    return names;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(DosSearch, AttributeZeroFindsOrdinaryFilesOnly) {
    TempDir t;
    t.write("A.MET", "x");
    t.write(".HIDDEN.MET", "x");
    t.write("DIR.MET/inner", "x");
    t.write("RO.MET", "x");
    chmod((t.path() / "RO.MET").c_str(), 0444);
    ASSERT_EQ(mkfifo((t.path() / "PIPE.MET").c_str(), 0600), 0);
    ASSERT_EQ(symlink("A.MET", (t.path() / "LINK.MET").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (t.path() / "DANGLING.MET").c_str()), 0);

    const std::string pattern = (t.path() / "*.MET").string();
    EXPECT_EQ(found(pattern, 0), (Names{"A.MET", "LINK.MET", "RO.MET"}));
    EXPECT_EQ(found(pattern, pc::FA_DIREC), (Names{"A.MET", "DIR.MET", "LINK.MET", "RO.MET"}));
    EXPECT_EQ(found(pattern, pc::FA_HIDDEN).size(), 4u);  // the hidden file, under its alias
}

TEST(DosSearch, NamesAreUpperCaseAndTheExtensionMatchesInAnyCase) {
    TempDir t;
    t.write("zero.met", "x");
    t.write("Mixed.Met", "x");
    t.write("other.txt", "x");
    t.write("nodot", "x");
    t.write("notes.metadata", "x");  // NOTES~1.MET, but its extension is not MET
    std::vector<std::string> real;
    EXPECT_EQ(found((t.path() / "*.MET").string(), 0, &real), (Names{"MIXED.MET", "ZERO.MET"}));
    EXPECT_EQ(real, (Names{(t.path() / "Mixed.Met").string(), (t.path() / "zero.met").string()}));
    EXPECT_EQ(found((t.path() / "*.met").string(), 0).size(), 2u);
    EXPECT_EQ(found((t.path() / "ZERO.MET").string(), 0), (Names{"ZERO.MET"}));
    EXPECT_EQ(found((t.path() / "Z?RO.*").string(), 0), (Names{"ZERO.MET"}));
    EXPECT_EQ(found((t.path() / "*").string(), 0), (Names{"NODOT"}));  // DOS: no extension
    EXPECT_EQ(found((t.path() / "*.*").string(), 0).size(), 5u);
    EXPECT_EQ(found((t.path() / "NOTES~1.*").string(), 0), (Names{"NOTES~1.MET"}));
    EXPECT_TRUE(found((t.path() / "NONE.MET").string(), 0).empty());
    EXPECT_TRUE(found((t.path() / "missing/*.MET").string(), 0).empty());
}

TEST(DosSearch, NamesBeyondEightDotThreeGetShortAliases) {
    TempDir t;
    t.write("longername.met", "x");
    t.write("longerother.met", "x");
    t.write("two.dots.met", "x");
    t.write("ZERO.MET", "x");
    t.write("zero.met", "y");  // a second file that DOS would call ZERO.MET
    t.write("a b.met", "x");
    std::vector<std::string> real;
    const auto names = found((t.path() / "*.MET").string(), 0, &real);
    // In the directory's order, by real name.
    EXPECT_EQ(names, (Names{"ZERO.MET", "AB~1.MET", "LONGER~1.MET", "LONGER~2.MET", "TWODOT~1.MET",
                            "ZERO~1.MET"}));
    for (size_t i = 0; i < names.size(); ++i) {
        // Every DOS name leads back to its own file.
        EXPECT_EQ(pc::dosResolve((t.path() / names[i]).string()), real[i]) << names[i];
        FILE* f = pc::dosOpen((t.path() / names[i]).c_str(), "r");
        ASSERT_NE(f, nullptr) << names[i];
        std::fclose(f);
    }
    EXPECT_EQ(real[5], (t.path() / "zero.met").string());
}

// Many names of one stem: numbers in order, a name spelled like an alias
// keeps it and its number is skipped, and from ~10 on the stem is a
// character shorter (a fresh series, whose own taken aliases are skipped).
TEST(DosSearch, AliasesOfManySimilarNamesAreNumberedInOrder) {
    TempDir t;
    t.write("LONGNA~3.MET", "x");   // a DOS name already
    t.write("LONGN~11.MET", "x");
    for (int i = 0; i < 12; ++i) t.write("longname-" + std::string(1, char('a' + i)) + ".met", "x");
    std::vector<std::string> real;
    const auto names = found((t.path() / "*.MET").string(), 0, &real);
    EXPECT_EQ(names, (Names{"LONGNA~3.MET", "LONGN~11.MET", "LONGNA~1.MET", "LONGNA~2.MET",
                            "LONGNA~4.MET", "LONGNA~5.MET", "LONGNA~6.MET", "LONGNA~7.MET",
                            "LONGNA~8.MET", "LONGNA~9.MET", "LONGN~10.MET", "LONGN~12.MET",
                            "LONGN~13.MET", "LONGN~14.MET"}));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(pc::dosResolve((t.path() / names[i]).string()), real[i]) << names[i];
}

TEST(DosResolve, FindsEntriesByDosNameOrAnyCaseAndKeepsWhatIsMissing) {
    TempDir t;
    t.write("methods/zero.met", "x");
    const std::string base = t.path().string();
    EXPECT_EQ(pc::dosResolve(base + "/METHODS/ZERO.MET"), base + "/methods/zero.met");
    EXPECT_EQ(pc::dosResolve(base + "/Methods/Zero.Met"), base + "/methods/zero.met");
    EXPECT_EQ(pc::dosResolve(base + "/METHODS/NEW.LOG"), base + "/methods/NEW.LOG");
    EXPECT_EQ(pc::dosResolve(base + "/NONE/ZERO.MET"), base + "/NONE/ZERO.MET");
    EXPECT_EQ(pc::dosResolve("relative/x"), "relative/x");
}
