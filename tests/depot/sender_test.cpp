// The sanitizer's sender against a real depot on 127.0.0.1: what a run
// writes in LOGS reaches the depot, also when the depot comes up only after
// the run, and the program is told which reports reached it.
#include <gtest/gtest.h>

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "depot/server.h"
#include "depot_fixture.h"
#include "log/depotsend.h"
#include "log/keylist.h"
#include "support/free_port.h"
#include "support/tempdir.h"

using namespace depot_test;

// One depot.ini after another is written into the same directory and read back into the same `s`.
TEST(DepotSetting, ReadsTheUrlAndRefusesWhatItCannotReach) {
    TempDir home;
    cert::DepotSetting s;
    std::string why;
    // No depot.ini yet: the answer is false with an empty reason, which sets a PC without a depot
    // apart from one whose file is wrong.
    EXPECT_FALSE(cert::readDepotSetting(home.path().string(), s, why));
    EXPECT_EQ(why, "");
    const struct {
        const char* ini;
        bool ok;
        const char* host;
        const char* port;
        const char* prefix;
        bool memory;
        const char* why;
    } cases[] = {
        {"URL=http://127.0.0.1:8080\r\n", true, "127.0.0.1", "8080", "", false, ""},
        {"URL=http://depot.example:81/site/\nLOGS=memory\n", true, "depot.example", "81", "/site", true, ""},
        {"URL=http://[::1]:9000\n", true, "::1", "9000", "", false, ""},
        {"URL=http://depot\n", true, "depot", "80", "", false, ""},
        {"URL=https://depot:443\n", false, "", "", "", false, "only an http:// depot"},
        {"LOGS=memory\n", false, "", "", "", false, "names no URL="},
        {"URL=http://depot:80a\n", false, "", "", "", false, "is not http://ADDR:PORT"},
    };
    for (const auto& c : cases) {
        home.write("depot.ini", c.ini);
        EXPECT_EQ(cert::readDepotSetting(home.path().string(), s, why), c.ok) << c.ini;
        // The accepted rows have an empty `why`, which is found in any text, so this check bears
        // on the refused rows.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.ini << why;
        // A refused file promises nothing about the fields of `s`, so they are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(s.host, c.host) << c.ini;
        EXPECT_EQ(s.port, c.port) << c.ini;
        EXPECT_EQ(s.prefix, c.prefix) << c.ini;
        EXPECT_EQ(s.logsInMemory, c.memory) << c.ini;
    }
}

TEST(DepotSetting, ReadsThePolicyKeyAndSaysWhyItIsNone) {
    TempDir home;
    cert::DepotSetting s;
    std::string why;
    // 62 zeros and "ab" make 64 digits, 32 bytes, of which only the last is not zero:
    // policyKey[31] is 0xab. The text after the key in the file is a label and must not disturb
    // it.
    const std::string key = std::string(62, '0') + "ab";
    home.write("depot.ini", "URL=http://depot\nPOLICY_KEY=" + key + " the site's depot\n");
    ASSERT_TRUE(cert::readDepotSetting(home.path().string(), s, why)) << why;
    EXPECT_TRUE(s.hasPolicyKey);
    EXPECT_EQ(s.policyKey[31], 0xab);
    EXPECT_EQ(s.policyKeyWhy, "");
    // One digit short, 63 in all. The reading still succeeds, and the reason goes to policyKeyWhy,
    // not to `why`: a bad key costs the policy but not the sending of reports.
    home.write("depot.ini", "URL=http://depot\nPOLICY_KEY=" + key.substr(1) + "\n");
    ASSERT_TRUE(cert::readDepotSetting(home.path().string(), s, why)) << "the depot is still reached";
    EXPECT_FALSE(s.hasPolicyKey);
    EXPECT_NE(s.policyKeyWhy.find("POLICY_KEY= is not a public key of 64 hex digits"), std::string::npos)
        << s.policyKeyWhy;
}

