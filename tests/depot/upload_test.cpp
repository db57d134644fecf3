// The depot takes an upload only when its certificate is signed by a
// trusted key and checks out; anything else is refused with its reason and
// changes nothing; a run's later certificate replaces its earlier one,
// never the reverse.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "depot/store.h"
#include "depot/upload.h"
#include "depot_fixture.h"
#include "log/keylist.h"
#include "support/tempdir.h"

using namespace depot_test;

namespace {

// Sends certificates with their reports to depot::takeUpload and reads back from the store what is
// held, so that an answer can be compared with its effect. The Uploads tests run on the fixture's
// store: trust() comes first where an upload is to be taken, upload() sends, and held() and
// heldCertificate() look at the result through find and drive. Steps within a test share that
// store, so later ones depend on what earlier ones left. The last two tests stand apart: one ranks
// a run's states, the other lets eight threads send through two stores on one database.
class Uploads : public OnEachDatabase {
protected:
    depot::Answer upload(const Sent& s) { return depot::takeUpload(*store, dir.path().string(), s.certificate, s.report); }
    // The tests rely on an empty text putting no limit on the search, so held() lists all that the
    // store has. A failed find is reported with its reason, but the caller still gets a list and
    // goes on.
    std::vector<depot::HeldDrive> held(const std::string& text = "") {
        depot::Search s;
        s.any = text;
        std::vector<depot::HeldDrive> out;
        std::string why;
        EXPECT_TRUE(store->find(s, out, why)) << why;
        return out;
    }
    // Reads the certificate through the first drive found. That is enough here because the tests
    // hold one run at a time, and its drives share one certificate. With no drive held the answer
    // is an empty string, so a comparison with a real certificate fails without a crash.
    std::string heldCertificate() {
        const auto drives = held();
        if (drives.empty()) return "";
        depot::HeldDrive h;
        std::string certificate, why;
        EXPECT_TRUE(store->drive(drives[0].driveId, h, &certificate, nullptr, why)) << why;
        return certificate;
    }

};

}  // namespace

// Runs each TEST_P of Uploads once per name. The plain TESTs further down are not repeated this
// way.
INSTANTIATE_TEST_SUITE_P(Databases, Uploads, ::testing::Values("sqlite", "postgresql"));

TEST_P(Uploads, ASoundCertificateIsTakenWithItsDrivesAndFoundByWhatItSays) {
    trust();
    const depot::Answer a = upload(run->finished);
    ASSERT_EQ(a.status, 201) << a.json;
    EXPECT_NE(a.json.find("\"status\":\"taken\""), std::string::npos) << a.json;
    // The adjacent literals join into one string, so the order of the members and the absence of
    // spaces between them are checked along with the values.
    EXPECT_NE(a.json.find("{\"name\":\"Hard Drive 1\",\"serial\":\"SER-ONE\",\"model\":\"Model A\","
                          "\"ended\":\"completed\",\"verdict\":\"SOUND\"}"),
              std::string::npos)
        << a.json;
    EXPECT_NE(a.json.find("SER-TWO"), std::string::npos) << a.json;

    // As LIKE patterns, % would match every drive and the _ of SER_ONE would match the hyphen of
    // SER-ONE, so both rows expect nothing. The expected serials must stay in ascending order,
    // because the found ones are sorted before the comparison.
    const struct {
        const char* text;
        std::vector<std::string> serials;
    } cases[] = {
        {"ser-two", {"SER-TWO"}},         // a serial, case blind
        {"Model A", {"SER-ONE"}},         // a model
        {"ann ex", {"SER-ONE", "SER-TWO"}},  // the operator
        {"<7> & \"old", {"SER-ONE", "SER-TWO"}},  // the media description
        {"%", {}},                        // LIKE's wildcards are plain text
        {"SER_ONE", {}},
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> serials;
        for (const auto& h : held(c.text)) {
            // The serial is optional. A drive without one adds an empty entry, which then fails
            // the comparison instead of being passed over.
            serials.push_back(h.drive.serial.value_or(""));
            EXPECT_EQ(h.verdict, "SOUND");
            EXPECT_EQ(h.state, "finished");
            EXPECT_EQ(h.drive.notSanitized, 0);
        }
        std::sort(serials.begin(), serials.end());
        EXPECT_EQ(serials, c.serials) << c.text;
    }
    EXPECT_EQ(heldCertificate(), run->finished.certificate);
}

