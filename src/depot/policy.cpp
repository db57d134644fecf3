// Divisions: the file; the route; the command line.
#include "depot/policy.h"

#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "depot/upload.h"
#include "log/policy.h"
#include "log/signkey.h"
#include "log/syncdir.h"

namespace depot {

// ---- The file ----

std::string policyPath(const std::string& dataDir) { return dataDir + "/policy"; }

namespace {

// False means only that the file could not be opened, which the callers take as "no policy". An
// empty file opens, so it gives true with an empty document.
bool readPolicy(const std::string& dataDir, std::string& document) {
    std::ifstream in(policyPath(dataDir), std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    document = s.str();
    return true;
}

// Through a new file renamed over the old: a PC never reads half a policy.
bool writePolicy(const std::string& dataDir, const std::string& document, std::string& why) {
    // The new file lies in the same directory as the policy, because a rename replaces its target
    // in one step only within one file system.
    const std::string next = policyPath(dataDir) + ".new";
    ::unlink(next.c_str());
    // O_EXCL insists on a file made by this call, so a leftover of an earlier broken run has to be
    // unlinked first or the open fails with EEXIST. O_NOFOLLOW keeps a symbolic link of that name
    // from leading the write elsewhere.
    const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = next + ": " + std::strerror(errno);
        return false;
    }
    // A short write counts as a failure and is not continued. The fsync comes before the rename,
    // since otherwise a power cut could leave the policy's name on a file whose contents never
    // reached the disk.
    const bool written = ::write(fd, document.data(), document.size()) == ssize_t(document.size()) && ::fsync(fd) == 0;
    // The order of the three conditions matters: close runs first, so the descriptor is given back
    // even after a failed write, and the rename is reached only when everything before it worked.
    // On failure the old policy therefore stays in place.
    if (::close(fd) != 0 || !written || ::rename(next.c_str(), policyPath(dataDir).c_str()) != 0) {
        why = policyPath(dataDir) + ": " + std::strerror(errno);
        ::unlink(next.c_str());
        return false;
    }
    // The rename changes the directory and not the file, so the fsync above does not cover it.
    syncDirectory(dataDir);
    return true;
}

}  // namespace

// ---- The route ----

void addPolicyRoute(httplib::Server& server, const std::string& dataDir) {
    // The directory is captured by copy, as the handler outlives this call. The file is read anew
    // at each request, so a running server needs no signal or restart after a policy is set or
    // cleared.
    server.Get("/api/v1/policy", [dataDir](const httplib::Request&, httplib::Response& res) {
        std::string document;
        if (!readPolicy(dataDir, document)) {
            const Answer a = refusal(404, "no policy", "this depot hands out no policy");
            res.status = a.status;
            res.set_content(a.json, "application/json");
            return;
        }
        res.set_content(document, "text/plain");
    });
}

// ---- The command line ----

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: quellor-depot policy set --data DIR [--method FILE] [--option KEY=0|1]...\n"
                 "                               [--all-at-once] [--unattended] [--countdown SECONDS]\n"
                 "       quellor-depot policy show|clear|key --data DIR\n");
    return 2;
}

}  // namespace

int policyMain(const std::vector<std::string>& args) {
    // Numbers such as the countdown stay text here; parsePolicyText judges them together with all
    // other settings.
    std::string dataDir, verb;
    std::string text;  // the settings, a line each, as the document has them
    std::vector<std::string> lines;
    bool allAtOnce = false, unattended = false;
    std::string countdown = "60", method;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that lacks its value at the end of the line matches no branch below, not even
        // the verb's, since it begins with "--", and so ends in the usage text.
        const bool hasValue = i + 1 < args.size();
        if (a == "--data" && hasValue) dataDir = args[++i];
        else if (a == "--method" && hasValue) method = args[++i];
        else if (a == "--option" && hasValue) lines.push_back(args[++i]);
        else if (a == "--countdown" && hasValue) countdown = args[++i];
        else if (a == "--all-at-once") allAtOnce = true;
        else if (a == "--unattended") unattended = true;
        else if (verb.empty() && a.rfind("--", 0) != 0) verb = a;
        else return usage();
    }
    if (dataDir.empty() || !(verb == "set" || verb == "show" || verb == "clear" || verb == "key")) return usage();
    // The settings belong to set alone. With another verb they are refused, so nobody takes them
    // as stored.
    if (verb != "set" && (allAtOnce || unattended || !method.empty() || !lines.empty() || countdown != "60"))
        return usage();
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    if (ec) {
        std::fprintf(stderr, "quellor-depot: %s: %s\n", dataDir.c_str(), ec.message().c_str());
        return 1;
    }
    std::string document, why;
    if (verb == "show") {
        if (!readPolicy(dataDir, document)) {
            std::fprintf(stderr, "quellor-depot: this depot hands out no policy\n");
            return 1;
        }
        std::fputs(document.c_str(), stdout);
        return 0;
    }
    if (verb == "clear") {
        if (::unlink(policyPath(dataDir).c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "quellor-depot: %s: %s\n", policyPath(dataDir).c_str(), std::strerror(errno));
            return 1;
        }
        syncDirectory(dataDir);
        std::printf("This depot hands out no policy.\n");
        return 0;
    }
    // Loaded only now, so show and clear work even where the key cannot be used. The key verb
    // passes through here too and needs a usable key before it prints the public line.
    const cert::SigningKey key = cert::loadSigningKey(dataDir);
    if (!key.usable) {
        std::fprintf(stderr, "quellor-depot: the depot's key: %s\n", key.why.c_str());
        return 1;
    }
    const std::string keyLine = cert::publicKeyLine(key.publicKey, "");
    if (verb == "key") {
        std::fputs(keyLine.c_str(), stdout);
        return 0;
    }
    // set: the settings checked as a PC reads them, before anything is signed.
    if (!method.empty()) text += "METHOD=" + method + "\n";
    // Option lines go in as typed. With --option A=1 --unattended the text becomes A=1,
    // ALL_AT_ONCE=0, UNATTENDED=1, COUNTDOWN=60, a line each.
    for (const std::string& l : lines) text += l + "\n";
    text += std::string("ALL_AT_ONCE=") + (allAtOnce ? "1" : "0") + "\n";
    text += std::string("UNATTENDED=") + (unattended ? "1" : "0") + "\n";
    text += "COUNTDOWN=" + countdown + "\n";
    cert::SitePolicy policy;
    if (!cert::parsePolicyText(text, policy, why)) {
        std::fprintf(stderr, "quellor-depot: the policy: %s\n%s", why.c_str(), text.c_str());
        return 1;
    }
    // What is signed is the text written back from the parsed policy, not the text put together
    // above, so the document holds just what the parser understood.
    if (!writePolicy(dataDir, cert::signPolicy(cert::policyText(policy), key.secretKey), why)) {
        std::fprintf(stderr, "quellor-depot: %s\n", why.c_str());
        return 1;
    }
    std::fputs(cert::policyText(policy).c_str(), stdout);
    std::printf("Signed by the depot's key (POLICY_KEY= in a PC's depot.ini):\n%s", keyLine.c_str());
    return 0;
}

}  // namespace depot
