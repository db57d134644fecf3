/*
 * Shows one disk sector at a time as a scrolling hex dump, with keys to step, wrap round or jump
 * to a number. The loop in showSectors keeps a logical sector number, turns it into an address for
 * each read and lets the list box redraw from HD_verify_data, the buffer it points at.
 * HD_prepare_drive has to run before the HD_ geometry values are used. The caller's screen, window
 * and cursor are put back at the end.
 */
#include "viewers/secview.h"

#include <cstdio>
#include <string>

#include "disk/drive_label.h"
#include "disk/int13ext.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/inputln.h"
#include "ui/oosextra.h"
#include "ui/oostui.h"
#include "ui/palette.h"
#include "ui/saved_screen.h"
#include "ui/appframe.h"
#include "ui/vtools.h"
#include "viewers/viewdoc.h"

namespace {

constexpr uint8_t kBody = 0x9F, kTitleBar = 0xF1, kCurrentLine = 0x0F, kSectorLine = 0xB0;
constexpr uint8_t kKeyLine = palette::kStatusLine, kKeyName = palette::kKeyName;

// Without a geometry no sector number can be turned into an address.
void refuseDriveWithoutGeometry(int16_t drv) {
    char text[200];
    std::snprintf(text, sizeof text,
                  " %s\r\n has no known geometry: its sectors\r\n cannot be shown.",
                  HD_GetShortDriveName(drv));
    drawmessageboxOK(19, 9, 61, 17, "Sector Viewer", text);
}

// Row 6 and the dump of the sector just read, from its first line.
void showSector(TSHexMemViewerBox& hexbox, const pc::SectorAddress& a) {
    char line[160];
    std::snprintf(line, sizeof line, " Sector %llu of %llu (Cyl: %llu Side: %lu Sector: %lu):",
                  (unsigned long long)a.logical, (unsigned long long)(HD_RealMaxSectors - 1),
                  (unsigned long long)a.cylinder, (unsigned long)a.head, (unsigned long)a.sector);
    win(1, 6, 80, 6, kSectorLine);
    cputsMax(line, 79);  // the 80th column would wrap and scroll the row away
    // The list box keeps its position between sectors, so it is sent back to item 1 and redrawn in
    // full.
    hexbox.drawFromTop();
}

}  // namespace

// Returns 0 and leaves newsector alone when the entry is cancelled or empty. Otherwise it returns
// 1, and a number above maxsector becomes sector 0.
int16_t gotoSector(uint64_t maxsector, uint64_t& newsector) {
    TSDialogBox dlg(12, 10, 69, 16, "Go to sector", -1, 1);
    setPalette(dlg.palette, palette::kDialog);
    dlg.open(_NORMALCURSOR);
    gotoxy(2, 2);
    cprintf("Enter a sector number (between 0 and %llu):", (unsigned long long)maxsector);
    gotoxy(16, 4);
    cputs("Note: sector number =");
    // Sectors count from 1 within a track, hence the - 1: with 255 heads and 63 sectors, cylinder
    // 1, side 2, sector 3 is 16065 + 126 + 3 - 1 = 16193.
    gotoxy(16, 5);
    cprintf("cylinder*%llu + side*%lu + sector - 1",
            (unsigned long long)(uint64_t(HD_Heads) * HD_Sectors), (unsigned long)HD_Sectors);

    // Twenty digits hold every 64-bit sector number; the ten-column field
    // scrolls for the longer ones.
    TSInputInteger field(3, 4, 12, 4, 20, 0);
    // The field is given relative to the dialog and must be moved to screen positions before it is
    // drawn.
    dlg.makeLocal(field);
    setPalette(field.palette, palette::kInputLine);
    field.draw();
    const int16_t entered = executeKey(field, kbEnter, kbEsc);
    dlg.close(_NOCURSOR);
    if (!entered || field.curPos == 0) return 0;

    uint64_t n = 0;
    bool beyond = false;
    for (const char* p = field.data; *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = unsigned(*p - '0');
        // Checks before multiplying, so n never overflows: after 1844674407370955161 a 5 still
        // fits and gives UINT64_MAX, while a 6 sets beyond.
        if (n > (UINT64_MAX - digit) / 10) beyond = true;
        else n = n * 10 + digit;
    }
    newsector = beyond || n > maxsector ? 0 : n;
    return 1;
}

