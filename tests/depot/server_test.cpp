// The depot over HTTP on 127.0.0.1 (a port of its own choosing), and its
// command line: keys added from a .pub file, drives found by a text.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "depot/server.h"
#include "depot/upload.h"
#include "depot_fixture.h"
#include "log/keylist.h"
#include "support/tempdir.h"

using namespace depot_test;

namespace {

// Adds the upload as a sender makes it; the server, the store and the trusted key come from the
// base fixture.
class Served : public ServedOnEachDatabase {
protected:
    httplib::Result send(const Sent& s) {
        httplib::MultipartFormDataItems parts = {{"certificate", s.certificate, "1.json", "application/json"},
                                                 {"report", s.report, "1.LOG", "text/plain"}};
        // client() returns a new client at each call, so the threads of the concurrent test do not
        // share a connection.
        return client().Post("/api/v1/upload", parts);
    }

};

}  // namespace

// Each TEST_P of this suite runs once per name; the name reaches the fixture as its parameter and
// picks the database.
INSTANTIATE_TEST_SUITE_P(Databases, Served, ::testing::Values("sqlite", "postgresql"));

// Goes through the answers in turn on one store: taken, held already, incomplete, too large, no
// such route. The order counts, as the second upload is a repeat only because the first was taken.
TEST_P(Served, AnUploadIsAnsweredInJsonWithItsStatus) {
    auto r = send(run->finished);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(r->body.find("\"serial\":\"SER-TWO\""), std::string::npos) << r->body;

    r = send(run->finished);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find("already held"), std::string::npos) << r->body;

    // Only the certificate is sent. The missing report is what gets answered, before the "{}" is
    // judged as a certificate.
    r = client().Post("/api/v1/upload", httplib::MultipartFormDataItems{{"certificate", "{}", "1.json", ""}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("\"error\":\"missing part\""), std::string::npos) << r->body;

    // Beyond 64 MiB the server refuses the request before reading it.
    r = send({run->finished.certificate, std::string(depot::kMaxUploadBytes + 1, 'x')});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_NE(r->body.find("\"error\":\"too large\""), std::string::npos) << r->body;

    r = client().Get("/api/v1/nothing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // rfind with position 0 tests for a prefix: an unknown route also answers with a JSON error
    // and not with a page.
    EXPECT_EQ(r->body.rfind("{\"error\":", 0), 0u) << r->body;
}

// Eight threads send the same run at once. Whichever is first gets 201, the other seven 200, and
// none may get an error from the database because two of them met there.
TEST_P(Served, TheSameUploadFromManySendersAtOnceIsTakenOnce) {
    std::atomic<int> taken{0}, held{0}, other{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&] {
            const auto r = send(run->finished);
            if (r && r->status == 201) ++taken;
            else if (r && r->status == 200) ++held;
            else ++other;
        });
    // The counters are final, and the threads' references to them no longer used, only after every
    // join.
    for (auto& t : senders) t.join();
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(held, 7);
    EXPECT_EQ(other, 0);
    std::vector<depot::HeldDrive> drives;
    std::string why;
    ASSERT_TRUE(store->find({}, drives, why)) << why;
    // The run has two drives, so eight uploads must still leave two and not sixteen.
    EXPECT_EQ(drives.size(), 2u);
}

