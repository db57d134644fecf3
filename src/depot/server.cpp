// Divisions: the routes; serving; the command line.
#include "depot/server.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "depot/policy.h"
#include "depot/pxe.h"
#include "depot/upload.h"
#include "depot/web.h"
#include "log/json.h"
#include "log/keylist.h"

namespace depot {

// ---- The routes ----

namespace {

// Carries an Answer over to the library's response; the body is JSON whatever the status.
void answer(httplib::Response& res, const Answer& a) {
    res.status = a.status;
    res.set_content(a.json, "application/json");
}

}  // namespace

// The handlers keep a reference to the store, which must outlive the server, and a copy of the
// scratch path. Call it before the server starts to listen.
void addRoutes(httplib::Server& server, Store& store, const std::string& scratch, bool secure) {
    // The library refuses a longer body with 413 before a handler runs; the error handler below
    // then words that answer.
    server.set_payload_max_length(kMaxUploadBytes);
    server.Post("/api/v1/upload", [&store, scratch](const httplib::Request& req, httplib::Response& res) {
        // Both parts must be there, though either may be empty here; takeUpload judges what they
        // hold.
        if (!req.is_multipart_form_data() || !req.has_file("certificate") || !req.has_file("report")) {
            answer(res, refusal(400, "missing part",
                                "an upload is multipart form data with the parts certificate and report"));
            return;
        }
        answer(res, takeUpload(store, scratch, req.get_file_value("certificate").content,
                               req.get_file_value("report").content));
    });
    server.Post("/api/v1/progress", [&store](const httplib::Request& req, httplib::Response& res) {
        // Takes a field from a multipart part or, failing that, from a form or query parameter, so
        // a client may send either kind. A field that is in neither comes back empty and counts as
        // missing.
        auto field = [&](const char* name) {
            if (req.has_file(name)) return req.get_file_value(name).content;
            return req.has_param(name) ? req.get_param_value(name) : std::string();
        };
        const std::string key = field("public_key"), start = field("start"), report = field("report");
        // The three fields that together identify a run are required. The progress text itself may
        // be empty and is passed on as it is.
        if (key.empty() || start.empty() || report.empty()) {
            answer(res, refusal(400, "missing part", "a progress note names public_key, start and report"));
            return;
        }
        answer(res, takeProgress(store, key, start, report, field("progress")));
    });
    addWebRoutes(server, store, secure);
    // Errors the server itself answers (too large, no such page) in JSON for
    // the API and in words for the page.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        // The library calls this for its own errors and also for error answers that a handler
        // gave. Those already have a body, such as the JSON of a refused upload, and must not be
        // overwritten.
        if (!res.body.empty()) return;
        // A body that is too large gets JSON whatever its path; other errors outside /api/ get a
        // line of plain text.
        if (req.path.rfind("/api/", 0) == 0 || res.status == 413) {
            if (res.status == 413) answer(res, refusal(413, "too large", "an upload holds at most 64 MiB"));
            else answer(res, refusal(res.status, "refused", "HTTP status " + std::to_string(res.status)));
        } else {
            res.set_content(res.status == 404 ? "No such page\n" : "Refused\n", "text/plain");
        }
    });
}

int bindServer(httplib::Server& server, const std::string& host, int port) {
    // Shared with the callback, because the server keeps that callback after this function has
    // returned. -1 means that no socket was made.
    auto listening = std::make_shared<int>(-1);
    server.set_socket_options([listening](socket_t sock) {
        // Setting a callback replaces the library's own, so its usual options have to be applied
        // here by hand.
        httplib::default_socket_options(sock);
        *listening = sock;
    });
    // Port 0 lets the system choose, and the port chosen is what is returned. Any other port is
    // returned unchanged or as -1.
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    // Listening again on a listening socket only sets its queue's length.
    if (bound > 0 && *listening >= 0) ::listen(*listening, 1024);
    return bound;
}

