// The web page over HTTP on 127.0.0.1: no page without a session, sign-in
// and sign-out with their CSRF tokens, sessions that end, every value from
// a certificate escaped, the search, the drive's page and its downloads,
// the exports.
#include <gtest/gtest.h>

#include <httplib.h>

#include <ctime>
#include <thread>

#include "depot/server.h"
#include "depot/upload.h"
#include "depot/web.h"
#include "depot_fixture.h"
#include "log/json.h"
#include "log/keylist.h"
#include "support/tempdir.h"

using namespace depot_test;

namespace {

// The value the answer's Set-Cookie gives `name`, "" when none.
std::string setCookie(const httplib::Result& r, const std::string& name) {
    // An answer may carry several Set-Cookie lines, so each is looked at. The caller must know
    // that there is an answer, because r is dereferenced unchecked.
    for (size_t i = 0; i < r->get_header_value_count("Set-Cookie"); ++i) {
        const std::string c = r->get_header_value("Set-Cookie", i);
        // rfind from position 0 matches only at the start of the line. In \"depot_session=abc;
        // HttpOnly\" the name has 13 characters, the value starts at 14 and the semicolon is at
        // 17, which leaves 17 - 13 - 1 = 3 characters.
        if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
    }
    return "";
}

// The value of the first hidden csrf field of a page.
std::string csrfIn(const std::string& page) {
    const std::string mark = "name=\"csrf\" value=\"";
    const size_t at = page.find(mark);
    if (at == std::string::npos) return "";
    return page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
}

// Puts a finished run of two drives and the user ann in the store before each test, then talks to
// the server as a browser would. Cookies are passed by hand in each request, so a test can leave
// one out or send a wrong one.
class Web : public ServedOnEachDatabase {
protected:
    void SetUp() override {
        ServedOnEachDatabase::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function. Without
        // this line the code below would go on with a store that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        ASSERT_EQ(depot::takeUpload(*store, dir.path().string(), run->finished.certificate, run->finished.report).status,
                  201);
        // The store is given the hash; the password itself is sent only by signIn.
        ASSERT_TRUE(store->addUser("ann", depot::hashPassword("right password"), why)) << why;
    }
    // Signs in as ann with `password`: the answer.
    httplib::Result signIn(const std::string& password, bool withToken = true) {
        // Signing in takes two requests. The form's answer gives a token in the depot_signin
        // cookie and one in the hidden csrf field, and the POST sends both back. With withToken
        // false the field is still sent but the cookie is not.
        auto form = client().Get("/signin");
        EXPECT_TRUE(form);
        const std::string token = setCookie(form, "depot_signin");
        httplib::Headers h;
        if (withToken) h.emplace("Cookie", "depot_signin=" + token);
        // The password contains a space, so it has to be encoded for a form body.
        return client().Post("/signin", h, "name=ann&password=" + httplib::detail::encode_query_param(password) +
                                                "&csrf=" + csrfIn(form->body),
                             "application/x-www-form-urlencoded");
    }
    httplib::Result get(const std::string& path, const std::string& session) {
        return client().Get(path.c_str(), httplib::Headers{{"Cookie", "depot_session=" + session}});
    }
    // Looks the id up by serial, since the store gives out the ids and a test cannot know them
    // beforehand. Gives 0 when the drive is not found.
    int64_t firstDrive() {
        std::vector<depot::HeldDrive> drives;
        std::string why;
        EXPECT_TRUE(store->find({}, drives, why));
        for (const auto& d : drives)
            if (d.drive.serial == "SER-ONE") return d.driveId;
        return 0;
    }

};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Databases, Web, ::testing::Values("sqlite", "postgresql"));

