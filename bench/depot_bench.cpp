// How many uploads a depot takes per second, each checked by the checker's
// code and committed before its answer, and their latency, with 200 senders
// at once on 127.0.0.1 (each upload on a connection of its own, as PCs send
// them), on SQLite and on PostgreSQL (a throwaway cluster, as the tests
// make it). Every upload is a distinct run: one run's certificate with its
// start changed and signed again with the run's key. Then the web search
// over the drives held. Bounded: a fixed count of uploads, and each sender
// stops after 120 seconds.
//
// Usage: bench_depot [uploads] [senders] [drives]   (default 10000 uploads,
// 200 senders, and 1,000,000 drives added straight into the database before
// the searches)
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "depot/server.h"
#include "depot_fixture.h"
#include "log/certificate.h"
#include "log/json.h"
#include "log/keylist.h"
#include "log/signkey.h"
#include "support/tempdir.h"
#include "timing.h"

using Clock = std::chrono::steady_clock;

namespace {

// The run's certificate as run `k`: its start moved by k seconds, signed
// again with the key of the program in `home`.
std::string asRun(const cert::Json& file, const cert::SigningKey& key, int k) {
    cert::Json c = *file.member("certificate");
    for (size_t i = 0; i < c.names.size(); ++i)
        if (c.names[i] == "start") {
            char iso[21];
            cert::isoTime(time_t(1798761600) + k, iso);  // from 2027-01-01, a second apart
            c.items[i].string = iso;
        }
    const std::string canonical = cert::canonicalJson(c);
    uint8_t sig[cert::kSignatureBytes];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(),
                         key.secretKey);
    std::string out = "{\"certificate\":" + canonical + ",\"fingerprint\":";
    cert::appendJsonString(out, key.fingerprint);
    out += ",\"public_key\":\"" + cert::toHex(key.publicKey, cert::kPublicKeyBytes) + "\",\"signature\":\"" +
           cert::toHex(sig, sizeof sig) + "\"}";
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Sends certs[from, to) with `senders` at once, each at most one upload
// every `interval` seconds (0: as fast as answered); prints the rate and
// the latencies.
void send(const char* name, const char* what, int port, const std::vector<std::string>& certs, size_t from,
          size_t to, const std::string& report, int senders, double interval) {
    std::atomic<size_t> next{from};
    std::atomic<int> failed{0};
    std::mutex m;
    std::vector<double> latencies;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            std::vector<double> mine;
            // Paced senders start spread over one interval.
            auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(interval * s / senders));
            for (size_t i; seconds(start) < 120 && (i = next++) < to;) {
                if (interval > 0) {
                    std::this_thread::sleep_until(due);
                    due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
                }
                httplib::Client c("127.0.0.1", port);
                c.set_keep_alive(false);
                c.set_read_timeout(60, 0);
                const auto t = Clock::now();
                const auto r = c.Post("/api/v1/upload", httplib::MultipartFormDataItems{
                                                            {"certificate", certs[i], "1.json", "application/json"},
                                                            {"report", report, "1.LOG", "text/plain"}});
                mine.push_back(seconds(t));
                if (!r || r->status != 201) ++failed;
            }
            std::lock_guard<std::mutex> hold(m);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads) t.join();
    const double wall = seconds(start);
    std::printf("%-10s %s: %zu uploads by %d senders in %.2f s: %.0f uploads/s, latency p50 %.1f ms, p99 %.1f ms, "
                "max %.1f ms, %d failed\n",
                name, what, latencies.size(), senders, wall, double(latencies.size()) / wall,
                1000 * percentile(latencies, 0.50), 1000 * percentile(latencies, 0.99),
                1000 * percentile(latencies, 1.0), failed.load());
}

// Adds `drives` drives (a run of four each, their certificates a few bytes)
// straight into the database, in one transaction, for the search to go over.
void seed(depot::Database& db, int64_t drives) {
    std::string why;
    db.run("BEGIN", {}, nullptr, why);
    for (int64_t r = 0; r < drives / 4; ++r) {
        std::vector<depot::Row> id;
        const std::string n = std::to_string(r);
        db.run("INSERT INTO runs (run_key, public_key, fingerprint, report_file, start_time, state, operator, media,"
               " method, drive_count, certificate_sha256, certificate, report, verdict, checked, received)"
               " VALUES (?1, 'k', 'f', '1.LOG', ?2, 'finished', ?3, ?4, 'One', 4, 'd', ?5, ?5, 'SOUND', '', ?2)"
               " RETURNING id",
               {depot::Param::text("seed " + n), depot::Param::text("2026-06-01T00:00:00Z"),
                depot::Param::text("Operator " + std::to_string(r % 50)),
                depot::Param::text("Lot " + std::to_string(r % 1000)), depot::Param::bytes("x")},
               &id, why);
        for (int k = 1; k <= 4; ++k) {
            const std::string model = "Model " + std::to_string(r % 300), serial = "S" + n + "-" + std::to_string(k);
            std::string text = "\x1f" + serial + "\x1f" + model + "\x1fOperator " + std::to_string(r % 50) +
                               "\x1fLot " + std::to_string(r % 1000);
            for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
            db.run("INSERT INTO drives (run_id, position, name, identity, model, serial, ended, sectors, search_text)"
                   " VALUES (?1, ?2, 'Hard Drive', 'Image file', ?3, ?4, 'completed', 1000, ?5)",
                   {depot::Param::number(std::stoll(id.at(0).at(0).value_or("0"))), depot::Param::number(k),
                    depot::Param::text(model), depot::Param::text(serial), depot::Param::text(text)},
                   nullptr, why);
        }
    }
    db.run("COMMIT", {}, nullptr, why);
}

