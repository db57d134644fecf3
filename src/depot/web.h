// The depot's web page, for the people who look things up: every page but
// the sign-in asks for a session; accounts are made on the command line.
#pragma once

#include <string>

#include "depot/store.h"

namespace httplib {
class Server;
}

namespace depot {

void addWebRoutes(httplib::Server& server, Store& store);

// The hash of a password as the store keeps it (crypto_pwhash_str); "" when
// it cannot be made.
std::string hashPassword(const std::string& password);
bool passwordMatches(const std::string& hash, const std::string& password);

// `quellor-depot users add NAME`: the password is the first line of the
// standard input (asked for when it is a terminal). The exit code.
int addUserFromInput(Store& store, const std::string& name);

}  // namespace depot