TEST_P(Web, NoPageWithoutASessionAndOnlyTheRightPasswordGivesOne) {
    const std::string drive = "/drive/" + std::to_string(firstDrive());
    const std::vector<std::string> paths = {"/", "/search?q=SER", drive, drive + "/report", drive + "/certificate",
                                            drive + "/pdf", "/export.csv", "/export.json?q=SER"};
    // No value, a value of the right length that belongs to no session, and one of the wrong
    // length. With 8 paths this makes 24 requests.
    const std::vector<std::string> sessions = {"", std::string(64, 'a'), "short"};
    for (const std::string& path : paths) {
        for (const std::string& session : sessions) {
            const auto r = get(path, session);
            ASSERT_TRUE(r) << path;
            EXPECT_EQ(r->status, 302) << path;
            EXPECT_EQ(r->get_header_value("Location"), "/signin") << path;
            // A redirect can still carry a body, so the body is searched for certificate data as
            // well.
            EXPECT_EQ(r->body.find("SER-ONE"), std::string::npos) << path;
        }
    }
    auto r = signIn("wrong password");
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(setCookie(r, "depot_session"), "");
    r = signIn("right password", false);  // a form from elsewhere: no sign-in cookie
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(setCookie(r, "depot_session"), "");

    r = signIn("right password");
    EXPECT_EQ(r->status, 303);
    const std::string session = setCookie(r, "depot_session");
    // Must hold before the token is used below; an empty one would turn the following checks into
    // requests without a session.
    ASSERT_EQ(session.size(), 64u);
    const std::string line = r->get_header_value("Set-Cookie");
    // HttpOnly keeps the cookie from scripts in the page, and SameSite=Strict keeps the browser
    // from sending it with requests that come from other sites.
    EXPECT_NE(line.find("HttpOnly"), std::string::npos) << line;
    EXPECT_NE(line.find("SameSite=Strict"), std::string::npos) << line;
    r = get("/", session);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("SER-ONE"), std::string::npos);

    // Sign-out takes the session's own CSRF token only.
    const std::string csrf = csrfIn(r->body);
    ASSERT_FALSE(csrf.empty());
    httplib::Headers h{{"Cookie", "depot_session=" + session}};
    // The wrong token has the length of the right one, so its content must be what is refused. The
    // session has to survive the refusal.
    r = client().Post("/signout", h, "csrf=" + std::string(csrf.size(), '0'), "application/x-www-form-urlencoded");
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(get("/", session)->status, 200);
    r = client().Post("/signout", h, "csrf=" + csrf, "application/x-www-form-urlencoded");
    EXPECT_EQ(r->status, 303);
    // The old cookie is sent again after sign-out, which shows that the server has ended the
    // session and does not depend on the browser to forget it.
    EXPECT_EQ(get("/", session)->status, 302);
}

TEST_P(Web, ASessionEndsWhenItExpires) {
    std::string why;
    // An expiry one second in the past goes straight into the store, so the test need not wait for
    // a session to run out.
    ASSERT_TRUE(store->addSession(std::string(64, '1'), "ann", "x", std::time(nullptr) - 1, why)) << why;
    // The store keeps the digest of the token; a session whose time is up
    // is no session, whatever its token.
    const auto r = signIn("right password");
    const std::string session = setCookie(r, "depot_session");
    EXPECT_EQ(get("/", session)->status, 200);
    std::string user, csrf;
    EXPECT_FALSE(store->session(std::string(64, '1'), std::time(nullptr), user, csrf));
    EXPECT_FALSE(store->session(std::string(64, '1'), std::time(nullptr) + depot::kSessionSeconds + 1, user, csrf));
}