TEST_P(Uploads, EveryBadUploadIsRefusedWithItsReasonAndChangesNothing) {
    trust();
    // Gives the store something to lose: one drive of a run still in progress. The bad uploads
    // below are made from the finished certificate of the same run, so one that slipped through
    // would show as a second drive or a changed state.
    ASSERT_EQ(upload(run->firstDriveDone).status, 201);
    const Sent& f = run->finished;
    // The mark \"signature\":\" is 13 characters long with its quotes, so the 128 characters cut
    // out begin just after its last quote.
    const std::string signature = f.certificate.substr(f.certificate.find("\"signature\":\"") + 13, 128);
    // The rows start from a good pair and spoil one thing each, so status and reason can be traced
    // to that change. In the last row the report alone has kMaxUploadBytes characters, and the
    // certificate comes on top.
    const struct {
        const char* what;
        Sent sent;
        int status;
        const char* error;
        const char* reason;
    } cases[] = {
        {"malformed JSON", {f.certificate.substr(0, f.certificate.size() / 2), f.report}, 400, "malformed JSON", ""},
        {"not an object", {"[1,2]", f.report}, 400, "not a certificate", "no certificate object"},
        {"unsigned", {replaced(f.certificate, "\"signature\":\"" + signature + "\"", "\"signature\":null,\"unsigned\":\"no key\""),
                      f.report},
         403, "unsigned", "UNSIGNED: no key"},
        {"an unknown key", {replaced(f.certificate, run->publicKey, std::string(64, '7')), f.report}, 403,
         "unknown key", "a key this depot does not trust"},
        {"a changed certificate", {replaced(f.certificate, "Ann Example", "Bob Example"), f.report}, 422,
         "bad signature", "the signature does not match"},
        {"a changed report", {f.certificate, replaced(f.report, "Ann Example", "Bob Example")}, 422,
         "report digest mismatch", "is not the one the certificate was made with"},
        {"a report elsewhere", {replaced(f.certificate, "\"file\":\"1.LOG\"", "\"file\":\"../1.LOG\""), f.report},
         400, "not a certificate", "not a report's name"},
        {"too large", {f.certificate, std::string(depot::kMaxUploadBytes, 'x')}, 413, "too large", "64 MiB"},
    };
    for (const auto& c : cases) {
        const depot::Answer a = upload(c.sent);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.json;
        EXPECT_NE(a.json.find("\"error\":\"" + std::string(c.error) + "\""), std::string::npos) << c.what << ": " << a.json;
        EXPECT_NE(a.json.find(c.reason), std::string::npos) << c.what << ": " << a.json;
        const auto drives = held();
        // Looked at after each row and not once at the end, so the failure names the upload that
        // changed the store. It must be an ASSERT because drives[0] is read next.
        ASSERT_EQ(drives.size(), 1u) << c.what;
        EXPECT_EQ(drives[0].state, "in progress") << c.what;
        EXPECT_EQ(heldCertificate(), run->firstDriveDone.certificate) << c.what;
    }
}

TEST_P(Uploads, ACertificateSignedByAKeyNotTrustedIsRefused) {
    // No trust() before this upload. The certificate is the same one that is taken with 201
    // elsewhere, so the missing key alone accounts for the 403.
    const depot::Answer a = upload(run->finished);
    EXPECT_EQ(a.status, 403) << a.json;
    EXPECT_NE(a.json.find("unknown key"), std::string::npos) << a.json;
    EXPECT_TRUE(held().empty());
}

TEST_P(Uploads, ALaterCertificateOfTheRunReplacesTheEarlierNeverTheReverse) {
    trust();
    // The rows are one sequence on one store: first taken, sent again, replaced by the later
    // certificate, sent again, and at last the earlier one once more. Changing their order changes
    // the expected answers.
    const struct {
        const Sent* sent;
        int status;
        const char* said;
        size_t drives;
        const Sent* holds;
    } steps[] = {
        {&run->firstDriveDone, 201, "taken", 1, &run->firstDriveDone},
        {&run->firstDriveDone, 200, "already held", 1, &run->firstDriveDone},
        {&run->finished, 201, "replaced", 2, &run->finished},
        {&run->finished, 200, "already held", 2, &run->finished},
        {&run->firstDriveDone, 200, "a later certificate of this run is held", 2, &run->finished},
    };
    int64_t runId = 0;
    for (const auto& s : steps) {
        const depot::Answer a = upload(*s.sent);
        EXPECT_EQ(a.status, s.status) << s.said << ": " << a.json;
        EXPECT_NE(a.json.find("\"status\":\"" + std::string(s.said) + "\""), std::string::npos) << a.json;
        const auto drives = held();
        EXPECT_EQ(drives.size(), s.drives) << s.said;
        if (!drives.empty()) {
            // Zero means no id has been noted yet. The id from the first step is kept, so a
            // replacement that made a new run instead of updating the held one fails at the third
            // step.
            if (runId == 0) runId = drives[0].runId;
            EXPECT_EQ(drives[0].runId, runId) << "the run keeps its place";
        }
        EXPECT_EQ(heldCertificate(), s.holds->certificate) << s.said;
    }
}

