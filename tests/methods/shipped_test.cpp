// The method files shipped beside the program: each loads, keeps its
// promises, and holds the passes of the method it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "disk/int13ext_media.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "pc/dos/dos.h"

namespace {

// The passes of the loaded method: "00 FF R" (a pattern in hex, R random,
// the name of a firmware command).
std::string passList() {
    std::string s;
    for (int i = 0; i < HD_WipePassCount; ++i) {
        const TWipeMethodPass* p = HD_WipePasses[i];
        if (!s.empty()) s += ' ';
        if (p->what_method == 'R') {
            EXPECT_NE(p->rand_min, p->rand_max) << "equal bounds write no random data";
            s += 'R';
        }
        if (p->what_method == 'H') {
            EXPECT_GT(p->hexa_char_len, 0);
            char hex[3];
            for (int k = 0; k < p->hexa_char_len; ++k) {
                std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(p->hexa_char[k]));
                s += hex;
            }
        }
        if (p->what_method == 'T') s += "T";
        if (p->what_method == 'F') s += HD_firmware_name(p->firmware);
    }
    return s;
}

std::string repeatWords(const std::string& w, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + w;
    return s;
}

const std::map<std::string, std::string> kShipped = {
    {"ZERO.MET", "00"},
    {"ONES.MET", "FF"},
    {"RANDOM.MET", "R"},
    {"DOD3.MET", "00 FF R"},
    {"DOD7ECE.MET", "00 FF R 55 00 FF R"},
    {"AR38019.MET", "R 00 FF"},
    {"HMGIS5E.MET", "00 FF R"},
    {"VSITR.MET", "00 FF 00 FF 00 FF AA"},
    {"GOST.MET", "00 R"},
    {"RCMPOPS2.MET", "00 FF 00 FF 00 FF R"},
    {"SCHNEIER.MET", "FF 00 R R R R R"},
    {"NVMEFMT.MET", "NVME-FORMAT-USER-DATA"},
    {"NVMESAN.MET", "NVME-SANITIZE-BLOCK"},
    {"ATASAN.MET", "ATA-SANITIZE-BLOCK"},
    {"ATASEC.MET", "ATA-SECURITY-ERASE"},
    {"DISCARD.MET", "DISCARD"},
    {"GUTMANN.MET", repeatWords("R", 4) + " 55 AA 924924 492492 249249 00 11 22 33 44 55 66 77 88 99 AA BB "
                    "CC DD EE FF 924924 492492 249249 6DB6DB B6DB6D DB6DB6 " + repeatWords("R", 4)},
};

}  // namespace

TEST(ShippedMethods, EveryFileLoadsWithThePassesItsDescriptionPromises) {
    // ctest runs the tests in the build directory, where the programs lie.
    pc::setProgramPath((std::filesystem::current_path() / "dorvel").string());
    const int count = WIPEM_loadmethods();
    EXPECT_EQ(count, int(kShipped.size()));
    for (int i = 1; i <= count; ++i) {
        const std::string path = WIPEM_getmethodfile(int16_t(i));
        const std::string file = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(file);
        EXPECT_STRNE(getIniLikeValue(path.c_str(), "NAME=", ""), "");
        for (int d = 1; d <= 6; ++d) {
            char key[20];
            std::snprintf(key, sizeof key, "DESCRIPTION%d=", d);
            const std::string text = getIniLikeValue(path.c_str(), key, "\x01missing");
            EXPECT_NE(text, "\x01missing") << key;
            EXPECT_LE(text.size(), 72u) << key;  // the description box is 73 columns wide
        }
        // The first description line starts with the number of passes.
        const int promised = std::atoi(getIniLikeValue(path.c_str(), "DESCRIPTION1=", ""));
        const int loaded = load_wipe_file(path.c_str());
        EXPECT_GT(loaded, 0);
        EXPECT_EQ(loaded, promised);
        const auto it = kShipped.find(file);
        ASSERT_NE(it, kShipped.end()) << "a method without its pass list here";
        EXPECT_EQ(passList(), it->second);
        release_wipe_file();
    }
    WIPEM_freemethods();
    pc::setProgramPath("");
}

// A firmware method's name says the level its commands reach, and its
// description the same: a name that claims more than the command gives is a
// false record in every report that names it.
TEST(ShippedMethods, EachFirmwareMethodNamesTheLevelItsCommandReaches) {
    pc::setProgramPath((std::filesystem::current_path() / "dorvel").string());
    const int count = WIPEM_loadmethods();
    int firmware = 0;
    for (int i = 1; i <= count; ++i) {
        const std::string path = WIPEM_getmethodfile(int16_t(i));
        SCOPED_TRACE(path.substr(path.rfind('/') + 1));
        ASSERT_GT(load_wipe_file(path.c_str()), 0);
        HD_level level = HD_level::none;
        bool any = false;
        for (int p = 0; p < HD_WipePassCount; ++p)
            if (HD_WipePasses[p]->what_method == 'F') {
                any = true;
                level = std::max(level, HD_firmware_level(HD_WipePasses[p]->firmware));
            }
        std::string description;
        for (int d = 1; d <= 6; ++d) {
            char key[20];
            std::snprintf(key, sizeof key, "DESCRIPTION%d=", d);
            description += std::string(getIniLikeValue(path.c_str(), key, "")) + " ";
        }
        release_wipe_file();
        if (!any) continue;
        ++firmware;
        const std::string name = getIniLikeValue(path.c_str(), "NAME=", "");
        const char* const suffix = level == HD_level::purge   ? " (Purge)"
                                   : level == HD_level::clear ? " (Clear)"
                                                              : " (not a sanitization)";
        EXPECT_TRUE(name.size() > std::strlen(suffix) && name.ends_with(suffix)) << name;
        const char* const says = level == HD_level::purge   ? "purge"
                                 : level == HD_level::clear ? "clears"
                                                            : "is not a sanitization";
        EXPECT_NE(description.find(says), std::string::npos) << description;
    }
    EXPECT_GT(firmware, 0);
    WIPEM_freemethods();
    pc::setProgramPath("");
}
