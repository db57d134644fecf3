// Text streams over the host's files, opened by DOS names: CR LF line ends,
// and the key files' opener, which takes only an ordinary file and reads a
// bounded length of it. Below the disk wing (machine.ini is a key file) and
// the DOS services alike.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pc {

// Opens a file as the C library does, after resolving DOS names. Without "b"
// in `mode` the stream is a text stream: every '\n' written goes to the file
// as CR LF, and CR LF read comes back as one '\n' (a lone LF is a line end as
// it stands). Text modes are "r", "w" and "a" ("t" is allowed); update modes
// ("+") are binary only; "x" after "w" or "a" creates the file and fails
// (EEXIST) when the name is taken, by a symbolic link too. A text stream
// writes through: what its flush
// (fflush, a full buffer, fclose) hands on is in the file when the flush
// returns, and a write that failed makes the flush fail. Returns null with
// errno set on failure. fclose() reports a write that failed.
FILE* dosOpen(const char* path, const char* mode) noexcept;
// The file descriptor under a stream that dosOpen or dosOpenKeyFile gave
// (text or binary), -1 for none.
int dosFileno(FILE* f) noexcept;
// Flushes the stream and has its file's data reach the medium (fdatasync):
// 0, or -1 with errno set.
int dosSync(FILE* f) noexcept;

// Opens a key file (machine.ini, sanit.ini, a method file) for reading as a
// text stream, as dosOpen(path, "r") does, but only an ordinary file: a
// FIFO, a device or a directory gives null with errno EINVAL (EISDIR for a
// directory), without waiting for a writer. The stream ends after
// kKeyFileLimit bytes of the file, so that no reader reads without end.
constexpr uint64_t kKeyFileLimit = 1u << 20;
FILE* dosOpenKeyFile(const char* path) noexcept;
// The same for a text that may be of any length (the manual, a report):
// only an ordinary file, opened without waiting, read to its end.
FILE* dosOpenOrdinaryText(const char* path) noexcept;

}  // namespace pc
