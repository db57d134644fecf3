// The final warning at a PC whose reports only a depot keeps (depot.ini
// with LOGS=memory): it says where the reports go, a start waits while the
// depot does not answer, and Alt+N starts without a report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "app/wizard_fixture.h"
#include "methods/wtools.h"
#include "support/free_port.h"
#include "support/report.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

class DepotWarning : public WizardTest {
protected:
    void TearDown() override {
        fCancelPressed = 0;
        resetLists();
        WizardTest::TearDown();
    }
};

}  // namespace

TEST_F(DepotWarning, AStartWaitsForTheDepotOrGoesWithoutAReport) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    dir.write("sanit.ini", "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
                           "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    dir.write("depot.ini", "URL=" + url + "\nLOGS=memory\n");
    const fs::path c = image("c.img", 256, 'C');
    machineFile("HARD0=c.img\n");
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab});
    keys({kbAltS});  // the depot does not answer: no start
    keys({kbAltN});  // without a report
    keys({kbAltX});  // the completion screen

    EXPECT_EQ(domain(), 0);
    const int warning = pageWith("Reports go to the depot " + url + " only.");
    ASSERT_GE(warning, 0);
    const int refused = pageWith("The depot does not answer: Alt+S to try again, Alt+N without a report", warning);
    ASSERT_GT(refused, warning);
    EXPECT_EQ(display.pageText(size_t(refused)).find("Sanitizing..."), std::string::npos);
    EXPECT_GT(pageWith("Sanitize Completed.", refused), refused);
    EXPECT_EQ(readFile(c), std::string(256 * 512, '\x11'));
    EXPECT_TRUE(fs::is_empty(logs())) << "a run started without a report keeps none";
    EXPECT_EQ(HD_fLogging, 1) << "the report option comes back after the run";
}
