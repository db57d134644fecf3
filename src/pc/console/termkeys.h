// Decoding of the bytes a terminal sends for keystrokes into BIOS key codes
// (scan code high, character low), with the scan codes of a US PC keyboard.
// Understands xterm and its modifier forms ("\e[5;5~"), VT220-style "~"
// sequences, SS3 sequences ("\eOP"), rxvt's "$" "^" forms, the Linux
// console's "\e[[A" function keys, and Esc followed by a character as Alt
// with that key. Esc then "<" or ">" stands for Ctrl+PgUp and Ctrl+PgDn on
// terminals that send nothing of their own for those keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// How long to wait after Esc for a following byte before taking it as the
// Esc key, and for each further byte of a sequence.
constexpr int kEscTimeoutMs = 30;
constexpr int kSequenceTimeoutMs = 100;

// Terminal input bytes with push-back.
class ByteInput {
public:
    virtual ~ByteInput() = default;
    // The next byte, or -1 when none comes within timeoutMs (< 0: no limit).
    int get(int timeoutMs) {
        if (!back_.empty()) {
            const int b = back_.back();
            back_.pop_back();
            return b;
        }
        return fetch(timeoutMs);
    }
    // Gives b back; the next get() returns it.
    void unget(uint8_t b) { back_.push_back(b); }
    bool hasPushedBack() const noexcept { return !back_.empty(); }

protected:
    virtual int fetch(int timeoutMs) = 0;

private:
    std::vector<uint8_t> back_;
};

// Bytes of a string, then nothing: what tests feed the decoder.
class StringInput : public ByteInput {
public:
    explicit StringInput(std::string bytes) : bytes_(std::move(bytes)) {}
    bool atEnd() const noexcept { return pos_ >= bytes_.size() && !hasPushedBack(); }

protected:
    int fetch(int) override { return pos_ < bytes_.size() ? uint8_t(bytes_[pos_++]) : -1; }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

// Reads one keystroke. waitMs bounds the wait for its first byte (< 0: no
// limit). Returns its key code, or 0 when no byte came or the bytes were not
// a key this decoder knows; such bytes are consumed whole, never passed on
// as characters.
uint16_t decodeKey(ByteInput& in, int waitMs);

}  // namespace pc
