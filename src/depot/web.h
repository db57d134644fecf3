// The depot's web page, for the people who look things up: every page but
// the sign-in asks for a session; accounts are made on the command line.
//
// Sessions: a random token in an HttpOnly, SameSite=Strict cookie (Secure
// over TLS), kept in the store by its digest, ending after kSessionSeconds
// or at sign-out. Every form that changes something carries the session's
// CSRF token; the sign-in form one of its own (a cookie it must match).
#pragma once

#include <string>

#include "depot/store.h"

namespace httplib {
class Server;
}

namespace depot {

constexpr int64_t kSessionSeconds = 8 * 3600;

// The page's routes: /signin, /signout, / (the drives as they arrive),
// /search, /drive/ID (with /report, /certificate and /pdf), /export.csv and
// /export.json. `secure`: served over TLS.
void addWebRoutes(httplib::Server& server, Store& store, bool secure);

// The hash of a password as the store keeps it (crypto_pwhash_str); "" when
// it cannot be made.
std::string hashPassword(const std::string& password);
bool passwordMatches(const std::string& hash, const std::string& password);

// `quellor-depot users add NAME`: the password is the first line of the
// standard input (asked for when it is a terminal). The exit code.
int addUserFromInput(Store& store, const std::string& name);

// Text as HTML character data or an attribute's value: & < > " ' escaped.
std::string html(const std::string& text);
// A field of CSV: quoted, its quotes doubled; one that a spreadsheet would
// take for a formula (= + - @ first) gets a ' before it.
std::string csvField(const std::string& text);

// The drive's certificate as a PDF of one page, with a QR code of its
// certificate's digest; "" when it cannot be made.
std::string drivePdf(const HeldDrive& d);

}  // namespace depot
