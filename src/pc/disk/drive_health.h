// A drive's health as smartmontools reads it: `smartctl --json -a DEVICE`,
// run by argument vector, its output collected. What the output says is
// read above the virtual PC (engine/), which has the JSON reader.
#pragma once

#include <string>

namespace pc {

// The program run: "smartctl" from the PATH unless set (a test's stand-in).
void setHealthProgram(const std::string& path);

// The JSON smartctl prints for `device`. False, with `error`, when it could
// not be run or printed nothing; its exit status alone (a bit mask of
// warnings about the drive) fails nothing.
bool readDriveHealth(const std::string& device, std::string& json, std::string& error);

}  // namespace pc
