// The site's policy at the PC: asked of the depot depot.ini names, taken
// only signed by the key depot.ini holds for it; an unattended one shows the
// final warning with every drive and starts by itself after its countdown,
// which Alt+X stops.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sodium.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "app/wizard_fixture.h"
#include "log/depotsend.h"
#include "log/policy.h"
#include "log/signkey.h"
#include "support/report.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

// Each object generates a pair of its own, so a policy signed with one object's secret does not
// verify under another's pub.
struct KeyPair {
    uint8_t pub[cert::kPublicKeyBytes];
    uint8_t secret[cert::kSecretKeyBytes];
    KeyPair() { crypto_sign_keypair(pub, secret); }
};

// A depot that hands out `document` (404 while it is empty) on 127.0.0.1,
// and two drives for the policy to take.
class SitePolicyTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        ASSERT_TRUE(cert::cryptoReady());
        server.Get("/api/v1/policy", [this](const httplib::Request&, httplib::Response& res) {
            // The handler runs on a server thread while the test may be in serve(), so both take
            // the lock around document.
            std::lock_guard<std::mutex> hold(lock);
            if (document.empty()) res.status = 404;
            else res.set_content(document, "text/plain");
        });
        // The port is bound on the test's thread before the serving thread starts, because
        // depot.ini below needs the number.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serving = std::thread([this] { server.listen_after_bind(); });
        // The methods fill with different bytes, 11h and 22h, so an image's content shows which of
        // them ran.
        method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
        method("TWO.MET", "NAME=Two\r\nHEXA= 22\r\n");
        // NOINTERVENTION=0 leaves unattended running off here, so a run that starts by itself owes
        // that to the policy.
        dir.write("sanit.ini", "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=0\r\nDODSTYLEREPORT=0\r\n"
                               "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
        dir.write("depot.ini", "URL=http://127.0.0.1:" + std::to_string(port) +
                                   "\nPOLICY_KEY=" + cert::toHex(depot.pub, sizeof depot.pub) + " the site\n");
        c = image("c.img", 256, 'C');
        d = image("d.img", 256, 'D');
        machineFile("HARD0=c.img\nHARD1=d.img\n");
        // The loud row the countdown writes, as a screen that looks for a
        // key while it counts down shows it.
        display.onLook = [this] {
            const std::string row = trimmed(3);
            if (row.find("STARTING BY ITSELF") != std::string::npos) countdownRows.push_back(row);
            // False tells the screen that no key is waiting, so the countdown runs on to its end.
            return false;
        };
    }
    void TearDown() override {
        // stop() makes listen_after_bind() return, which lets join() finish. The thread must be
        // joined before the members go, since destroying a joinable std::thread ends the process.
        server.stop();
        serving.join();
        resetLists();
        WizardTest::TearDown();
    }
    // Takes effect at the next request; an empty text brings the 404 back, which stands for a
    // depot without a policy.
    void serve(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        document = text;
    }

    KeyPair depot;
    httplib::Server server;
    std::thread serving;
    std::mutex lock;
    std::string document;
    int port = 0;
    fs::path c, d;
    std::vector<std::string> countdownRows;
};

const std::string kUnattendedTwo = "METHOD=TWO.MET\nALL_AT_ONCE=1\nUNATTENDED=1\nCOUNTDOWN=1\n";

}  // namespace

TEST_F(SitePolicyTest, AVerifiedUnattendedPolicyStartsEveryDriveByItselfAfterItsCountdown) {
    serve(cert::signPolicy(kUnattendedTwo, depot.secret));
    // The only key of the test. Were the wizard to open as usual, its first screen would take it
    // and leave, and both images would keep their old bytes.
    keys({kbAltX});  // the completion screen

    EXPECT_EQ(domain(), 0);
    EXPECT_LT(pageWith("Press Tab to continue >>"), 0) << "no wizard screen before the warning";
    ASSERT_FALSE(countdownRows.empty());
    EXPECT_NE(countdownRows.front().find("STARTING BY ITSELF IN 1 s (the site's policy): Alt+X stops it"),
              std::string::npos)
        << countdownRows.front();
    EXPECT_TRUE(fAllAtOnce);
    EXPECT_EQ(readFile(c), std::string(256 * 512, '\x22'));
    EXPECT_EQ(readFile(d), std::string(256 * 512, '\x22'));
}

