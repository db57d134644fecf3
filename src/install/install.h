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
// The commands of this run: how many were to run (the format command or the
// directory creation, and each non-empty line of INSTALL.DAT, or INSTALL.DAT
// itself when it cannot be read), and how many of them failed or could not
// be run.
extern int16_t setupCommands;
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
// no double quote, starts with the letter of a drive of the machine and
// fits installPath with its backslash; sets installPath and creates the
// directory. Alt+Q: doAbort.
void installOnHard();
// Runs each line of INSTALL.DAT (in the current directory) with installPath
// in place of its "%s". Lines end at LF, CR LF or CR (CR CR LF is one line
// end). Only an ordinary file is read, and never more than one line of it
// at a time: a line or a command longer than 79 characters is not run (the
// installer names the line and goes on). An INSTALL.DAT that cannot be read
// is told and counted as a failed command.
void copyFiles();
// The completion text: "Setup completed." and where the product is, or,
// when a command failed, "Setup failed: N of M commands did not complete.".
void doneSetup();
// The quit text; ends the program with exit code 1.
[[noreturn]] void doAbort();

// The whole installation, as main runs it: 0 when every command completed,
// 2 when one failed (1 is Alt+Q's).
int runSetup();
