// Divisions: passwords; accounts; text for HTML and CSV; sessions; the
// pages; exports.
#include "depot/web.h"

#include <httplib.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>

#include "log/json.h"
#include "log/signkey.h"

namespace depot {

// ---- Passwords ----

std::string hashPassword(const std::string& password) {
    // A library that cannot start gives "", just as a failed hash does, so callers have one value
    // to test.
    if (!cert::cryptoReady()) return "";
    char out[crypto_pwhash_STRBYTES];
    // The string written to out is NUL-terminated and carries its own salt and cost settings, so
    // nothing else has to be stored beside it. The call fails when the memory it asks for cannot
    // be had.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return "";
    return out;
}

bool passwordMatches(const std::string& hash, const std::string& password) {
    // The check of the library comes first, so that a failed start counts as no match. An empty
    // hash is no valid hash string and matches no password either.
    return cert::cryptoReady() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// ---- Accounts ----

int addUserFromInput(Store& store, const std::string& name) {
    // size() counts bytes, so a name with letters of several bytes in UTF-8 reaches the limit
    // before 64 letters.
    if (name.empty() || name.size() > 64 || name.find_first_of(" \t\r\n/") != std::string::npos) {
        std::fprintf(stderr, "quellor-depot: a user's name is 1 to 64 characters without blanks\n");
        return 2;
    }
    // The prompt and the switching of the echo are for a terminal; piped input is read without
    // either.
    const bool terminal = ::isatty(0);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password for %s: ", name.c_str());
        ::tcgetattr(0, &saved);
        // The change is made in a copy, so that saved still holds the settings to put back once
        // the line is read.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string password;
    // An end of input or a read error leaves the password empty, and the length check below
    // refuses it.
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor still stands behind the prompt.
        std::fprintf(stderr, "\n");
    }
    // A line from a file with CR LF ends keeps its CR after getline. Left in, it would become part
    // of the password and no sign-in from a browser would match.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // The length is taken after the CR is gone, so "abcdefg" with a CR counts as 7 and is refused.
    if (password.size() < 8) {
        std::fprintf(stderr, "quellor-depot: a password has at least 8 characters\n");
        return 2;
    }
    const std::string hash = hashPassword(password);
    std::string why;
    // An empty hash stops the condition before addUser, so no user is stored without a usable
    // hash. In that case why is still empty, which is why the message is chosen by hash.empty().
    // Exit code 1 stands for this kind of failure, 2 for input that was refused.
    if (hash.empty() || !store.addUser(name, hash, why)) {
        std::fprintf(stderr, "quellor-depot: %s\n", hash.empty() ? "the password cannot be hashed" : why.c_str());
        return 1;
    }
    std::printf("User %s can sign in\n", name.c_str());
    return 0;
}

// ---- Text for HTML and CSV ----

std::string html(const std::string& text) {
    std::string o;
    // This is the least the result can need; each escaped character makes it grow beyond that.
    o.reserve(text.size());
    for (const char c : text) {
        // One pass over the input, so the & of an entity just written is not escaped again: "a<b"
        // becomes "a&lt;b". Bytes of UTF-8 letters lie above the ASCII range and pass through the
        // default case unchanged.
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\'': o += "&#39;"; break;
        default: o += c;
        }
    }
    return o;
}

std::string csvField(const std::string& text) {
    std::string o = "\"";
    // A tab or a CR at the start is treated like the formula signs. The first character alone
    // decides: "=1+1" gets the ' but "1=1" does not, and an empty text becomes two quotes with
    // nothing between them.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r'))
        o += '\'';
    for (const char c : text) {
        // The extra quote goes in just before the quote itself, so 5" becomes "5""" with the
        // enclosing quotes.
        if (c == '"') o += '"';
        o += c;
    }
    return o + "\"";
}

