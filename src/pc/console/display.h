// What shows the text page and delivers keys: the terminal in the programs,
// a headless stand-in in tests. Console and BIOS calls forward to the
// current display; before one is installed a headless display without keys
// stands in.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <stdexcept>

namespace pc {

// What readKey() answers when no key can ever come (the terminal is gone):
// no key has this code.
constexpr uint16_t kKeyTerminalLost = 0xFFFF;

class Display {
public:
    virtual ~Display() = default;
    // The page may have changed; a display may draw now or later.
    virtual void update() noexcept {}
    // Shows the page as it is now.
    virtual void flush() noexcept {}
    // Non-zero when a keystroke waits.
    virtual bool keyWaiting() = 0;
    // Waits for a keystroke: BIOS code, scan code high, character low.
    // Shows the page before waiting. kKeyTerminalLost, at once and at every
    // call after, when no key can ever come.
    virtual uint16_t readKey() = 0;
    virtual void beep() noexcept {}
    // Gives the plain terminal to another program and takes it back. Calls
    // nest: the page comes back at the resume that matches the first suspend.
    virtual void suspend() noexcept {}
    virtual void resume() noexcept {}
    // Waits for one keystroke while the plain terminal is shown (suspended,
    // or never opened), leaving what it shows as it is. The default takes
    // the next key as readKey() does (a headless display: from its script).
    virtual void waitKeyOnPlainTerminal() { (void)readKey(); }
};

Display& display() noexcept;
// Installs d as the current display; nullptr brings back the stand-in.
void setDisplay(Display* d) noexcept;

// Raised by a headless display asked to wait for a key it was never given,
// so that a test fails at once instead of hanging.
struct NoMoreKeys : std::runtime_error {
    NoMoreKeys() : std::runtime_error("waited for a key, but the key script is empty") {}
};

class HeadlessDisplay : public Display {
public:
    void pushKeys(std::initializer_list<uint16_t> keys) { keys_.insert(keys_.end(), keys); }
    void pushKey(uint16_t key) { keys_.push_back(key); }
    size_t keysLeft() const noexcept { return keys_.size(); }
    int beeps() const noexcept { return beeps_; }

    bool keyWaiting() override { return !keys_.empty(); }
    uint16_t readKey() override;
    void beep() noexcept override { ++beeps_; }

private:
    std::deque<uint16_t> keys_;
    int beeps_ = 0;
};

}  // namespace pc
