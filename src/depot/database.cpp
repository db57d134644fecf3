/*
 * Chooses the backend by the address's prefix alone; a non-empty address of any other form is
 * refused and does not fall back to SQLite.
 */
#include "depot/database.h"

namespace depot {

std::unique_ptr<Database> openDatabase(const std::string& dataDir, const std::string& url, std::string& why) {
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) return openPostgres(url, why);
    if (!url.empty()) {
        why = "--database takes a postgresql:// address";
        return nullptr;
    }
    return openSqlite(dataDir + "/depot.sqlite", why);
}

}  // namespace depot