// A relay between the PC and the depot (as a site's proxy, or the
// emulator's forwarding) may hold the connection open after the answer:
// the answer ends where its Content-Length says.
TEST(DepotSetting, AnAnswerEndsAtItsLengthThoughTheConnectionStaysOpen) {
    // A bare socket plays the relay, since an ordinary HTTP server might close the connection by
    // itself and hide what is tested.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // The bind asked for port 0, so the system chose one; getsockname puts it into `a`, from where
    // it goes into the setting below.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);
    std::thread relay([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char request[4096];
        std::string got;
        // Reads up to the blank line that ends the request's headers, which may arrive in several
        // pieces.
        while (got.find("\r\n\r\n") == std::string::npos) {
            const ssize_t r = ::recv(c, request, sizeof request, 0);
            if (r <= 0) break;
            got.append(request, size_t(r));
        }
        // The body "METHOD=A.ME\n" is exactly 12 bytes. The header's name is in capitals because
        // header names are matched without regard to case.
        const std::string answer = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 12\r\n\r\nMETHOD=A.ME\n";
        if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {}
        while (::recv(c, request, sizeof request, 0) > 0) {}  // open until the PC closes it
        ::close(c);
    });
    cert::DepotSetting s;
    s.host = "127.0.0.1";
    s.port = std::to_string(ntohs(a.sin_port));
    std::string document, why;
    EXPECT_EQ(cert::fetchPolicy(s, 20, document, why), 200) << why;
    EXPECT_EQ(document, "METHOD=A.ME\n");
    // The relay leaves its last loop only when the other side closes, so this join also needs
    // fetchPolicy to have closed its connection.
    relay.join();
    ::close(listener);
}

// Plays the order of a real site: the sender starts, the run is written with no depot there, the
// failure is reported, and only then does the depot open on the port the sender already knows.
TEST(DepotSender, ARunsReportsReachTheDepotAlsoWhenItComesUpLate) {
    TempDir program, data;
    // The port must be known before the depot exists, as depot.ini names it; the server binds this
    // same number later.
    const int port = freeLoopbackPort();
    program.write("depot.ini", "URL=http://127.0.0.1:" + std::to_string(port) + "\n");
    ASSERT_TRUE(cert::startDepotSender(program.path().string(), 30));
    // Ended on every way out, before its folder goes: a later start in this
    // process reads depot.ini again.
    struct EndSender {
        // Locals are destroyed in reverse order, so this one, declared after `program`, ends the
        // sender while the directory still exists.
        ~EndSender() { cert::stopDepotSender(); }
    } endSender;

    // The run writes its report and certificate while the depot is down.
    const WrittenRun run = writeRun(program.path().string());
    std::vector<cert::ReportSent> told;
    // One deadline for both waits: what the first failed try uses up is no longer there for the
    // successful one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        told = cert::depotReportsSent();
        if (!told.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].report, "1.LOG");
    EXPECT_FALSE(told[0].reached);
    EXPECT_NE(told[0].why.find("cannot reach 127.0.0.1"), std::string::npos) << told[0].why;

    // The depot comes up: the sender's next try is taken.
    auto store = sqliteStore(data.path().string());
    ASSERT_TRUE(store);
    cert::TrustedKey key;
    std::string why;
    ASSERT_TRUE(cert::parseKeyLine(keyLine(run), key, why)) << why;
    // The run's key is trusted before the routes are served, so that the first upload to arrive
    // finds it.
    ASSERT_TRUE(store->addKey(key, why)) << why;
    httplib::Server server;
    depot::addRoutes(server, *store, data.path().string());
    ASSERT_TRUE(server.bind_to_port("127.0.0.1", port));
    std::thread serving([&] { server.listen_after_bind(); });
    while (std::chrono::steady_clock::now() < until) {
        told = cert::depotReportsSent();
        if (!told.empty() && told[0].reached) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above matters here: a stop() that came before the server was listening could be
    // lost, and the join would then never return.
    server.stop();
    serving.join();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].reached) << told[0].why;
    std::vector<depot::HeldDrive> drives;
    ASSERT_TRUE(store->find({}, drives, why)) << why;
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].state, "finished");
    depot::HeldDrive h;
    std::string certificate, report;
    ASSERT_TRUE(store->drive(drives[0].driveId, h, &certificate, &report, why)) << why;
    // What is held must equal the run's finished files byte for byte, not merely describe the same
    // drives.
    EXPECT_EQ(certificate, run.finished.certificate);
    EXPECT_EQ(report, run.finished.report);
}
