// Divisions: passwords; accounts.
#include "depot/web.h"

#include <httplib.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "log/signkey.h"

namespace depot {

// ---- Passwords ----

std::string hashPassword(const std::string& password) {
    if (!cert::cryptoReady()) return "";
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return "";
    return out;
}

bool passwordMatches(const std::string& hash, const std::string& password) {
    return cert::cryptoReady() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// ---- Accounts ----

int addUserFromInput(Store& store, const std::string& name) {
    if (name.empty() || name.size() > 64 || name.find_first_of(" \t\r\n/") != std::string::npos) {
        std::fprintf(stderr, "quellor-depot: a user's name is 1 to 64 characters without blanks\n");
        return 2;
    }
    const bool terminal = ::isatty(0);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password for %s: ", name.c_str());
        ::tcgetattr(0, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.size() < 8) {
        std::fprintf(stderr, "quellor-depot: a password has at least 8 characters\n");
        return 2;
    }
    const std::string hash = hashPassword(password);
    std::string why;
    if (hash.empty() || !store.addUser(name, hash, why)) {
        std::fprintf(stderr, "quellor-depot: %s\n", hash.empty() ? "the password cannot be hashed" : why.c_str());
        return 1;
    }
    std::printf("User %s can sign in\n", name.c_str());
    return 0;
}

void addWebRoutes(httplib::Server&, Store&) {}

}  // namespace depot
