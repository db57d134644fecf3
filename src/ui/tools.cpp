/*
 * Maps control characters to key codes through a table and supplies malloc as the views' first
 * allocator.
 */
#include "ui/tools.h"

namespace {

void* defaultViewAlloc(std::size_t bytes) { return std::malloc(bytes); }

struct Translation {
    uint8_t character;
    uint16_t key;
};

constexpr Translation kTranslations[] = {
    {0x13, kbLeft}, {0x04, kbRight}, {0x05, kbUp},   {0x18, kbDown},
    {0x01, kbHome}, {0x06, kbEnd},   {0x07, kbDel},  {0x16, kbIns},
    {0x12, kbPgUp}, {0x03, kbPgDn},  {0x08, kbBack},
};

}  // namespace

void* (*viewAlloc)(std::size_t bytes) = defaultViewAlloc;

uint16_t ctrlToArrow(uint16_t keyCode) noexcept {
    // Arrow and function keys have low byte 0, which the table lacks: 0x4800 passes unchanged,
    // 0x2308 becomes 0x0E08.
    const uint8_t character = uint8_t(keyCode & 0xFF);
    for (const Translation& t : kTranslations)
        if (t.character == character) return t.key;
    return keyCode;
}