void bench(const char* name, depot::Store& store, const std::string& scratch, const std::vector<std::string>& certs,
           const std::string& report, int senders, depot::Database& direct, int64_t seedDrives) {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(std::max(16u, 4 * std::thread::hardware_concurrency())); };
    depot::addRoutes(server, store, scratch);
    const int port = depot::bindServer(server, "127.0.0.1", 0);
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Half as fast as answered; the other half paced at 100 uploads a
    // second in all (36 times 10,000 drives in an hour).
    const size_t half = certs.size() / 2;
    send(name, "at once", port, certs, 0, half, report, senders, 0);
    send(name, "paced", port, certs, half, certs.size(), report, senders, double(senders) / 100);
    if (seedDrives > 0) {
        const auto t = Clock::now();
        seed(direct, seedDrives);
        std::printf("%-10s %lld drives more added in %.1f s\n", name, (long long)seedDrives, seconds(t));
    }
    std::vector<depot::HeldDrive> all;
    std::string ignored;
    depot::Search everything;
    everything.limit = INT64_MAX;
    store.find(everything, all, ignored);
    // The searches a person makes, over every drive held: a serial, a
    // text in any field, a date.
    const std::pair<const char*, depot::Search> searches[] = {
        {"serial S1234-", [] { depot::Search q; q.serial = "S1234-"; q.limit = 100; return q; }()},
        {"any field \"model 29\"", [] { depot::Search q; q.any = "model 29"; q.limit = 100; return q; }()},
        {"date 2027-01-01", [] { depot::Search q; q.date = "2027-01-01"; q.limit = 100; return q; }()},
    };
    for (const auto& [what, q] : searches) {
        std::vector<double> times;
        size_t shown = 0;
        for (int i = 0; i < 5; ++i) {
            std::vector<depot::HeldDrive> found;
            std::string why;
            const auto t = Clock::now();
            store.find(q, found, why);
            times.push_back(seconds(t));
            shown = found.size();
        }
        std::printf("%-10s search by %s over %zu drives (%zu shown, at most 100): median %.1f ms\n", name, what,
                    all.size(), shown, 1000 * percentile(times, 0.5));
    }
    server.stop();
    serving.join();
}

}  // namespace

int main(int argc, char** argv) {
    const int uploads = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int senders = argc > 2 ? std::atoi(argv[2]) : 200;
    const int64_t seedDrives = argc > 3 ? std::atoll(argv[3]) : 1000000;
    if (uploads < 1 || senders < 1 || senders > 1000) {
        std::fprintf(stderr, "usage: bench_depot [uploads] [senders (at most 1000)]\n");
        return 2;
    }
    TempDir program;
    const depot_test::WrittenRun run = depot_test::writeRun(program.path().string());
    const cert::SigningKey key = cert::loadSigningKey(program.path().string());
    cert::Json file;
    std::string why;
    if (!key.usable || !cert::parseJson(run.finished.certificate, file, why)) {
        std::fprintf(stderr, "bench_depot: the run cannot be written: %s\n", key.why.c_str());
        return 1;
    }
    std::vector<std::string> certs;
    for (int k = 0; k < uploads; ++k) certs.push_back(asRun(file, key, k));
    cert::TrustedKey trusted;
    cert::parseKeyLine(depot_test::keyLine(run), trusted, why);
    for (const char* backend : {"sqlite", "postgresql"}) {
        TempDir data;
        std::string skip;
        const std::string url = std::string(backend) == "sqlite" ? "" : depot_test::postgresDatabase(skip);
        auto store = url.empty() && skip.empty() ? depot_test::sqliteStore(data.path().string())
                                                 : url.empty() ? nullptr : depot_test::storeAt(url);
        auto direct = store ? depot::openDatabase(data.path().string(), url, why) : nullptr;
        if (!store || !direct) {
            std::printf("%-10s not measured: %s\n", backend, skip.c_str());
            continue;
        }
        store->addKey(trusted, why);
        bench(backend, *store, data.path().string(), certs, run.finished.report, senders, *direct, seedDrives);
    }
    return 0;
}