TEST_P(Uploads, AProgressNoteIsKeptOnlyForARunHeld) {
    trust();
    // The mark \"start\":\" is 9 characters long, so a mark found at 100 puts the value at 109,
    // and it ends before the next quote.
    const std::string start = [&] {
        const std::string& c = run->firstDriveDone.certificate;
        const size_t at = c.find("\"start\":\"") + 9;
        return c.substr(at, c.find('"', at) - at);
    }();
    // The same call is made before and after the upload. Only the held run differs between them,
    // which is what turns 404 into 200.
    EXPECT_EQ(depot::takeProgress(*store, run->publicKey, start, "1.LOG", "drive 2: 40 %").status, 404);
    ASSERT_EQ(upload(run->firstDriveDone).status, 201);
    EXPECT_EQ(depot::takeProgress(*store, run->publicKey, start, "1.LOG", "drive 2: 40 %").status, 200);
    EXPECT_EQ(depot::takeProgress(*store, run->publicKey, start, "1.LOG", std::string(5000, 'x')).status, 413);
    const auto drives = held();
    ASSERT_EQ(drives.size(), 1u);
    // The refused note of 5000 characters must not have overwritten the one accepted before it.
    EXPECT_EQ(drives[0].progress, "drive 2: 40 %");
}

// A run's states in the order of its life: every end comes after "in
// progress" (a later certificate replaces an earlier one); any other state
// is refused.
TEST(RunStates, EveryEndComesAfterInProgressAndNoOtherStateIsTaken) {
    // The three ends are compared with \"in progress\" only, not with each other. A negative rank
    // marks a word that is no state, and the spelling \"Finished\" shows that case counts.
    for (const char* end : {"finished", "incomplete", "cut off"})
        EXPECT_GT(depot::stateRank(end), depot::stateRank("in progress")) << end;
    EXPECT_EQ(depot::stateRank("in progress"), 0);
    for (const char* other : {"", "Finished", "lost"}) EXPECT_LT(depot::stateRank(other), 0) << other;
}

// Two depots on one PostgreSQL database take the same run at the same time:
// it is held once, and each sender is told it was taken or already held.
TEST(TwoDepots, TheSameRunSentToBothAtOnceIsHeldOnce) {
    std::string skip;
    const std::string url = postgresDatabase(skip);
    // An empty address means there is no PostgreSQL to use; skip then holds the reason.
    if (url.empty()) GTEST_SKIP() << skip;
    TempDir program, scratch;
    const WrittenRun run = writeRun(program.path().string());
    auto a = storeAt(url), b = storeAt(url);
    ASSERT_TRUE(a && b);
    cert::TrustedKey key;
    std::string why;
    ASSERT_TRUE(cert::parseKeyLine(keyLine(run), key, why)) << why;
    // The key is added through a alone, yet uploads through b must be accepted too, so b has to
    // find it in the shared database.
    ASSERT_TRUE(a->addKey(key, why)) << why;
    // Atomic because eight threads add to them without a lock.
    std::atomic<int> taken{0}, held{0}, other{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&, i] {
            // Odd numbers send through a and even ones through b, four threads each.
            const depot::Answer r = depot::takeUpload(i % 2 ? *a : *b, scratch.path().string(),
                                                      run.finished.certificate, run.finished.report);
            (r.status == 201 ? taken : r.status == 200 ? held : other)++;
        });
    // The counters and the captured locals are read by the threads, so all must have ended before
    // the totals are checked: 1 taken and 7 already held make 8.
    for (auto& t : senders) t.join();
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(held, 7);
    EXPECT_EQ(other, 0);
    std::vector<depot::HeldDrive> drives;
    ASSERT_TRUE(b->find({}, drives, why)) << why;
    EXPECT_EQ(drives.size(), 2u);
}
