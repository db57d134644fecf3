// The depot's HTTP server: the upload API and the web page, over one store.
#pragma once

#include <memory>
#include <string>

#include "depot/store.h"

namespace httplib {
class Server;
}

namespace depot {

struct ServeOptions {
    std::string dataDir;          // the depot's directory (its SQLite file, its scratch space)
    std::string listen = "127.0.0.1:8080";
    std::string tlsCertificate, tlsKey;  // both, or neither: plain HTTP
};

// Sets up the routes of the depot on `server` over `store`: POST
// /api/v1/upload (multipart parts "certificate" and "report"), POST
// /api/v1/progress, and the web page. `scratch` is where uploads are laid
// for their check; `secure`: served over TLS (the page's cookies say so).
void addRoutes(httplib::Server& server, Store& store, const std::string& scratch, bool secure = false);

// Binds `server` to host:port (0: a free port) with room for many PCs
// connecting at once (the listen queue the library sets holds 5). The port,
// -1 when it cannot be bound.
int bindServer(httplib::Server& server, const std::string& host, int port);

// Splits "ADDR:PORT" (a port of 0 picks a free one). False when it is not
// that form.
bool splitListen(const std::string& listen, std::string& host, int& port);

// The program: arguments as main() has them.
int depotMain(int argc, char** argv);

}  // namespace depot
