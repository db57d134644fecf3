// The depot's records live in an SQL database: SQLite in the data directory,
// or PostgreSQL. This is the seam between them: one statement at a time,
// parameters ?1 .. ?N (never text pasted into the statement), rows of
// nullable strings, and transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace depot {

// A statement's parameter: text, bytes (a report may hold any byte), a
// whole number or null.
struct Param {
    enum class Kind { null, text, bytes, integer } kind = Kind::null;
    std::string value;
    int64_t integer = 0;

    static Param text(std::string s) { return {Kind::text, std::move(s), 0}; }
    static Param bytes(std::string s) { return {Kind::bytes, std::move(s), 0}; }
    static Param number(int64_t n) { return {Kind::integer, {}, n}; }
    static Param null() { return {}; }
};

using Row = std::vector<std::optional<std::string>>;

class Database {
public:
    virtual ~Database() = default;
    // Runs one statement. Rows it gives go into `rows` when not null (a
    // bytes column comes back as its bytes). False with the reason.
    virtual bool run(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
                     std::string& why) = 0;
    // The column type of an identity key made by the database, for the
    // schema ("INTEGER PRIMARY KEY" or "BIGSERIAL PRIMARY KEY"), and of bytes.
    virtual const char* serialKey() const = 0;
    virtual const char* bytesType() const = 0;
    // Whether a failed statement failed on a unique constraint (another
    // writer got there first).
    virtual bool lastWasConflict() const = 0;
    // The operator that matches a LIKE pattern blind to case (ASCII).
    virtual const char* likeBlind() const = 0;
    // The statement that opens a transaction that will write.
    virtual const char* beginWrite() const = 0;
};

// Opens the database: PostgreSQL when `url` starts with "postgresql://" or
// "postgres://", else SQLite in `dataDir`/depot.sqlite (made when missing).
// Null with the reason when it cannot be opened.
std::unique_ptr<Database> openDatabase(const std::string& dataDir, const std::string& url, std::string& why);

std::unique_ptr<Database> openSqlite(const std::string& path, std::string& why);
// A connection to the PostgreSQL server that `url` names (libpq's form).
std::unique_ptr<Database> openPostgres(const std::string& url, std::string& why);

}  // namespace depot
