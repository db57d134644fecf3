// The report file as the tests read it, and counting in its text.
#pragma once

#include <cstddef>
#include <string>

// Closes the report and returns what was written to it, its CR LF line ends
// made plain.
std::string closedReportText();

// How many times `what` occurs in `text`, overlapping occurrences included.
std::size_t countOf(const std::string& text, const std::string& what);