TEST_P(Web, PagesEscapeEveryValueAndFindWhatIsSearched) {
    const std::string session = setCookie(signIn("right password"), "depot_session");
    ASSERT_FALSE(session.empty());
    const std::string escaped = "Batch &lt;7&gt; &amp; &quot;old&quot; PCs";
    auto r = get("/", session);
    EXPECT_NE(r->body.find(escaped), std::string::npos);
    EXPECT_EQ(r->body.find("<7>"), std::string::npos);

    // In the queries %20 and + stand for a space, and %3C7%3E stands for <7>.
    const struct {
        const char* query;
        std::vector<const char*> serials;
    } searches[] = {
        {"/search?serial=ser-two", {"SER-TWO"}},
        {"/search?model=Model%20A", {"SER-ONE"}},
        {"/search?operator=Ann", {"SER-ONE", "SER-TWO"}},
        {"/search?media=%3C7%3E", {"SER-ONE", "SER-TWO"}},
        {"/search?date=2", {"SER-ONE", "SER-TWO"}},
        {"/search?date=1999", {}},
        {"/search?q=nothing+like+it", {}},
    };
    for (const auto& s : searches) {
        r = get(s.query, session);
        ASSERT_EQ(r->status, 200) << s.query;
        // The count on the page catches a drive too many, which looking for the expected serials
        // would not. For the empty rows \"0 drive(s)\" is the whole check.
        EXPECT_NE(r->body.find(std::to_string(s.serials.size()) + " drive(s)"), std::string::npos) << s.query;
        for (const char* serial : s.serials) EXPECT_NE(r->body.find(serial), std::string::npos) << s.query;
    }
    r = get("/search?media=%3Cscript%3E", session);
    EXPECT_EQ(r->body.find("<script>"), std::string::npos) << "the search's own value is escaped too";

    const std::string drive = "/drive/" + std::to_string(firstDrive());
    r = get(drive, session);
    ASSERT_EQ(r->status, 200);
    for (const char* shown : {"SER-ONE", "Model A", "Image file /x.img", "<th>Sectors NOT sanitized</th><td>0</td>",
                              "<th>Depot's verdict</th><td>SOUND</td>", "completed", "/report\">Report",
                              "/pdf\">PDF certificate"})
        EXPECT_NE(r->body.find(shown), std::string::npos) << shown;
    // Both downloads must equal what was uploaded byte for byte, or the signature and the digest
    // would no longer fit them.
    EXPECT_EQ(get(drive + "/report", session)->body, run->finished.report);
    EXPECT_EQ(get(drive + "/certificate", session)->body, run->finished.certificate);
    r = get(drive + "/pdf", session);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(r->body.rfind("%PDF-", 0), 0u);
    // Finds the serial in the raw bytes, so the text in the PDF has to be stored uncompressed.
    EXPECT_NE(r->body.find("SER-ONE"), std::string::npos);
    EXPECT_EQ(get("/drive/999999", session)->status, 404);
}

TEST_P(Web, ExportsHoldTheDrivesOfTheSearch) {
    const std::string session = setCookie(signIn("right password"), "depot_session");
    auto r = get("/export.csv?serial=SER-ONE", session);
    ASSERT_EQ(r->status, 200);
    // Compares the whole first line, which fixes the names of the columns and their order.
    EXPECT_EQ(r->body.substr(0, r->body.find("\r\n")),
              "serial,model,wwn,drive,sectors,method,level,ended,not_sanitized,operator,media,run_start,run_end,"
              "run_state,verdict,certificate_sha256,key_fingerprint");
    // The leading line break ties the match to the start of a row. A drive without a wwn still
    // gets its quoted empty field, so the later columns keep their places.
    EXPECT_NE(r->body.find("\r\n\"SER-ONE\",\"Model A\",\"\",\"Hard Drive 1\",\"8\",\"One\","), std::string::npos)
        << r->body;
    EXPECT_NE(r->body.find(",\"Ann Example\",\"Batch <7> & \"\"old\"\" PCs\","), std::string::npos) << r->body;
    // One line break ends the header and one ends the single drive's row.
    EXPECT_EQ(std::count(r->body.begin(), r->body.end(), '\n'), 2);

    r = get("/export.json?operator=ann", session);
    cert::Json j;
    std::string why;
    ASSERT_TRUE(cert::parseJson(r->body, j, why)) << why << r->body;
    ASSERT_EQ(j.items.size(), 2u);
    EXPECT_EQ(j.items[0].member("media")->string, "Batch <7> & \"old\" PCs");
    EXPECT_EQ(j.items[0].member("verdict")->string, "SOUND");
    EXPECT_EQ(j.items[0].member("not_sanitized")->integer, 0);

    // Each field is quoted and its inner quotes are doubled. A leading =, +, - or @ gets an
    // apostrophe before it, so that a spreadsheet shows the value as text and does not run it as a
    // formula.
    const struct {
        const char* in;
        const char* out;
    } fields[] = {
        {"plain", "\"plain\""}, {"a \"b\"", "\"a \"\"b\"\"\""}, {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},      {"-1", "\"'-1\""},               {"@x", "\"'@x\""},
        {"", "\"\""},
    };
    for (const auto& f : fields) EXPECT_EQ(depot::csvField(f.in), f.out) << f.in;
}
