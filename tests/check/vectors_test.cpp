// The checker agrees with every test vector of docs/certificate.md: each
// line of docs/certificate-vectors/vectors.txt ends with its exit status,
// and each vector's 1.canonical is the canonical form its signature covers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "check/quellor_check.h"
#include "log/json.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

fs::path vectorsDir() {
    const char* source = std::getenv("DORVEL_SOURCE_DIR");
    return fs::path(source ? source : ".") / "docs" / "certificate-vectors";
}

}  // namespace

TEST(CertificateVectors, TheCheckerEndsEachAsTheListSays) {
    const fs::path dir = vectorsDir();
    const std::string list = readFile(dir / "vectors.txt");
    ASSERT_FALSE(list.empty()) << dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir);  // the list's paths are from there
    std::istringstream lines(list);
    std::string line;
    int vectors = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        if (args.empty() || args[0][0] == '#') continue;
        SCOPED_TRACE(line);
        ASSERT_GE(args.size(), 3u);
        const int expected = std::stoi(args.back());
        // argv: the program, then the words between the name and the status.
        args.pop_back();
        args[0] = "quellor-check";
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        const int verdict = cert::quellorCheckMain(int(argv.size()), argv.data());
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(verdict, expected) << said;
        ++vectors;
    }
    fs::current_path(before);
    EXPECT_GT(vectors, 0);
}

TEST(CertificateVectors, EachCanonicalFileIsTheCanonicalFormOfItsCertificate) {
    for (const auto& e : fs::directory_iterator(vectorsDir())) {
        if (!e.is_directory()) continue;
        SCOPED_TRACE(e.path().filename().string());
        cert::Json file;
        std::string why;
        ASSERT_TRUE(cert::parseJson(readFile(e.path() / "1.json"), file, why)) << why;
        ASSERT_NE(file.member("certificate"), nullptr);
        EXPECT_EQ(cert::canonicalJson(*file.member("certificate")), readFile(e.path() / "1.canonical"));
    }
}
