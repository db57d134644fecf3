// The DOS file services of the virtual PC: directory search with DOS rules
// and text streams with CR LF line ends (from the files wing, below the disk
// wing, which reads machine.ini with them), deleting, creating a directory,
// the program's own path, and whether it runs from the boot stick. The
// product includes this header for all of them.
#pragma once

#include <string>

#include "pc/files/dos_names.h"
#include "pc/files/text_stream.h"

namespace pc {

// Deletes a file: 0, or -1 with errno set.
int dosRemove(const char* path) noexcept;
// Creates a directory: 0, or -1 with errno set (EEXIST when it exists).
int dosMkdir(const char* path) noexcept;

// The program's own full path (from /proc/self/exe), or the path a test put
// in its place.
std::string programPath();
// Test seam: makes programPath() give `path`; an empty path restores the
// real one.
void setProgramPath(const std::string& path);

// Whether the program runs from the boot stick with the stick's files at
// hand: the stick's start-up has written the file that names the disk it
// booted from (/run/quellor/boot-disk), and the current directory, where it
// starts the program when the stick is mounted, is the stick's folder
// QUELLOR (its LOGS is the stick's QUELLOR/LOGS).
bool onBootStick();
// Test seam: the start-up's file at `path` instead; empty restores it.
void setBootStickMarker(const std::string& path);

}  // namespace pc
