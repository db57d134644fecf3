/*
 * Runs the depot's statements on a PostgreSQL server through libpq. openPostgres connects and
 * hands the connection to a Postgres object, which owns it and closes it when destroyed. A run
 * rewrites the placeholders, lays the parameters out in parallel arrays, waits for the server's
 * answer and copies the rows out before the result is cleared. The connection and the conflict
 * flag outlive a run: a transaction spans several runs on one object, and lastWasConflict speaks
 * only of the latest.
 */
#include <libpq-fe.h>

#include <cctype>
#include <cstring>

#include "depot/database.h"

namespace depot {

namespace {

// The types of the parameters, so that the server never has to guess.
constexpr Oid kText = 25, kBytes = 17, kInteger = 20;

class Postgres final : public Database {
public:
    explicit Postgres(PGconn* c) : conn_(c) {}
    ~Postgres() override { PQfinish(conn_); }

    bool run(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
             std::string& why) override {
        conflict_ = false;
        // ?N as PostgreSQL writes it: $N.
        std::string statement = sql;
        // Only the mark changes, never the length, so ?12 becomes $12 in place.
        for (size_t i = 0; i + 1 < statement.size(); ++i)
            if (statement[i] == '?' && std::isdigit(static_cast<unsigned char>(statement[i + 1]))) statement[i] = '$';
        std::vector<Oid> types;
        // Sized up front and never grown: values holds pointers into these strings, which a
        // reallocation would leave dangling.
        std::vector<std::string> numbers(params.size());
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            switch (p.kind) {
            case Param::Kind::null:
                types.push_back(kText);
                values.push_back(nullptr);
                lengths.push_back(0);
                formats.push_back(0);
                break;
            case Param::Kind::integer:
                numbers[i] = std::to_string(p.integer);
                types.push_back(kInteger);
                values.push_back(numbers[i].c_str());
                lengths.push_back(0);
                formats.push_back(0);
                break;
            case Param::Kind::text:
            case Param::Kind::bytes:
                // Bytes travel in binary format, where libpq uses the length, so a zero byte
                // survives. Text travels in text format, where libpq ignores the length and relies
                // on the terminator that data() provides.
                types.push_back(p.kind == Param::Kind::bytes ? kBytes : kText);
                values.push_back(p.value.data());
                lengths.push_back(int(p.value.size()));
                formats.push_back(p.kind == Param::Kind::bytes ? 1 : 0);
                break;
            }
        }
        // The last argument asks for results in text format, which is why a bytea column has to be
        // unescaped below.
        PGresult* res = PQexecParams(conn_, statement.c_str(), int(params.size()), types.data(), values.data(),
                                     lengths.data(), formats.data(), 0);
        const ExecStatusType st = PQresultStatus(res);
        // A null result (out of memory) reads as a fatal error here, and the libpq calls in this
        // branch accept null.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            why = PQresultErrorMessage(res);
            while (!why.empty() && why.back() == '\n') why.pop_back();
            // The field points into the result, so it is compared before PQclear; it is null when
            // the failure did not come from the server.
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            conflict_ = state && std::strcmp(state, "23505") == 0;
            PQclear(res);
            return false;
        }
        if (rows)
            for (int r = 0; r < PQntuples(res); ++r) {
                Row row;
                for (int c = 0; c < PQnfields(res); ++c) {
                    if (PQgetisnull(res, r, c)) {
                        row.emplace_back();
                    } else if (PQftype(res, c) == kBytes) {
                        size_t n = 0;
                        // The unescaped bytes are libpq's own allocation, copied into the row and
                        // then given back with PQfreemem. n carries the length, as the bytes may
                        // hold zeroes.
                        unsigned char* bytes =
                            PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(res, r, c)), &n);
                        row.emplace_back(std::string(reinterpret_cast<const char*>(bytes), bytes ? n : 0));
                        PQfreemem(bytes);
                    } else {
                        row.emplace_back(std::string(PQgetvalue(res, r, c), size_t(PQgetlength(res, r, c))));
                    }
                }
                rows->push_back(std::move(row));
            }
        PQclear(res);
        return true;
    }
    const char* serialKey() const override { return "BIGSERIAL PRIMARY KEY"; }
    const char* likeBlind() const override { return "ILIKE"; }
    const char* bytesType() const override { return "BYTEA"; }
    bool lastWasConflict() const override { return conflict_; }
    const char* beginWrite() const override { return "BEGIN"; }

private:
    PGconn* conn_;
    bool conflict_ = false;
};

}  // namespace

std::unique_ptr<Database> openPostgres(const std::string& url, std::string& why) {
    PGconn* c = PQconnectdb(url.c_str());
    // A failed connection still yields an object, which holds the error message and must be
    // finished; only a lack of memory yields null. The message is copied into why before PQfinish
    // frees it.
    if (!c || PQstatus(c) != CONNECTION_OK) {
        why = std::string("PostgreSQL: ") + (c ? PQerrorMessage(c) : "cannot connect");
        while (!why.empty() && why.back() == '\n') why.pop_back();
        PQfinish(c);
        return nullptr;
    }
    auto db = std::make_unique<Postgres>(c);
    // Notices (a table already there) are not the depot's output.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return db;
}

}  // namespace depot
