// Test fixture: a fresh text page shown on a headless display whose keys
// come from the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pc/console/display.h"
#include "pc/console/textpage.h"

// Characters of row y of page p from column x1 to x2, as bytes of code page 437.
std::string pageRowText(const pc::TextPage& p, int y, int x1 = 1, int x2 = pc::kColumns);

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Characters of row y from column x1 to x2, as bytes of code page 437.
    static std::string rowText(int y, int x1 = 1, int x2 = pc::kColumns);
    static uint8_t attrAt(int x, int y) { return pc::page().at(x, y).attr; }
    static uint8_t charAt(int x, int y) { return pc::page().at(x, y).ch; }

    pc::HeadlessDisplay screen;
};
