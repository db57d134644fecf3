// The site's policy: `quellor-depot policy set` signs it with the depot's
// own key, made private in its directory, and GET /api/v1/policy hands it
// out as it stands at each request.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "depot/policy.h"
#include "depot/server.h"
#include "depot_fixture.h"
#include "log/keylist.h"
#include "log/policy.h"
#include "support/tempdir.h"

using namespace depot_test;

TEST(DepotPolicy, SetSignsWithTheDepotsOwnKeyAndTheRouteServesItAsItStands) {
    TempDir data;
    const std::string dir = data.path().string(), depot = "./quellor-depot";
    std::string said;
    ASSERT_EQ(runProgram({depot, "policy", "set", "--data", dir, "--method", "ZERO.MET", "--option", "VERIFY=1",
                          "--option", "NOINTERVENTION=1", "--all-at-once", "--unattended", "--countdown", "30"},
                         "", said),
              0)
        << said;
    struct stat keys {}, key {};
    ASSERT_EQ(::stat((dir + "/KEYS").c_str(), &keys), 0);
    ASSERT_EQ(::stat((dir + "/KEYS/signing.key").c_str(), &key), 0);
    EXPECT_EQ(keys.st_mode & 0777, 0700u);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    // The key line it prints is the one the depot's directory keeps, a line
    // of a key list.
    std::ifstream pubFile(dir + "/KEYS/signing.pub");
    std::string pubLine;
    std::getline(pubFile, pubLine);
    cert::TrustedKey depotKey;
    std::string why;
    ASSERT_TRUE(cert::parseKeyLine(pubLine, depotKey, why)) << why;
    EXPECT_NE(said.find(depotKey.hex + "\n"), std::string::npos) << said;
    ASSERT_EQ(runProgram({depot, "policy", "key", "--data", dir}, "", said), 0);
    EXPECT_EQ(said, depotKey.hex + "\n");

    httplib::Server server;
    depot::addPolicyRoute(server, dir);
    const int port = depot::bindServer(server, "127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    auto served = [&](cert::SitePolicy& p, std::string& reason) {
        auto r = client.Get("/api/v1/policy");
        if (!r) return -1;
        if (r->status == 200 && !cert::verifyPolicy(r->body, depotKey.publicKey, p, reason)) return -2;
        return r->status;
    };
    cert::SitePolicy p;
    EXPECT_EQ(served(p, why), 200) << why;
    EXPECT_EQ(p.method, "ZERO.MET");
    EXPECT_TRUE(p.unattended && p.allAtOnce);
    EXPECT_EQ(p.countdown, 30);
    EXPECT_EQ(p.options.size(), 2u);

    // A policy set again is signed by the same key and served at once.
    ASSERT_EQ(runProgram({depot, "policy", "set", "--data", dir, "--method", "ONES.MET"}, "", said), 0) << said;
    EXPECT_EQ(served(p, why), 200) << why;
    EXPECT_EQ(p.method, "ONES.MET");
    EXPECT_FALSE(p.unattended);
    EXPECT_EQ(p.countdown, 60);

    // Settings a PC would refuse are never signed, and the policy served
    // stays the one before.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--method", "../ZERO.MET"},
                                                {"--option", "WIPEALL=1"},
                                                {"--unattended"},
                                                {"--method", "ZERO.MET", "--countdown", "0"}}) {
        std::vector<std::string> argv = {depot, "policy", "set", "--data", dir};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(runProgram(argv, "", said), 1) << bad[0] << ": " << said;
    }
    EXPECT_EQ(served(p, why), 200) << why;
    EXPECT_EQ(p.method, "ONES.MET");

    ASSERT_EQ(runProgram({depot, "policy", "clear", "--data", dir}, "", said), 0) << said;
    auto r = client.Get("/api/v1/policy");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find("no policy"), std::string::npos) << r->body;
    server.stop();
    serving.join();
}