namespace {

// The viewer over the whole screen, which is put back as it was after.
void showSectors(int16_t drv, uint64_t sector, uint64_t cylinder, uint64_t head) {
    // Declared first, so it is destroyed last and restores the screen after everything else here
    // has ended.
    const SavedScreen callerScreen;
    drawScreen(0);
    HD_prepare_drive(drv);

    // With no sectors, the subtraction that gives `last` below would wrap to a huge number.
    if (HD_RealMaxSectors == 0) {
        refuseDriveWithoutGeometry(drv);
    } else {
        TSHexMemViewerBox hexbox(2, 7, 80, 24, 0, HD_verify_data, 512);
        setPalette(hexbox.palette, kBody, kCurrentLine);

        // The title names the drive and what it is, within the title bar.
        std::string title = std::string("Sector Viewer - ") + HD_GetShortDriveName(drv);
        // The identity gets what is left of the title bar; the 3 is the length of the " - " put
        // before it.
        const std::string what = driveRowIdentity(drv, 78 - 2 - int(title.size()) - 3);
        if (!what.empty()) title += " - " + what;
        TSDialogBox dlg(1, 5, 80, 25, title.c_str(), -1, 0);
        setPalette(dlg.palette, kBody, kTitleBar);
        dlg.open(_NOCURSOR);

        // Painted after dlg.open, since the dialog's body also covers row 25.
        win(1, 25, 80, 25, kKeyLine);
        gotoxy(2, 1);
        cputsKeyLine({"Alt+N", " Next sector  ", "Alt+P", " Previous sector  ", "Alt+G",
                      " Goto sector   ", "Esc", " Close viewer"},
                     kKeyName, kKeyLine);

        const uint64_t last = HD_RealMaxSectors - 1;
        uint64_t cursector = HD_address(cylinder, head, sector).logical;
        for (bool reread = true;;) {
            // Only a key that picks a sector sets reread; scrolling redraws from the buffer
            // without reading the disk.
            if (reread) {
                const pc::SectorAddress a = HD_addressOf(cursector);
                HD_ReadSector(drv, a.sector, a.cylinder, a.head);
                showSector(hexbox, a);
                reread = false;
            }
            uint16_t key = biosGetKey();
            if (key == kbEsc) break;
            switch (key) {
            case kbAltN:
                // Wraps at both ends: with last 99, Next goes from 99 to 0 and Previous from 0 to
                // 99. A start beyond the end, say 150, goes to 0 or 99 likewise.
                cursector = cursector >= last ? 0 : cursector + 1;
                reread = true;
                break;
            case kbAltP:
                cursector = cursector == 0 || cursector > last ? last : cursector - 1;
                reread = true;
                break;
            case kbAltG:
                // Closing that dialog changes only the cursor shape; the redraw of the dump is
                // what paints over it.
                gotoSector(last, cursector);  // a cancelled goto shows the sector again
                reread = true;
                break;
            case kbF1:
                screenOpenDoc();
                [[fallthrough]];
            default:
                hexbox.handleKeyEvent(key);
            }
        }
        dlg.close(_NOCURSOR);
    }
}

}  // namespace

// SavedScreen restores only the cells, so the window, attribute and cursor are kept here. The work
// sits in showSectors so that the cells are back before these are set. window comes before gotoxy
// because it homes the cursor and the saved position is relative to it.
void screenSectorViewer(int16_t drv, uint64_t sector, uint64_t cylinder, uint64_t head) {
    text_info caller;
    gettextinfo(&caller);
    showSectors(drv, sector, cylinder, head);
    window(caller.winleft, caller.wintop, caller.winright, caller.winbottom);
    textattr(caller.attribute);
    gotoxy(caller.curx, caller.cury);
}