TEST_F(SitePolicyTest, AltXStopsTheCountdownAndTheOperatorDecides) {
    serve(cert::signPolicy("METHOD=TWO.MET\nUNATTENDED=1\nCOUNTDOWN=30\n", depot.secret));
    // Alt+X as soon as the countdown looks for a key, then Alt+X again on
    // the warning: the program ends.
    display.onLook = [this] {
        // True is returned only at the first look that finds the countdown row. The recorded row
        // makes later looks answer false, so the screen is told of a waiting key once and the
        // second Alt+X is left for the warning's own wait.
        if (trimmed(3).find("STARTING BY ITSELF") == std::string::npos || !countdownRows.empty()) return false;
        countdownRows.push_back(trimmed(3));
        return true;
    };
    keys({kbAltX, kbAltX});

    EXPECT_EQ(domain(), 0);
    ASSERT_EQ(countdownRows.size(), 1u);
    const int stopped = pageWith("The countdown is stopped: start with Alt+S, or Alt+X to exit.");
    ASSERT_GE(stopped, 0);
    // Stopping the countdown does not drop the policy: its method stays chosen.
    EXPECT_NE(display.pageText(size_t(stopped)).find("Sanitize method: Two"), std::string::npos);
    EXPECT_EQ(readFile(c), std::string(256 * 512, 'C'));
    EXPECT_EQ(readFile(d), std::string(256 * 512, 'D'));
}

TEST_F(SitePolicyTest, APolicyThatDoesNotVerifyIsIgnoredAndToldAndNothingStarts) {
    const KeyPair other;
    std::string tampered = cert::signPolicy("METHOD=TWO.MET\nUNATTENDED=0\nCOUNTDOWN=1\n", depot.secret);
    // The replacement has the same 12 characters but for the last digit, so a single changed byte
    // must be enough to break the signature.
    tampered.replace(tampered.find("UNATTENDED=0"), 12, "UNATTENDED=1");
    const struct {
        const char* what;
        std::string document;
        const char* told;
    } cases[] = {
        {"signed by another key", cert::signPolicy(kUnattendedTwo, other.secret),
         "The site's policy is IGNORED: the policy's signature does not verify"},
        {"tampered", tampered, "The site's policy is IGNORED: the policy's signature does not verify"},
        {"unsigned", kUnattendedTwo, "The site's policy is IGNORED: the policy is not signed"},
        {"absent", "", "The depot hands out no policy: the operator chooses."},
        {"a method METHODS lacks", cert::signPolicy("METHOD=GONE.MET\nUNATTENDED=1\n", depot.secret),
         "The site's policy is IGNORED: its method GONE.MET is not in METHODS."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        serve(k.document);
        // Pages and rows of the case before would otherwise satisfy or spoil the checks below.
        display.seen.clear();
        countdownRows.clear();
        keys({kbAltX});  // the first screen: leave
        EXPECT_EQ(domain(), 0);
        const int intro = pageWith("Press Tab to continue >>");
        ASSERT_GE(intro, 0);
        EXPECT_NE(pageWith(k.told), -1) << display.pageText(size_t(intro));
        EXPECT_TRUE(countdownRows.empty());
        EXPECT_EQ(readFile(c), std::string(256 * 512, 'C'));
        resetLists();
        // Each domain() with a depot.ini starts a sender, so it is stopped before the next case
        // runs domain() again.
        cert::stopDepotSender();
    }
}
