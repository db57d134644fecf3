#include "depot/database.h"

#include <sqlite3.h>

namespace depot {

namespace {

class Sqlite final : public Database {
public:
    explicit Sqlite(sqlite3* db) : db_(db) {}
    ~Sqlite() override { sqlite3_close(db_); }

    bool run(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
             std::string& why) override {
        conflict_ = false;
        sqlite3_stmt* st = nullptr;
        // On failure st stays null, so there is nothing to finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
            why = sqlite3_errmsg(db_);
            return false;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            // SQLite counts parameters from 1: params[0] is bound to ?1.
            const int at = int(i + 1);
            switch (p.kind) {
            case Param::Kind::null: sqlite3_bind_null(st, at); break;
            // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because
            // params outlives the statement, which is finalized before run returns.
            case Param::Kind::text: sqlite3_bind_text(st, at, p.value.data(), int(p.value.size()), SQLITE_STATIC); break;
            case Param::Kind::bytes: sqlite3_bind_blob64(st, at, p.value.data(), p.value.size(), SQLITE_STATIC); break;
            case Param::Kind::integer: sqlite3_bind_int64(st, at, p.integer); break;
            }
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows) continue;
            Row row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back();
                    continue;
                }
                // The blob is fetched before its size, the order SQLite asks for. An empty blob
                // gives a null pointer and becomes an empty string, distinct from the null column
                // above.
                const void* data = sqlite3_column_blob(st, c);
                const int n = sqlite3_column_bytes(st, c);
                row.emplace_back(std::string(static_cast<const char*>(data), data ? size_t(n) : 0));
            }
            rows->push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) {
            why = sqlite3_errmsg(db_);
            // The low byte of an extended code is its primary code: a unique violation, 2067,
            // gives 2067 & 0xff = 19, SQLITE_CONSTRAINT.
            conflict_ = (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_CONSTRAINT;
            sqlite3_finalize(st);
            return false;
        }
        sqlite3_finalize(st);
        return true;
    }
    const char* serialKey() const override { return "INTEGER PRIMARY KEY"; }
    const char* likeBlind() const override { return "LIKE"; }
    const char* bytesType() const override { return "BLOB"; }
    bool lastWasConflict() const override { return conflict_; }
    // IMMEDIATE: the write lock is taken at once, so that two depots on one
    // file never both read and then both fail to write.
    const char* beginWrite() const override { return "BEGIN IMMEDIATE"; }

private:
    sqlite3* db_;
    bool conflict_ = false;
};

}  // namespace

std::unique_ptr<Database> openSqlite(const std::string& path, std::string& why) {
    sqlite3* db = nullptr;
    // SQLite usually gives a handle even when opening fails; it holds the message and must still
    // be closed. Closing null does nothing.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        why = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    auto out = std::make_unique<Sqlite>(db);
    // WAL: readers of the web page do not wait on an upload's commit; FULL
    // sync: an acknowledged upload survives a power cut.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"})
        if (!out->run(pragma, {}, nullptr, why)) {
            why = path + ": " + why;
            return nullptr;
        }
    return out;
}

}  // namespace depot
