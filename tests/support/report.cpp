/*
 * Closes the log before reading it back, and counts matches in text.
 */
#include "support/report.h"

#include "log/logging.h"
#include "support/tempdir.h"

std::string closedReportText() {
    log_donelogging();
    const std::string s = readFile(log_getlogfilename());
    std::string plain;
    // Only a CR directly before an LF is dropped; a lone CR stays visible to the test.
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) plain += s[i];
    return plain;
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
