// Setting up the virtual PC of a test from a machine.ini of its own.
#pragma once

#include <string>

#include "support/tempdir.h"

// Tears the current machine down (its images are free again), writes ini as
// machine.ini in dir and installs the machine it describes. A fatal test
// failure, with the loader's message, when it cannot be loaded: callers that
// go on after it wrap the call in ASSERT_NO_FATAL_FAILURE.
void useMachineFile(const TempDir& dir, const std::string& ini);
