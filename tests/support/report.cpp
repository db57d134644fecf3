#include "support/report.h"

#include "log/logging.h"
#include "support/tempdir.h"

std::string closedReportText() {
    log_donelogging();
    const std::string s = readFile(log_getlogfilename());
    std::string plain;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) plain += s[i];
    return plain;
}
