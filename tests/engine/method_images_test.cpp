// Every shipped method over an image drive: afterwards the image file holds,
// on every sector, what the method's last pass wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/wiper.h"
#include "engine/wiperio.h"
#include "methods/wmethods.h"
#include "pc/disk/machine.h"

namespace fs = std::filesystem;

namespace {

// Compares a whole image file with a model of the wipe. wipeAndCheck loads a method, wipes, reads
// the image back through image() and builds the wanted bytes with expected(); methods holding a
// firmware pass go to refusedUntouched instead. The loaded passes are global state that expected()
// reads, so they are released only after it has run.
class MethodImageTest : public EngineTest {
protected:
    std::vector<uint8_t> image() {
        pc::installMachine(std::make_unique<pc::Machine>());  // closes the image
        const std::string s = dir.read("disk.img");
        return std::vector<uint8_t>(s.begin(), s.end());
    }

    // What a wipe with the loaded passes leaves on a drive of `tracks`
    // tracks of `sectors` sectors, front to back, the last pass's seed
    // being one of the seconds from `from` to `to`.
    static std::vector<uint8_t> expected(uint64_t tracks, uint32_t sectors, bool zeroPass,
                                         time_t from, time_t to, const std::vector<uint8_t>& found) {
        const size_t track = size_t(sectors) * 512;
        std::vector<uint8_t> buffer(track, 0);
        // Tracks whether the last pass that set any data was random; a later pass with bytes of
        // its own clears it again.
        bool random = false;
        for (int i = 0; i < HD_WipePassCount; ++i) {
            const TWipeMethodPass& p = *HD_WipePasses[i];
            const char* bytes = nullptr;
            int len = 0;
            // Clearing bit 0x20 folds lower case to upper, so 'h' (0x68) is taken as 'H' (0x48).
            switch (p.what_method & ~0x20) {
            case 'H': bytes = p.hexa_char; len = p.hexa_char_len; break;
            case 'T': bytes = p.text; len = p.text_len; break;
            case 'R': random = p.rand_min != p.rand_max; break;
            }
            if (len > 0) {
                random = false;
                // The pattern starts afresh on each track: with 5 bytes on a track of 9216, the
                // last byte is bytes[0] (9215 % 5 = 0) and the next track opens with bytes[0]
                // again.
                for (size_t b = 0; b < track; ++b) buffer[b] = uint8_t(bytes[b % size_t(len)]);
            }
        }
        // The zero pass comes after the method's own passes, so it overrides even a random one.
        if (zeroPass) {
            random = false;
            std::fill(buffer.begin(), buffer.end(), 0);
        }
        std::vector<uint8_t> out(tracks * track);
        if (!random) {
            for (uint64_t t = 0; t < tracks; ++t) std::memcpy(&out[t * track], buffer.data(), track);
            return out;
        }
        // The exact second of seeding is unknown, so each candidate, cut to 16 bits, regenerates
        // the whole drive as one stream until it matches. If none does, the data of the last
        // second is returned and the caller's comparison fails.
        for (time_t second = from; second <= to; ++second) {
            knuthrandomseed = uint16_t(second);
            HD_fill_random(out.data(), tracks * sectors);
            if (out == found) break;
        }
        return out;
    }

    void wipeAndCheck(const fs::path& met, bool zeroPass, uint64_t tracks, uint32_t sectors) {
        SCOPED_TRACE(met.filename().string());
        ASSERT_GT(load_wipe_file(met.string().c_str()), 0);
        options({.verify = 1, .zeroPass = zeroPass});
        // Read before and after the wipe, so that the second which seeded a random pass lies
        // within the two.
        const time_t from = std::time(nullptr);
        main_HD_wipe(drive);
        const time_t to = std::time(nullptr);
        EXPECT_EQ(fAbortSanitizing, 0);
        EXPECT_TRUE(script.calls.empty());
        EXPECT_EQ(HD_CurSector, HD_MaxSectors);
        const std::vector<uint8_t> found = image();
        // Equal sizes also keep the comparison below within `want`, which has this same length.
        ASSERT_EQ(found.size(), tracks * sectors * 512);
        const std::vector<uint8_t> want = expected(tracks, sectors, zeroPass, from, to, found);
        size_t first = 0;
        while (first < found.size() && found[first] == want[first]) ++first;
        EXPECT_EQ(first, found.size()) << "first wrong byte, in sector " << first / 512;
        release_wipe_file();
    }

    // A method with a firmware pass: an image file has no commands of its
    // own, so the drive is refused and keeps every byte.
    static bool firmwareMethod(const fs::path& met) {
        // A method that fails to load counts as having no firmware pass, so it reaches
        // wipeAndCheck and fails the load assertion there.
        bool firmware = false;
        if (load_wipe_file(met.string().c_str()) > 0)
            for (int i = 0; i < HD_WipePassCount; ++i) firmware |= HD_WipePasses[i]->what_method == 'F';
        release_wipe_file();
        return firmware;
    }
    void refusedUntouched(const fs::path& met, uint64_t sectors) {
        SCOPED_TRACE(met.filename().string());
        ASSERT_GT(load_wipe_file(met.string().c_str()), 0);
        options({.verify = 1});
        main_HD_wipe(drive);
        EXPECT_EQ(fAbortSanitizing, HD_REFUSED);
        EXPECT_EQ(HD_not_sanitized_count(), sectors);
        const std::vector<uint8_t> found = image();
        EXPECT_TRUE(std::all_of(found.begin(), found.end(), [](uint8_t b) { return b == 'D'; }));
        release_wipe_file();
        // The refusal would otherwise carry over to the next method in the loop, whose
        // wipeAndCheck expects 0.
        fAbortSanitizing = 0;
    }

    // BIOS drive number: 0 is the first floppy, 0x80 the first hard disk.
    int16_t drive = 0;
};

std::vector<fs::path> shippedMethods() {
    std::vector<fs::path> out;
    const char* build = std::getenv("DORVEL_BUILD_DIR");
    for (const auto& e : fs::directory_iterator(fs::path(build ? build : ".") / "METHODS"))
        if (e.path().extension() == ".MET") out.push_back(e.path());
    // Directory iteration has no set order; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(MethodImageTest, EveryShippedMethodLeavesItsLastPassOnEverySector) {
    const auto methods = shippedMethods();
    // An empty list would let the loop pass without testing anything.
    ASSERT_FALSE(methods.empty());
    for (const fs::path& met : methods) {
        // Each method needs a fresh image, as image() has closed the one before.
        imageDrive("FLOPPY0", 2880);  // 1.44 MB: type 4, 160 tracks of 18 sectors
        if (firmwareMethod(met)) refusedUntouched(met, 2880);
        else wipeAndCheck(met, false, 160, 18);
    }
}

TEST_F(MethodImageTest, ZeroPassLeavesZeroesOnAHardDriveImage) {
    // 64 x 257 sectors: 257 tracks of 64 sectors on one head.
    imageDrive("HARD0", 64 * 257);
    drive = 0x80;
    wipeAndCheck(shippedMethods().front().parent_path() / "RANDOM.MET", true, 257, 64);
}

TEST_F(MethodImageTest, RandomPassOnAHardDriveImage) {
    imageDrive("HARD0", 64 * 257);
    drive = 0x80;
    // Without the zero pass, a random last pass is checked through the seed search, over 257 * 64
    // = 16,448 sectors.
    wipeAndCheck(shippedMethods().front().parent_path() / "RANDOM.MET", false, 257, 64);
}

}  // namespace
