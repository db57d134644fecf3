// The peer tools the benchmarks set the engine against, on the same
// devices in the same run: dd and fio writing zeroes to each device and
// reading them back with direct I/O, on one device or on several at the
// same time (each device by its own process or job, as a drive process of
// ours has its own).
#pragma once

#include <string>
#include <vector>

#include "timing.h"

// Whether the program is installed in one of the usual directories.
bool installed(const char* program);

// dd in `blockKiB` blocks on every device at once: on each, the whole
// device written with zeroes (ending with conv=fsync, as the engine's
// writing sweep ends with a flush), then read back, each device by a process
// of its own. The wall time until the last one ends, and the CPU time of
// all the processes.
Run ddPairs(const std::vector<std::string>& devices, int mib, int blockKiB);

// fio writing every device then reading each back, in `blockKiB` blocks at
// queue depth `depth` (1 MiB at 32 unless told) with direct I/O through io_uring, the writes ending with a
// flush, one job per device, all the devices' writes at the same time, then
// all their reads. The time is fio's own (without its start-up): the
// longest write job's plus the longest read job's.
Run fioPairs(const std::vector<std::string>& devices, int mib, int blockKiB = 1024, int depth = 32);
