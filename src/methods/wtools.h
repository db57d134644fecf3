// The eight sanitizing options, their names and help texts, and the settings
// file sanit.ini in the current directory.
#pragma once

#include <cstdint>

// 0 off, 1 on. Row order of the options list, the report and sanit.ini.
extern int16_t HD_fVerify;              // 1: read every pass back
extern int16_t HD_fDirection;           // 2: back to front
extern int16_t HD_fLastZeroPass;        // 3: a last pass of zeroes
extern int16_t HD_fLogging;             // 4: report file
extern int16_t HD_fDODLog;              // 5: DoD style report details
extern int16_t HD_fAllowInterrupt;      // 6: pause and abort allowed
extern int16_t HD_fNoUserIntervention;  // 7: unattended
extern int16_t HD_fAutoPause;           // 8: pause after each pass

constexpr int HD_OPTIONCOUNT = 8;
extern const char* const stroptions[HD_OPTIONCOUNT];
extern const char* const stroptionsdes[HD_OPTIONCOUNT];
// The flags in the same order, for code that goes through all eight.
extern int16_t* const HD_optionflags[HD_OPTIONCOUNT];

// Sets the eight flags from sanit.ini (defaults for missing keys).
void loadglobals();
// Rewrites sanit.ini as the eight lines KEY=0 or KEY=1.
void saveglobals();
