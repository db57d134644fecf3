/*
 * Drops the installed machine before loading the next; when loading fails, none is left installed.
 */
#include "support/machine_file.h"

#include <gtest/gtest.h>

#include "pc/disk/machine.h"

void useMachineFile(const TempDir& dir, const std::string& ini) {
    pc::installMachine(nullptr);
    std::string error;
    auto m = pc::loadMachineFile(dir.write("machine.ini", ini).string(), error);
    ASSERT_TRUE(m) << error;
    pc::installMachine(std::move(m));
}
