// Shared helpers of the toolkit's tests.
#pragma once

#include <string>

#include "pc/console/conio.h"
#include "support/headless.h"
#include "ui/oostui.h"
#include "ui/tools.h"

// Headless page plus control over the views' memory and out-of-memory hook;
// both are put back after each test.
class UiTest : public HeadlessTest {
protected:
    void TearDown() override {
        viewAlloc = savedAlloc;
        sviewhalt = savedHalt;
        halts = 0;
        HeadlessTest::TearDown();
    }

    // Every later allocation of a view fails; sviewhalt counts its calls and returns.
    void exhaustMemory() {
        viewAlloc = [](std::size_t) -> void* { return nullptr; };
        sviewhalt = [] { ++halts; };
    }

    // Fills the whole page with ch in attr, so that tests see what is painted over.
    static void paintScreen(unsigned char ch, int attr) {
        window(1, 1, 80, 25);
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) pc::page().at(x, y) = pc::Cell{ch, uint8_t(attr)};
    }

    static inline int halts = 0;

private:
    void* (*savedAlloc)(std::size_t) = viewAlloc;
    void (*savedHalt)() = sviewhalt;
};
