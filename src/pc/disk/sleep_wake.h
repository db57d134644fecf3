// The computer put to sleep (suspend to RAM) for a few seconds and woken by
// its real-time clock's alarm: in the sleep the drives lose power, and with
// it the frozen security state the computer's firmware set at start.
#pragma once

#include <string>

namespace pc {

// Where the kernel takes the sleep and the alarm.
struct SleepTables {
    std::string powerState = "/sys/power/state";              // lists "mem" where suspend to RAM works
    std::string wakeAlarm = "/sys/class/rtc/rtc0/wakealarm";  // takes "+SECONDS"
};

// The tables in use (the kernel's; every test program's guard names none).
const SleepTables& sleepTables() noexcept;
void setSleepTables(const SleepTables& tables);

// Why the computer cannot be put to sleep and woken by itself, in the
// operator's words; empty when it can.
std::string sleepRefusal(const SleepTables& tables);

// Sets the alarm `seconds` ahead and sleeps; returns once the computer is
// awake again. False, with `error`, when it did not sleep. Writes through the
// disk layer's system call table.
bool sleepAndWake(const SleepTables& tables, int seconds, std::string& error);

}  // namespace pc
