// Paths beside the program and the key files: text files of KEY=value lines.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds the directory that ExtractFilePath or ExtractAppPath gave, which
// callers extend in place (extractbufAppend). Linux paths are longer than
// DOS's 79 characters, so the buffer holds a whole PATH_MAX path.
constexpr size_t EXTRACTBUF_SIZE = 4096;
extern char extractbuf[EXTRACTBUF_SIZE];

// `filename` up to its last '/', without it; a name without '/' whole. The
// result lives in extractbuf. A name that does not fit gives "" and makes
// every following extractbufAppend fail until the next ExtractFilePath.
char* ExtractFilePath(const char* filename);
// The program's own directory ("" for a program in the root directory).
char* ExtractAppPath();
// Appends `tail` to extractbuf. Returns extractbuf, or null (and leaves ""
// in extractbuf) when the result would not fit: a path is never truncated.
char* extractbufAppend(const char* tail);

// The value of key `ininame` (its '=' included) in the key file `filename`:
// the rest of the first line starting exactly with it, or a copy of
// `defaultvalue` when no line does or the file cannot be read (a FIFO, a
// device or a directory is not read at all; of a file, at most
// pc::kKeyFileLimit bytes). Lines are read
// in chunks of at most 254 characters, each chunk a line. The result lives in
// a static buffer that the next call overwrites.
char* getIniLikeValue(const char* filename, const char* ininame, const char* defaultvalue);
// Appends the line "<ininame><inivalue>" ended by CR LF; silent when the file
// cannot be opened.
void putIniIntValue(const char* filename, const char* ininame, int16_t inivalue);