// Follows a site's first steps through the program itself: trust a key, hold a run, find a drive,
// add a user. The steps share one data directory and each builds on those before.
TEST(DepotCommandLine, KeysAreAddedFromAPubFileAndDrivesFoundByText) {
    TempDir program, data;
    const WrittenRun run = writeRun(program.path().string());
    const std::string depot = "./quellor-depot", dataDir = data.path().string();
    std::string said;

    const auto bad = data.write("bad.pub", keyLine(run) + "\nnot a key\n");
    EXPECT_EQ(runProgram({depot, "keys", "add", bad.string(), "--data", dataDir}, "", said), 1);
    EXPECT_NE(said.find("line 2: not a public key of 64 hex digits"), std::string::npos) << said;

    const auto pub = data.write("signing.pub", keyLine(run, "desk 1") + "\n");
    ASSERT_EQ(runProgram({depot, "keys", "add", pub.string(), "--data", dataDir}, "", said), 0) << said;
    EXPECT_NE(said.find("Trusted key "), std::string::npos) << said;
    EXPECT_NE(said.find(" desk 1"), std::string::npos) << said;

    {
        // The block closes this store before the program, a process of its own, opens the same
        // database for the search.
        auto store = sqliteStore(dataDir);
        ASSERT_TRUE(store);
        ASSERT_EQ(depot::takeUpload(*store, dataDir, run.finished.certificate, run.finished.report).status, 201);
    }
    // The search is in small letters while the serial is SER-ONE, so case must not matter.
    ASSERT_EQ(runProgram({depot, "find", "ser-one", "--data", dataDir}, "", said), 0) << said;
    // The nested finds give the position of the third tab, which cuts off the first three columns:
    // in "SER-ONE\tModel A\tAnn Example\t..." the tabs stand at 7, 15 and 27.
    EXPECT_EQ(said.substr(0, said.find('\t', said.find('\t', said.find('\t') + 1) + 1)),
              "SER-ONE\tModel A\tAnn Example");
    EXPECT_NE(said.find("\tcompleted\t"), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.size() - 6), "SOUND\n") << said;
    // One newline means one line: the run's other drive, SER-TWO, is not listed.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    // Finding nothing is told by exit code 1 alone, with no output, so a script can test for it.
    EXPECT_EQ(runProgram({depot, "find", "no such drive", "--data", dataDir}, "", said), 1);
    EXPECT_EQ(said, "");

    // The password comes on standard input and not as an argument. "short" has 5 characters and is
    // refused with 2.
    EXPECT_EQ(runProgram({depot, "users", "add", "ann", "--data", dataDir}, "short\n", said), 2);
    EXPECT_NE(said.find("at least 8 characters"), std::string::npos) << said;
    EXPECT_EQ(runProgram({depot, "users", "add", "ann", "--data", dataDir}, "a long secret\n", said), 0) << said;
    auto store = sqliteStore(dataDir);
    std::string why;
    const auto hash = store->userHash("ann", why);
    ASSERT_TRUE(hash) << why;
    EXPECT_EQ(hash->find("a long secret"), std::string::npos);
    // The stored text starts with the Argon2id mark of the encoded hash format, and the password
    // does not occur in it.
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
}

// Given a certificate and key, the depot serves HTTPS only, its cookies
// marked Secure. The server runs as its own process, stopped by SIGTERM.
TEST(DepotCommandLine, ServesHttpsWithACertificateAndKey) {
    TempDir program, data;
    const WrittenRun run = writeRun(program.path().string());
    const std::string dataDir = data.path().string(), cert = dataDir + "/tls.crt", key = dataDir + "/tls.key";
    std::string said;
    // Makes a self-signed certificate for one day; -nodes leaves the key without a passphrase, so
    // the server can start with nobody there to type one.
    ASSERT_EQ(runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                          "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"},
                         "", said),
              0)
        << said;
    const auto pub = data.write("signing.pub", keyLine(run) + "\n");
    ASSERT_EQ(runProgram({"./quellor-depot", "keys", "add", pub.string(), "--data", dataDir}, "", said), 0) << said;

    // The server chooses its own port (--listen with port 0), so its first line of output, read
    // through this pipe, is how the test learns it.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t server = ::fork();
    if (server == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl("./quellor-depot", "./quellor-depot", "serve", "--data", dataDir.c_str(), "--listen", "127.0.0.1:0",
                "--tls-certificate", cert.c_str(), "--tls-key", key.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Read byte by byte up to the first newline. The parent has closed its writing end, so a
    // server that dies early ends the loop instead of blocking it.
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    const std::string mark = "listening on https://127.0.0.1:";
    ASSERT_NE(line.find(mark), std::string::npos) << line;
    // stoi stops at the first character that is no digit, so whatever follows the port on the line
    // does no harm.
    const int port = std::stoi(line.substr(line.find(mark) + mark.size()));

    httplib::SSLClient tls("127.0.0.1", port);
    tls.enable_server_certificate_verification(false);  // made here, signed by nobody
    tls.set_read_timeout(30, 0);
    auto r = tls.Post("/api/v1/upload", httplib::MultipartFormDataItems{
                                            {"certificate", run.finished.certificate, "1.json", "application/json"},
                                            {"report", run.finished.report, "1.LOG", "text/plain"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
    r = tls.Get("/signin");
    ASSERT_TRUE(r);
    EXPECT_NE(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
    httplib::Client plain("127.0.0.1", port);
    plain.set_read_timeout(5, 0);
    r = plain.Get("/signin");
    // A TLS port may drop a plain request or answer it with an error; both pass, and only a served
    // page fails.
    EXPECT_TRUE(!r || r->status != 200) << "plain HTTP is not served";

    ::kill(server, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(server, &status, 0), server);
    // WIFEXITED is false for a process killed by a signal, so this shows that the server caught
    // SIGTERM and ended by itself with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
