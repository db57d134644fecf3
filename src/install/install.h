// The installer: two dialogs (where to install, and which floppy drive or
// which directory), then the floppy is formatted or the directory created,
// and the commands of INSTALL.DAT copy the product there.
//
// Everything after the dialogs (the commands' messages, the completion text,
// the quit text of Alt+Q) is written on the plain terminal, with the text UI
// suspended for good, so that it stays there after the program has ended.
#pragma once

#include <cstdint>

// 1 when the operator chose the floppy disk, 0 for the hard disk.
extern int16_t fOnFloppy;
// The destination, always ending with a backslash: "A:\" for floppy A, the
// directory typed and "\" for a hard disk ("C:\QUELLOR\" with the preset).
extern char installPath[80];
// The commands of this run that failed or could not be run.
extern int16_t failedCommands;

// The 80 x 25 colour mode with blinking off and the cursor hidden, the
// screen in 87h with the title and the quit hint.
void drawBackScreen();
// The first dialog; sets fOnFloppy. Alt+Q: doAbort.
void chooseTypeScreen();
// The drive letter dialog, asked again until it names a floppy drive of the
// machine; sets installPath and formats the floppy ("format x: /s").
// Alt+Q: doAbort.
void installOnFloppy();
// The directory dialog, asked again until the directory is not empty, has
// no double quote, names a drive of the machine (when it has a letter) and
// fits installPath with its backslash; sets installPath and creates the
// directory. Alt+Q: doAbort.
void installOnHard();
// Runs each line of INSTALL.DAT (in the current directory) with installPath
// in place of its "%s". A line or a command longer than 79 characters is not
// run: the installer names the line and goes on. No INSTALL.DAT: nothing is
// copied.
void copyFiles();
// The completion text; when commands failed, first how many, and a key.
void doneSetup();
// The quit text; ends the program with exit code 1.
[[noreturn]] void doAbort();

// The whole installation, as main runs it: 0 when it has run to its end.
int runSetup();