namespace {

// A value that is absent and one that is empty look the same on the pages.
std::string orDash(const std::optional<std::string>& s) { return s && !s->empty() ? *s : "-"; }

// 32 random bytes in hex make 64 characters, the length signedIn expects of a session cookie. The
// CSRF tokens and the password behind decoy_ are made here too.
std::string randomToken() {
    uint8_t b[32];
    randombytes_buf(b, sizeof b);
    return cert::toHex(b, sizeof b);
}

// A plain digest without salt is enough because the token is 256 random bits, not something a
// person chose. It has to come out the same each time, since the store is searched by it, and what
// the store holds cannot be sent back as a cookie.
std::string digestOf(const std::string& token) {
    uint8_t d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const uint8_t*>(token.data()), token.size());
    return cert::toHex(d, sizeof d);
}

// The value of cookie `name` in the request, "" when none.
std::string cookie(const httplib::Request& req, const std::string& name) {
    const std::string all = req.get_header_value("Cookie");
    size_t at = 0;
    // Goes pair by pair through text such as "a=1; depot_session=ab"; the first pair with the
    // wanted name wins.
    while (at < all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        std::string pair = all.substr(at, end - at);
        // For a pair that is empty or all blanks the search gives npos, and the erase then clears
        // the whole pair.
        pair.erase(0, pair.find_first_not_of(' '));
        // rfind from position 0 tests the start of the pair. The "=" belongs to the test, so that
        // "depot_session2=x" is not taken for "depot_session".
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

// Equal in time that does not tell where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
    // The lengths must agree first, because sodium_memcmp reads the same number of bytes from
    // both. Two empty texts count as different, so a missing form field does not match a missing
    // cookie.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The sign-in form has a cookie of its own name, so opening it does not overwrite the cookie of a
// running session.
const char* const kSessionCookie = "depot_session", *const kSigninCookie = "depot_signin";

// ---- Sessions ----

struct Session {
    // The store supplies user and csrf, while digest is worked out from the request's cookie;
    // sign-out needs it to name the session to end. The token itself is not kept.
    std::string user, csrf, digest;
};

// One object serves all routes. A handler first calls signedIn, where the route needs a session,
// then asks the store, and answers through page or with a file. The server may run handlers on
// several threads at once, so the counter of running password checks is used under checksMutex_.
class Web {
public:
    Web(Store& store, bool secure) : store_(store), secure_(secure) {}

    // Adds the routes; each holds `self` (this page) for the server's life.
    void add(httplib::Server& server, const std::shared_ptr<Web>& self);

private:
    // The request's session, or false after sending the sign-in page's
    // address.
    bool signedIn(const httplib::Request& req, httplib::Response& res, Session& s) {
        const std::string token = cookie(req, kSessionCookie);
        // A cookie of another length cannot be a token from randomToken, so it costs neither a
        // digest nor a question to the store.
        if (!token.empty() && token.size() == 64) {
            s.digest = digestOf(token);
            // The time is in seconds since the epoch, the same scale as the end time handed to
            // addSession at sign-in.
            if (store_.session(s.digest, std::time(nullptr), s.user, s.csrf)) return true;
        }
        // The answer is complete at this point, so a caller that gets false returns without
        // touching res.
        res.set_redirect("/signin");
        return false;
    }
    // The values passed in are hex tokens or empty, so they need no quoting. A maxAge of 0 makes
    // the browser drop the cookie, which works because name and path are the same as when it was
    // set.
    std::string cookieLine(const std::string& name, const std::string& value, int64_t maxAge) const {
        return name + "=" + value + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge) +
               (secure_ ? "; Secure" : "");
    }
    // The title is escaped here but body goes in as it is, so whoever builds a body has to pass
    // each outside text through html() first. Without a session the navigation line is left out.
    static void page(httplib::Response& res, const std::string& title, const std::string& body,
                     const Session* s = nullptr, bool refresh = false) {
        std::string o = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html(title) +
                        " - depot</title>";
        // The page reloads by a meta element because the content policy set below lets no script
        // run.
        if (refresh) o += "<meta http-equiv=\"refresh\" content=\"10\">";
        o += "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse}"
             "td,th{border:1px solid #999;padding:2px 6px;text-align:left}.bad{color:#b00;font-weight:bold}"
             "nav form{display:inline}</style></head><body>";
        if (s)
            o += "<nav><a href=\"/\">Drives as they arrive</a> | <a href=\"/search\">Search</a> | Signed in as " +
                 html(s->user) +
                 " <form method=\"post\" action=\"/signout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
                 html(s->csrf) + "\"><button type=\"submit\">Sign out</button></form></nav>";
        o += "<h1>" + html(title) + "</h1>" + body + "</body></html>";
        // 'none' shuts out scripts, images and other sources. The inline style needs its own
        // permission for the style element above, and form-action is named because it does not
        // fall back to default-src.
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
        res.set_header("X-Content-Type-Options", "nosniff");
        // Drive data and CSRF tokens stand in these pages, so the browser is told to keep no copy
        // that could be shown after sign-out.
        res.set_header("Cache-Control", "no-store");
        res.set_content(o, "text/html; charset=utf-8");
    }
    static std::string driveRows(const std::vector<HeldDrive>& drives) {
        std::string o = "<table><tr><th>Serial</th><th>Model</th><th>Drive</th><th>Ended</th><th>NOT sanitized</th>"
                        "<th>Operator</th><th>Media</th><th>Started</th><th>Run</th><th>Verdict</th></tr>";
        for (const HeldDrive& d : drives) {
            // A count that is not known is marked like a bad one: absent becomes 1 and turns red,
            // 0 stays plain, 3 turns red.
            const bool unsanitized = d.drive.notSanitized.value_or(1) != 0;
            o += "<tr><td><a href=\"/drive/" + std::to_string(d.driveId) + "\">" + html(orDash(d.drive.serial)) +
                 "</a></td><td>" + html(orDash(d.drive.model)) + "</td><td>" + html(d.drive.name) + "</td><td>" +
                 html(d.drive.ended) + "</td><td" + (unsanitized ? " class=\"bad\"" : "") + ">" +
                 (d.drive.notSanitized ? std::to_string(*d.drive.notSanitized) : std::string("not known")) +
                 "</td><td>" + html(orDash(d.operatorName)) + "</td><td>" + html(orDash(d.media)) + "</td><td>" +
                 html(d.start) + "</td><td>" + html(d.state) +
                 (d.state == "in progress" && d.progress ? ": " + html(*d.progress) : std::string()) + "</td><td>" +
                 html(d.verdict) + "</td></tr>";
        }
        return o + "</table>";
    }
    // The search a form sent: its query as a browser writes it, '+' for a
    // blank ("%2B" for a '+').
    static Search searchOf(const httplib::Request& req) {
        // A field sent twice keeps its last value. The reads by [] further down give "" for a
        // field that was not sent.
        std::map<std::string, std::string> values;
        const size_t mark = req.target.find('?');
        const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
        // The <= lets an empty query take one harmless round. After the last pair at becomes size
        // + 1, which ends the loop.
        for (size_t at = 0; at <= query.size();) {
            size_t end = query.find('&', at);
            if (end == std::string::npos) end = query.size();
            const std::string pair = query.substr(at, end - at);
            const size_t eq = pair.find('=');
            // A pair without "=" is skipped. The first "=" divides name and value, so a further
            // one stays in the value: "q=a=b" searches for "a=b".
            if (eq != std::string::npos)
                values[httplib::detail::decode_url(pair.substr(0, eq), true)] =
                    httplib::detail::decode_url(pair.substr(eq + 1), true);
            at = end + 1;
        }
        Search s;
        s.any = values["q"];
        s.serial = values["serial"];
        s.model = values["model"];
        s.operatorName = values["operator"];
        s.media = values["media"];
        s.date = values["date"];
        // The search page and both exports get their search from here, so the same limit holds for
        // what is shown and what is exported.
        s.limit = 10000;
        return s;
    }
    // The reverse of searchOf: the names must be the ones it reads, or an export would drop a
    // field of the search. With model X1 and date 2027-01-04 it gives "?model=X1&date=2027-01-04",
    // and for an empty search "".
    static std::string exportQuery(const Search& s) {
        std::string q;
        const std::pair<const char*, const std::string*> fields[] = {
            {"q", &s.any}, {"serial", &s.serial}, {"model", &s.model}, {"operator", &s.operatorName},
            {"media", &s.media}, {"date", &s.date}};
        for (const auto& [name, value] : fields)
            if (!value->empty())
                q += std::string(q.empty() ? "?" : "&") + name + "=" + httplib::detail::encode_query_param(*value);
        return q;
    }
    // Callers that need just the record pass null for certificate and report. On false the 404
    // page is already in res.
    bool heldDrive(const httplib::Request& req, httplib::Response& res, HeldDrive& d, std::string* certificate,
                   std::string* report) {
        const std::string id = req.matches[1];
        std::string why;
        // 18 digits stay below the largest 64-bit number, which has 19, so stoll cannot throw for
        // its range; the route's \d+ rules out an empty or non-numeric id. The length has to be
        // tested before the conversion.
        if (id.size() > 18 || !store_.drive(std::stoll(id), d, certificate, report, why)) {
            res.status = 404;
            page(res, "No such drive", "<p>The depot holds no such drive.</p>");
            return false;
        }
        return true;
    }

    // At most a few password checks at once: each takes 64 MiB for its
    // time, and a crowd of sign-ins must not take the depot's memory.
    bool passwordCheck(const std::string& hash, const std::string& password) {
        std::unique_lock<std::mutex> hold(checksMutex_);
        // The condition is tested again after each wake-up, so a thread woken without a free place
        // goes back to waiting.
        checksFree_.wait(hold, [&] { return checksRunning_ < kParallelChecks; });
        ++checksRunning_;
        // The hash is worked out without the lock. Held through it, the lock would let one check
        // run at a time instead of kParallelChecks.
        hold.unlock();
        const bool ok = passwordMatches(hash, password);
        hold.lock();
        --checksRunning_;
        // One place has become free, so waking one waiting thread is enough.
        checksFree_.notify_one();
        return ok;
    }

    // At 64 MiB each, 4 checks take 256 MiB at the most.
    static constexpr int kParallelChecks = 4;
    Store& store_;
    bool secure_;
    // A hash of a random password that nobody is told, made once with the same cost as a user's
    // hash. Checking against it therefore takes as long as checking a real one.
    const std::string decoy_ = hashPassword(randomToken());
    std::mutex checksMutex_;
    std::condition_variable checksFree_;
    int checksRunning_ = 0;
};

void Web::add(httplib::Server& server, const std::shared_ptr<Web>& self) {
    // ---- Sign-in and sign-out ----
    server.Get("/signin", [this, self](const httplib::Request&, httplib::Response& res) {
        // The token goes out twice, in the cookie and in the hidden field, and the POST compares
        // the two. The server keeps nothing for a form that was merely opened.
        const std::string token = randomToken();
        // After 600 seconds the browser drops the cookie, so a form left open for more than 10
        // minutes is refused and has to be loaded again.
        res.set_header("Set-Cookie", cookieLine(kSigninCookie, token, 600));
        page(res, "Sign in",
             "<form method=\"post\" action=\"/signin\"><input type=\"hidden\" name=\"csrf\" value=\"" + token +
                 "\"><p><label>Name <input name=\"name\" autocomplete=\"username\" required></label></p>"
                 "<p><label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
                 "required></label></p><p><button type=\"submit\">Sign in</button></p></form>");
    });
    server.Post("/signin", [this, self](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.has_param("name") ? req.get_param_value("name") : "";
        const std::string password = req.has_param("password") ? req.get_param_value("password") : "";
        const std::string csrf = req.has_param("csrf") ? req.get_param_value("csrf") : "";
        std::string why;
        // A form whose token does not match its cookie leaves hash empty and goes on like an
        // unknown name, to the same message. In the line that sets matches, passwordCheck must
        // stay in front of the test of hash, or the check would be skipped when there is no such
        // user.
        const auto hash = sameSecret(csrf, cookie(req, kSigninCookie)) ? store_.userHash(name, why) : std::nullopt;
        // An unknown name costs the same as a wrong password, so that the
        // time of the answer does not tell which names exist.
        const bool matches = passwordCheck(hash ? *hash : decoy_, password) && hash;
        if (!matches) {
            res.status = 403;
            page(res, "Sign in", "<p class=\"bad\">The name or the password is not right.</p>"
                                 "<p><a href=\"/signin\">Try again</a></p>");
            return;
        }
        // The session gets a new token; the one from the form is not carried over.
        const std::string token = randomToken();
        // The store receives the token's digest and a second random token for the session's forms.
        // The cookie is sent after this has succeeded, so a browser does not hold a token that was
        // not stored.
        if (!store_.addSession(digestOf(token), name, randomToken(), std::time(nullptr) + kSessionSeconds, why)) {
            res.status = 500;
            page(res, "Sign in", "<p class=\"bad\">" + html(why) + "</p>");
            return;
        }
        res.set_header("Set-Cookie", cookieLine(kSessionCookie, token, kSessionSeconds));
        // 303 makes the browser fetch the start page with GET, so a reload does not send the
        // password again.
        res.set_redirect("/", 303);
    });
    server.Post("/signout", [this, self](const httplib::Request& req, httplib::Response& res) {
        Session s;
        if (!signedIn(req, res, s)) return;
        // A missing field becomes "", which sameSecret refuses.
        if (!sameSecret(req.has_param("csrf") ? req.get_param_value("csrf") : "", s.csrf)) {
            res.status = 403;
            page(res, "Refused", "<p>This form did not come from the depot's own page.</p>", &s);
            return;
        }
        std::string why;
        store_.endSession(s.digest, why);
        res.set_header("Set-Cookie", cookieLine(kSessionCookie, "", 0));
        res.set_redirect("/signin", 303);
    });

    // ---- The pages ----
    server.Get("/", [this, self](const httplib::Request& req, httplib::Response& res) {
        Session s;
        if (!signedIn(req, res, s)) return;
        std::vector<HeldDrive> drives;
        std::string why;
        // On failure the page is sent without the refresh, so it does not repeat the failing query
        // by itself.
        if (!store_.recent(200, drives, why)) {
            res.status = 500;
            page(res, "Drives as they arrive", "<p class=\"bad\">" + html(why) + "</p>", &s);
            return;
        }
        page(res, "Drives as they arrive",
             "<p>The newest runs first; this page looks again every 10 seconds.</p>" + driveRows(drives), &s, true);
    });
    server.Get("/search", [this, self](const httplib::Request& req, httplib::Response& res) {
        Session s;
        if (!signedIn(req, res, s)) return;
        const Search q = searchOf(req);
        // What the user typed goes back into an attribute and is escaped for it; name and label
        // are literals from the calls below.
        auto field = [](const char* name, const char* label, const std::string& value) {
            return std::string("<label>") + label + " <input name=\"" + name + "\" value=\"" + html(value) +
                   "\"></label> ";
        };
        std::string body = "<form method=\"get\" action=\"/search\"><p>" + field("q", "Any of them", q.any) +
                           field("serial", "Serial", q.serial) + field("model", "Model", q.model) +
                           field("operator", "Operator", q.operatorName) + field("media", "Media", q.media) +
                           field("date", "Date (2027-01-04)", q.date) +
                           "<button type=\"submit\">Search</button></p></form>";
        // Opened without a query, the page is the form alone and the store is not asked.
        if (!req.params.empty()) {
            std::vector<HeldDrive> drives;
            std::string why;
            if (!store_.find(q, drives, why)) {
                // The message is added below the form, so the values typed stay there for another
                // try.
                res.status = 500;
                body += "<p class=\"bad\">" + html(why) + "</p>";
            } else {
                const std::string query = exportQuery(q);
                // The query joins its fields with &, which must be written as &amp; inside an
                // attribute; the browser turns it back when the link is followed.
                body += "<p>" + std::to_string(drives.size()) + " drive(s). Export: <a href=\"/export.csv" +
                        html(query) + "\">CSV</a> <a href=\"/export.json" + html(query) + "\">JSON</a></p>" +
                        driveRows(drives);
            }
        }
        page(res, "Search", body, &s);
    });
    server.Get(R"(/drive/(\d+))", [this, self](const httplib::Request& req, httplib::Response& res) {
        Session s;
        HeldDrive d;
        // The session is tested first, so a request without one is sent to the sign-in whether or
        // not the drive exists. Either failure has already written its answer.
        if (!signedIn(req, res, s) || !heldDrive(req, res, d, nullptr, nullptr)) return;
        const std::string id = std::to_string(d.driveId);
        auto row = [](const char* name, const std::string& value, bool bad = false) {
            return std::string("<tr><th>") + name + "</th><td" + (bad ? " class=\"bad\"" : "") + ">" + html(value) +
                   "</td></tr>";
        };
        // "not known" differs from "0", so the row below marks an unknown count as bad, in line
        // with driveRows.
        const std::string notSanitized =
            d.drive.notSanitized ? std::to_string(*d.drive.notSanitized) : std::string("not known");
        const std::string body =
            "<table>" + row("Drive", d.drive.name) + row("Identity", d.drive.identity) +
            row("Model", orDash(d.drive.model)) + row("Serial", orDash(d.drive.serial)) +
            row("WWN", orDash(d.drive.wwn)) + row("Sectors", std::to_string(d.drive.sectors)) +
            row("Method", orDash(d.drive.method)) + row("Level", orDash(d.drive.level)) +
            row("Ended", d.drive.ended) + row("Sectors NOT sanitized", notSanitized, notSanitized != "0") +
            row("Operator", orDash(d.operatorName)) + row("Media", orDash(d.media)) +
            row("Host", orDash(d.host)) + row("Run started", d.start) + row("Run ended", orDash(d.end)) +
            row("Run", d.state + (d.state == "in progress" && d.progress ? ": " + *d.progress : std::string())) +
            row("Key fingerprint", d.fingerprint) + row("Certificate SHA-256", d.certificateDigest) +
            row("Depot's verdict", d.verdict) + row("Received", d.received) +
            "</table><p><a href=\"/drive/" + id + "/report\">Report</a> | <a href=\"/drive/" + id +
            "/certificate\">Certificate</a> | <a href=\"/drive/" + id + "/pdf\">PDF certificate</a></p>";
        page(res, "Drive " + orDash(d.drive.serial), body, &s);
    });
    server.Get(R"(/drive/(\d+)/(report|certificate|pdf))", [this, self](const httplib::Request& req, httplib::Response& res) {
        Session s;
        HeldDrive d;
        std::string certificate, report;
        if (!signedIn(req, res, s) || !heldDrive(req, res, d, &certificate, &report)) return;
        const std::string what = req.matches[2];
        // The name up to its first dot: "run7.txt" gives "run7". Without a dot npos takes the
        // whole name.
        const std::string base = d.reportFile.substr(0, d.reportFile.find('.'));
        res.set_header("X-Content-Type-Options", "nosniff");
        if (what == "report") {
            res.set_header("Content-Disposition", "attachment; filename=\"" + d.reportFile + "\"");
            // Sent as plain bytes to be saved, so the browser does not show the report as a page
            // of this site.
            res.set_content(report, "application/octet-stream");
        } else if (what == "certificate") {
            res.set_header("Content-Disposition", "attachment; filename=\"" + base + ".json\"");
            res.set_content(certificate, "application/json");
        } else {
            // The PDF is made anew for each request from the drive's record; the stored
            // certificate and report texts do not go into it.
            const std::string pdf = drivePdf(d);
            if (pdf.empty()) {
                res.status = 500;
                page(res, "PDF", "<p class=\"bad\">The PDF cannot be made.</p>", &s);
                return;
            }
            res.set_header("Content-Disposition",
                           "attachment; filename=\"drive-" + std::to_string(d.driveId) + ".pdf\"");
            res.set_content(pdf, "application/pdf");
        }
    });

    // ---- Exports ----
    server.Get(R"(/export\.(csv|json))", [this, self](const httplib::Request& req, httplib::Response& res) {
        Session s;
        if (!signedIn(req, res, s)) return;
        std::vector<HeldDrive> drives;
        std::string why;
        // The links on the search page carry the same fields, so the export runs the same search
        // as the page.
        if (!store_.find(searchOf(req), drives, why)) {
            res.status = 500;
            res.set_content(why, "text/plain");
            return;
        }
        const auto opt = [](const std::optional<std::string>& v) { return v.value_or(""); };
        if (std::string(req.matches[1]) == "csv") {
            std::string o = "serial,model,wwn,drive,sectors,method,level,ended,not_sanitized,operator,media,"
                            "run_start,run_end,run_state,verdict,certificate_sha256,key_fingerprint\r\n";
            for (const HeldDrive& d : drives) {
                // The order must follow the 17 column names above; a field added in one place has
                // to be added at the same position in the other.
                const std::string fields[] = {opt(d.drive.serial), opt(d.drive.model), opt(d.drive.wwn), d.drive.name,
                                              std::to_string(d.drive.sectors), opt(d.drive.method),
                                              opt(d.drive.level), d.drive.ended,
                                              d.drive.notSanitized ? std::to_string(*d.drive.notSanitized) : "",
                                              opt(d.operatorName), opt(d.media), d.start, opt(d.end), d.state,
                                              d.verdict, d.certificateDigest, d.fingerprint};
                // Numbers pass through csvField too, so each field is quoted alike.
                for (size_t i = 0; i < std::size(fields); ++i) o += (i ? "," : "") + csvField(fields[i]);
                o += "\r\n";
            }
            res.set_header("Content-Disposition", "attachment; filename=\"drives.csv\"");
            res.set_content(o, "text/csv; charset=utf-8");
            return;
        }
        std::string o = "[";
        // An absent value is written as null, where the CSV has an empty field. The last key of an
        // object passes false for comma, because JSON allows no comma before the closing brace.
        auto str = [&](const char* name, const std::optional<std::string>& v, bool comma = true) {
            o += std::string("\"") + name + "\":";
            if (v) cert::appendJsonString(o, *v);
            else o += "null";
            if (comma) o += ',';
        };
        for (size_t i = 0; i < drives.size(); ++i) {
            const HeldDrive& d = drives[i];
            // The comma goes before each object but the first, so two drives give "[{...},{...}]"
            // and none gives "[]".
            o += i ? ",{" : "{";
            str("serial", d.drive.serial);
            str("model", d.drive.model);
            str("wwn", d.drive.wwn);
            str("drive", d.drive.name);
            o += "\"sectors\":" + std::to_string(d.drive.sectors) + ",";
            str("method", d.drive.method);
            str("level", d.drive.level);
            str("ended", d.drive.ended);
            o += "\"not_sanitized\":" +
                 (d.drive.notSanitized ? std::to_string(*d.drive.notSanitized) : std::string("null")) + ",";
            str("operator", d.operatorName);
            str("media", d.media);
            str("run_start", d.start);
            str("run_end", d.end);
            str("run_state", d.state);
            str("verdict", d.verdict);
            str("certificate_sha256", d.certificateDigest);
            str("key_fingerprint", d.fingerprint, false);
            o += "}";
        }
        res.set_header("Content-Disposition", "attachment; filename=\"drives.json\"");
        res.set_content(o + "]", "application/json");
    });
}

}  // namespace

void addWebRoutes(httplib::Server& server, Store& store, bool secure) {
    // The handlers hold copies of this pointer, so the object lives on after this function
    // returns. The store is held by reference and must outlive the server.
    const auto web = std::make_shared<Web>(store, secure);
    web->add(server, web);
}

}  // namespace depot
