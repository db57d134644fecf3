#include "support/headless.h"

#include "pc/conio.h"

void HeadlessTest::SetUp() {
    pc::setDisplay(&screen);
    textmode(C80);
}

void HeadlessTest::TearDown() { pc::setDisplay(nullptr); }

std::string HeadlessTest::rowText(int y, int x1, int x2) {
    std::string s;
    for (int x = x1; x <= x2; ++x) s += char(pc::page().at(x, y).ch);
    return s;
}
