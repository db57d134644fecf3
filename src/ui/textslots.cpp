#include "ui/textslots.h"

#include <cstdio>
#include <cstring>

#include "pc/dos/dos.h"
#include "ui/fancytd.h"
#include "ui/vtools.h"

int16_t loadTextSlots(const char* filename, char* block) noexcept {
    if (!block || !filename) return -1;
    FILE* f = pc::dosOpenOrdinaryText(filename);
    if (!f) return -1;
    std::memset(block, ' ', kTextBlockBytes);
    int16_t lines = 0;
    char buffer[255];
    while (lines < kTextSlots && std::fgets(buffer, sizeof buffer, f)) {
        std::size_t len = std::strlen(buffer);
        // Only a line end is dropped: a last line without one keeps its
        // last character.
        if (len > 0 && buffer[len - 1] == '\n') --len;
        if (len > kTextSlotBytes - 1) len = kTextSlotBytes - 1;
        char* slot = block + std::size_t(lines) * kTextSlotBytes;
        std::memcpy(slot, buffer, len);
        slot[kTextSlotBytes - 1] = '\0';
        ++lines;
    }
    std::fclose(f);
    return lines;
}

const char* textSlot(const char* block, int item) noexcept {
    if (!block || item < 1 || item > kTextSlots) return nullptr;
    return block + std::size_t(item - 1) * kTextSlotBytes;
}

void showNoMemoryScreen(const char* firstLine) {
    win(1, 1, 80, 25, 0x1F);
    ccputs(firstLine, 12);
    ccputs("Please free some memory and retry.", 13);
    ccputs("Press any key to close this error screen...", 15);
    biosGetKey();
}
