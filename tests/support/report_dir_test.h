// The ground of the report and certificate tests: the program beside a LOGS
// directory of its own, the report's clock fixed, the passes' reach watched
// in `counter`, and the options put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/dos/dos.h"
#include "support/tempdir.h"

class ReportDirTest : public ::testing::Test {
protected:
    static time_t fixedClock() { return 1709557323; }  // 2024-03-04T13:02:03Z

    void SetUp() override {
        pc::setProgramPath((dir.path() / "dorvel").string());
        std::filesystem::create_directory(dir.path() / "LOGS");
        log_clock = fixedClock;
        std::strcpy(SanitizerName, "Norvik Quellor Ostrel");
        for (int16_t* flag : HD_optionflags) saved.push_back(*flag);
        log_watchsectors(&counter);
    }
    void TearDown() override {
        log_donelogging();
        log_watchsectors(nullptr);
        release_wipe_file();
        log_clock = nullptr;
        pc::setProgramPath("");
        for (int i = 0; i < HD_OPTIONCOUNT; ++i) *HD_optionflags[i] = saved[i];
    }

    TempDir dir;
    uint64_t counter = 0;
    std::vector<int16_t> saved;
};
