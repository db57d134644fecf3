// A process forked from a program that shows the screen, to do work of its
// own without it: it draws nowhere, takes its keys from its caller, never
// touches the terminal (the program that forked it keeps it), and ends on a
// SIGTERM or SIGHUP after the cut-off hook (pc/dos/command.h).
#pragma once

#include <cstdint>

namespace pc {

// Where the worker's keys come from and what it does as its page changes.
struct WorkerKeys {
    // A key into *key: true when one was there. With `wait`, waits for one;
    // false then only when none can ever come.
    bool (*take)(uint16_t* key, bool wait);
    // The page may have changed (null: nothing).
    void (*pageChanged)();
};

// Makes the calling process such a worker: standard input, output and
// error on /dev/null, the terminal left alone, SIGPIPE ignored (a write to
// a caller that is gone fails), a display that draws nothing and asks `keys`
// for keystrokes. Call once, in the child, right after fork.
void becomeWorker(WorkerKeys keys) noexcept;

}  // namespace pc
