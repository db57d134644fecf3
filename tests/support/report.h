// The report file as the tests read it.
#pragma once

#include <string>

// Closes the report and returns what was written to it, its CR LF line ends
// made plain.
std::string closedReportText();
