// The colour sets of the screens, named once. An attribute is background *
// 16 + foreground, with blinking switched off (backgrounds 8-15 bright).
#pragma once

#include <cstdint>

#include "ui/tools.h"

// A dialog box: body, title bar, frame (0: as it was, for boxes without a
// frame).
struct BoxColours {
    uint8_t body, titleBar, frame = 0;
};
// A button list: unfocused face, focused face, shadow.
struct ButtonColours {
    uint8_t face, focused, shadow;
};
// A message or confirmation box: the box and its buttons.
struct MessageColours {
    BoxColours box;
    ButtonColours buttons;
};
// A list box or an input line: ordinary text, and the current line (of an
// input line: its brackets).
struct LineColours {
    uint8_t text, current;
};

namespace palette {

// Every error message box, the confirmation box and the operator's dialog on
// a failed sector: white on red, the title bar blue on white; buttons black
// on grey, the focused one blue on white, the shadow on red.
inline constexpr MessageColours kError{{0x4F, 0xF1, 0}, {0x70, 0xF1, 0x40}};
// The dialogs of the wizard and the installer: black on cyan.
inline constexpr BoxColours kDialog{0xB0, 0xF1};
// A kDialog whose frame is drawn in its body's colour.
inline constexpr BoxColours kFramedDialog{0xB0, 0xF1, 0xB0};
// The wizard's boxes around a list: white on light blue.
inline constexpr BoxColours kListDialog{0x9F, 0xF1};
// The warning boxes of the wizard: white on red.
inline constexpr BoxColours kWarning{0x4F, 0xF1};
// The wizard's lists: white on light blue, the current line on black.
inline constexpr LineColours kList{0x9F, 0x0F};
// An input line in a kDialog: white on black in cyan brackets.
inline constexpr LineColours kInputLine{0x0F, 0xB0};
// A box's bottom line and a key line: black on white, a key's name in it
// red on white.
inline constexpr uint8_t kStatusLine = 0xF0;
inline constexpr uint8_t kKeyName = 0xF4;
// A note on a kWarning box: yellow on red.
inline constexpr uint8_t kWarningNote = 0x4E;
// The row that counts down to a start nobody pressed: bright white on bright
// red (the background's high bit is brightness, blinking is off).
inline constexpr uint8_t kCountdown = 0xCF;
// The frame's button bars: on the dark grey background.
inline constexpr ButtonColours kFrameBar{0x70, 0xF1, 0x80};
// A button bar inside a kDialog.
inline constexpr ButtonColours kDialogBar{0x70, 0xF1, 0xB0};
// A dialog's column headings: blue on cyan; a warning note in it: red on
// cyan; a row cleared to nothing: black on black.
inline constexpr uint8_t kDialogHeadings = 0xB1;
inline constexpr uint8_t kDialogNote = 0xB4;
inline constexpr uint8_t kBlank = 0x00;
// The current drive's row among the drives run at once: white on blue.
inline constexpr uint8_t kCurrentDriveRow = 0x1F;
// A key line on blue: grey, a key's name in it yellow.
inline constexpr uint8_t kBlueKeyLine = 0x17;
inline constexpr uint8_t kBlueKeyName = 0x1E;
// Text on the dark grey backdrop of the installer: grey, its title white.
inline constexpr uint8_t kBackdropText = 0x87;
inline constexpr uint8_t kBackdropTitle = 0x8F;
// The plain screen, as DOS leaves it: light grey on black (printing, the
// frame's blank page).
inline constexpr uint8_t kPlain = 0x07;
// A screen that says the memory ran out: white on blue.
inline constexpr uint8_t kNoMemory = 0x1F;
// The report viewer: its title and key lines black on grey, the report
// white on blue, the current line on black.
inline constexpr uint8_t kReportViewerBars = 0x70;
inline constexpr LineColours kReportViewer{0x17, 0x07};
// The manual viewer: its title and key lines blue on white, the manual
// white on green, the current line on black.
inline constexpr uint8_t kManualViewerBars = 0xF1;
inline constexpr LineColours kManualViewer{0x2F, 0x0F};

}  // namespace palette

template <std::size_t N>
void setPalette(uint8_t (&p)[N], const BoxColours& c) noexcept {
    setPalette(p, c.body, c.titleBar, c.frame);
}
template <std::size_t N>
void setPalette(uint8_t (&p)[N], const ButtonColours& c) noexcept {
    setPalette(p, c.face, c.focused, c.shadow);
}
template <std::size_t N>
void setPalette(uint8_t (&p)[N], const LineColours& c) noexcept {
    setPalette(p, c.text, c.current);
}
