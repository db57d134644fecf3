// The button list: a row of one-line buttons with a half-block shadow, one
// of which has the focus; Left and Right move it.
#pragma once

#include <cstdint>

#include "ui/oostui.h"

// A button, owned by the caller (usually a local copy of a static template).
// The rectangle is given relative to the list's top-left corner; add() makes
// it absolute and links the record into the list's ring.
struct TSButtonData {
    int16_t left, top, right, bottom;
    const char* name;  // not copied: the caller keeps it alive
    TSButtonData* next;
    TSButtonData* prev;
    int16_t width, height;
};

class TSButtonList : public TSView {
public:
    // An empty list; its rectangle only anchors the buttons and is never painted.
    TSButtonList(int aLeft, int aTop, int aRight, int aBottom) noexcept;

    int isA() override { return 6; }
    // Left and Right (also Ctrl+S and Ctrl+D) move the focus to the next or
    // the previous button of the ring, draw and consume the key.
    void handleKeyEvent(uint16_t& key) override;
    // The first draw paints every button with its shadow; once the focus has
    // moved, only the two faces of the last move are repainted.
    void draw() override;
    virtual void drawButton(TSButtonData* b, int active, int fast);

    // Links b after the focused button and gives it the focus. Owners add
    // their buttons from right to left, so that the focus starts on the
    // leftmost and Left moves it leftwards.
    void add(TSButtonData* b) noexcept;
    TSButtonData* getFocused() const noexcept { return curButton; }

    TSButtonData* curButton = nullptr;
    TSButtonData* lastButton = nullptr;
    uint8_t palette[3] = {0, 0, 0};  // unfocused face, focused face, shadow
};
