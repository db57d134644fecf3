/*
 * Points the display at the fixture's own screen for the length of a test, and turns stretches of
 * page cells into strings for comparison.
 */
#include "support/headless.h"

#include "pc/console/conio.h"

void HeadlessTest::SetUp() {
    pc::setDisplay(&screen);
    textmode(C80);
}

void HeadlessTest::TearDown() { pc::setDisplay(nullptr); }

std::string pageRowText(const pc::TextPage& p, int y, int x1, int x2) {
    std::string s;
    for (int x = x1; x <= x2; ++x) s += char(p.at(x, y).ch);
    return s;
}

std::string HeadlessTest::rowText(int y, int x1, int x2) { return pageRowText(pc::page(), y, x1, x2); }
