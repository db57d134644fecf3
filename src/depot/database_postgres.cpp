#include "depot/database.h"

namespace depot {

std::unique_ptr<Database> openPostgres(const std::string&, std::string& why) {
    why = "this depot was built without PostgreSQL";
    return nullptr;
}

}  // namespace depot