// On false, host and port may already have been written to, so the caller must not use them.
bool splitListen(const std::string& listen, std::string& host, int& port) {
    // The last colon divides the two, as an IPv6 address has colons of its own: "[::]:8080" gives
    // the host "::" and port 8080. An empty host is refused, so ":8080" does not pass.
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = listen.substr(0, colon);
    // The brackets belong to the notation and not to the address, and are taken off before
    // binding.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string digits = listen.substr(colon + 1);
    // At most five digits and nothing else, so the conversion can neither throw nor overflow: the
    // largest value it meets is 99999, which the range check then refuses.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

// ---- Serving ----

namespace {

// A signal handler is given no argument of ours, so the running server is reached through this
// pointer. It is null except while serve listens, and then the handler does nothing.
httplib::Server* serving = nullptr;

void stopServing(int) {
    if (serving) serving->stop();
}

int usage() {
    std::fprintf(stderr,
                 "usage: quellor-depot serve --data DIR [--listen ADDR:PORT] [--database URL]\n"
                 "                            [--tls-certificate FILE --tls-key FILE]\n"
                 "       quellor-depot keys add FILE [--data DIR] [--database URL]\n"
                 "       quellor-depot users add NAME [--data DIR] [--database URL]   (password on stdin)\n"
                 "       quellor-depot find TEXT [--data DIR] [--database URL]\n"
                 "       quellor-depot policy set|show|clear|key --data DIR ...\n"
                 "       quellor-depot pxe DIR --url URL --kernel FILE --initrd FILE [--data DIR]\n");
    return 2;
}

// A store over the database the options name, its tables made.
std::unique_ptr<Store> openStore(const std::string& dataDir, const std::string& url) {
    // Gives null on failure, with the message already printed; the caller only has to exit.
    std::string why;
    // The directory is made only when no database URL is given, as it then has to hold the
    // database.
    if (url.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dataDir, ec);
        if (ec) {
            std::fprintf(stderr, "quellor-depot: %s: %s\n", dataDir.c_str(), ec.message().c_str());
            return nullptr;
        }
    }
    auto db = openDatabase(dataDir, url, why);
    if (!db) {
        std::fprintf(stderr, "quellor-depot: %s\n", why.c_str());
        return nullptr;
    }
    // The store takes over the database and closes it with its own end.
    auto store = std::make_unique<Store>(std::move(db));
    if (!store->ready(why)) {
        std::fprintf(stderr, "quellor-depot: the database's tables: %s\n", why.c_str());
        return nullptr;
    }
    return store;
}

// A value from a certificate on one line of a terminal: control characters
// as \xNN, a tab never inside a field.
std::string plain(const std::optional<std::string>& s) {
    // An absent and an empty value both print as "-", so that a column never vanishes from the
    // output.
    if (!s || s->empty()) return "-";
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 letters, are not negative and pass
    // unchanged.
    for (const unsigned char c : *s) {
        if (c < 0x20 || c == 0x7f) {
            // Four characters and the final zero: the escape byte becomes \x1b.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

int serve(const ServeOptions& o, Store& store) {
    std::string host;
    int port = 0;
    // A wrong argument gives 2, as the usage text does; what fails at run time gives 1.
    if (!splitListen(o.listen, host, port)) {
        std::fprintf(stderr, "quellor-depot: --listen takes ADDR:PORT, not %s\n", o.listen.c_str());
        return 2;
    }
    // The scratch space lies in the depot's directory even when the database is elsewhere, which
    // is why serve needs --data in any case.
    const std::string scratch = o.dataDir + "/scratch";
    std::error_code ec;
    std::filesystem::create_directories(scratch, ec);
    if (ec) {
        std::fprintf(stderr, "quellor-depot: %s: %s\n", scratch.c_str(), ec.message().c_str());
        return 1;
    }
    // What checks cut short by a crash left there.
    for (const auto& e : std::filesystem::directory_iterator(scratch, ec))
        if (e.path().filename().string().rfind("check.", 0) == 0) std::filesystem::remove_all(e.path(), ec);
    // Held by the base class, so everything after this block is the same with and without TLS.
    std::unique_ptr<httplib::Server> server;
    if (!o.tlsCertificate.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(o.tlsCertificate.c_str(), o.tlsKey.c_str());
        // The constructor reports nothing itself; a certificate that cannot be loaded or does not
        // fit its key shows only here.
        if (!tls->is_valid()) {
            std::fprintf(stderr, "quellor-depot: %s, %s: not a usable certificate and key\n",
                         o.tlsCertificate.c_str(), o.tlsKey.c_str());
            return 1;
        }
        server = std::move(tls);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    addRoutes(*server, store, scratch, !o.tlsCertificate.empty());
    addPolicyRoute(*server, o.dataDir);
    // The checks run on as many threads as the machine has, and more: a
    // commit waits for its sync, not for a processor.
    server->new_task_queue = [] { return new httplib::ThreadPool(std::max(16u, 4 * std::thread::hardware_concurrency())); };
    // Routes and thread pool are set before this. From the bind on, connections may queue up, but
    // they are served only once listen_after_bind runs.
    const int bound = bindServer(*server, host, port);
    if (bound < 0) {
        std::fprintf(stderr, "quellor-depot: cannot listen on %s\n", o.listen.c_str());
        return 1;
    }
    std::printf("quellor-depot: listening on %s://%s:%d/\n", o.tlsCertificate.empty() ? "http" : "https",
                host.c_str(), bound);
    // The next step blocks for as long as the server runs, and output into a pipe or a log is
    // buffered, so without the flush the port chosen for 0 would not be seen.
    std::fflush(stdout);
    // Set before the handlers are installed, so that a signal finds the server from the first
    // moment on.
    serving = server.get();
    std::signal(SIGTERM, stopServing);
    std::signal(SIGINT, stopServing);
    // Returns when the server has stopped, for instance by one of the two signals.
    server->listen_after_bind();
    serving = nullptr;
    return 0;
}

}  // namespace

// ---- The command line ----

int depotMain(int argc, char** argv) {
    // Words are the arguments that are neither options nor their values: the verb first, then its
    // operands.
    std::vector<std::string> args(argv + 1, argv + argc), words;
    // The policy needs no database: the depot's directory holds it.
    if (!args.empty() && args[0] == "policy") return policyMain({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "pxe") return pxeMain({args.begin() + 1, args.end()});
    ServeOptions o;
    std::string url;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves the loop's index past the value it takes. A value is taken as it stands, even when
        // it begins with "--".
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--data") {
            if (!value(o.dataDir)) return usage();
        } else if (a == "--listen") {
            if (!value(o.listen)) return usage();
        } else if (a == "--database") {
            if (!value(url)) return usage();
        } else if (a == "--tls-certificate") {
            if (!value(o.tlsCertificate)) return usage();
        } else if (a == "--tls-key") {
            if (!value(o.tlsKey)) return usage();
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            words.push_back(a);
        }
    }
    // Without --data a database URL is enough for all verbs but serve, which also keeps its
    // scratch space and the policy in the directory.
    if (words.empty() || (o.dataDir.empty() && (words[0] == "serve" || url.empty())))
        return usage();
    // True when exactly one of the two is given.
    if (o.tlsCertificate.empty() != o.tlsKey.empty()) {
        std::fprintf(stderr, "quellor-depot: TLS takes both --tls-certificate and --tls-key\n");
        return 2;
    }
    const std::string& verb = words[0];
    // The whole form of the command is checked before the store is opened, so a mistyped one makes
    // neither a directory nor tables.
    if (!(verb == "serve" && words.size() == 1) && !(verb == "find" && words.size() == 2) &&
        !((verb == "keys" || verb == "users") && words.size() == 3 && words[1] == "add"))
        return usage();
    auto store = openStore(o.dataDir, url);
    if (!store) return 1;
    std::string why;
    if (verb == "serve") return serve(o, *store);
    if (verb == "keys") {
        std::ifstream in(words[2], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<cert::TrustedKey> keys;
        // Catches a file that cannot be opened. An empty one gets past this and is refused below
        // for holding no key.
        if (!in) {
            std::fprintf(stderr, "quellor-depot: %s: cannot be read\n", words[2].c_str());
            return 1;
        }
        if (!cert::parseKeyList(text.str(), keys, why) || keys.empty()) {
            std::fprintf(stderr, "quellor-depot: %s: %s\n", words[2].c_str(),
                         keys.empty() && why.empty() ? "holds no key" : why.c_str());
            return 1;
        }
        // Each key is stored by a statement of its own, so those before a failing one stay.
        // Running the command again is harmless, as a key already there only takes its label anew.
        for (const auto& k : keys) {
            if (!store->addKey(k, why)) {
                std::fprintf(stderr, "quellor-depot: %s\n", why.c_str());
                return 1;
            }
            std::printf("Trusted key %s%s%s\n", cert::keyFingerprint(k.publicKey).c_str(),
                        k.label.empty() ? "" : " ", plain(k.label).c_str());
        }
        return 0;
    }
    if (verb == "users") return addUserFromInput(*store, words[2]);
    // find
    Search s;
    // Goes over serial, model, operator and media at once; the search's other fields stay unset.
    s.any = words[1];
    // A terminal has no pages to turn, so the limit is set high enough to act only as a bound on
    // memory.
    s.limit = 1000000;
    std::vector<HeldDrive> found;
    if (!store->find(s, found, why)) {
        std::fprintf(stderr, "quellor-depot: %s\n", why.c_str());
        return 1;
    }
    // One line for each drive with seven tab-separated fields, in the order serial, model,
    // operator, media, how it ended, start and verdict.
    for (const HeldDrive& h : found)
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", plain(h.drive.serial).c_str(), plain(h.drive.model).c_str(),
                    plain(h.operatorName).c_str(), plain(h.media).c_str(), plain(h.drive.ended).c_str(),
                    plain(h.start).c_str(), h.verdict.c_str());
    // Like grep, a search without a hit exits 1, so a script can test for a drive without reading
    // the output.
    return found.empty() ? 1 : 0;
}

}  // namespace depot
