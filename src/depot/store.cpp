// Divisions: the schema; keys; runs; searches; accounts and sessions.
#include "depot/store.h"

#include <ctime>

#include "log/json.h"
#include "log/signkey.h"

namespace depot {

namespace {

// The time in UTC at a fixed width, so that comparing two such texts also compares their times;
// the ordering by received relies on it.
std::string nowIso() {
    // Twenty characters, from the year to the Z, and the final zero.
    char out[21];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // The _r form writes into our own tm, as several server threads may ask for the time at once.
    gmtime_r(&t, &tm);
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

// An absent value is stored as NULL and not as an empty text, so a reader can still tell the two
// apart.
Param opt(const std::optional<std::string>& s) { return s ? Param::text(*s) : Param::null(); }
Param opt(const std::optional<int64_t>& n) { return n ? Param::number(*n) : Param::null(); }

// For columns that hold whole numbers: NULL gives 0, and text that is no number makes stoll throw.
int64_t toInt(const std::optional<std::string>& s) { return s ? std::stoll(*s) : 0; }

// Changes only A to Z, whatever the locale, and leaves the bytes of UTF-8 letters alone. Stored
// text and search text both go through it, so they always agree.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// What a search in any field goes over, kept with the drive: its serial,
// model, the run's operator and media description, in lower case, each
// after a unit separator (no pattern holds one, so no match spans two).
std::string searchText(const DriveRecord& d, const RunRecord& run) {
    std::string s;
    // Serial "WD1" and operator "Ann" with no model and no media give <1f>wd1<1f><1f>ann<1f>,
    // where <1f> stands for the separator. Absent fields keep theirs.
    for (const auto* field : {&d.serial, &d.model, &run.operatorName, &run.media}) s += "\x1f" + field->value_or("");
    return lowerAscii(s);
}

}  // namespace

// How far a run has come, for putRunOnce to tell a later certificate from an earlier one. The
// three ways of ending rank alike, so none of them replaces another by its state alone; an unknown
// state ranks below all.
int stateRank(const std::string& state) {
    if (state == "in progress") return 0;
    if (state == "finished" || state == "incomplete" || state == "cut off") return 1;
    return -1;
}

// The run's drives as a JSON array, "[]" when there are none. An absent serial or model becomes
// null, not an empty string.
std::string drivesJson(const RunRecord& run) {
    std::string o = "[";
    for (size_t i = 0; i < run.drives.size(); ++i) {
        const DriveRecord& d = run.drives[i];
        if (i) o += ',';
        o += "{\"name\":";
        cert::appendJsonString(o, d.name);
        o += ",\"serial\":";
        if (d.serial) cert::appendJsonString(o, *d.serial);
        else o += "null";
        o += ",\"model\":";
        if (d.model) cert::appendJsonString(o, *d.model);
        else o += "null";
        o += ",\"ended\":";
        cert::appendJsonString(o, d.ended);
        o += ",\"verdict\":";
        // The verdict belongs to the run, so every drive of the array repeats the same one.
        cert::appendJsonString(o, run.verdict);
        o += '}';
    }
    return o + "]";
}

// ---- The schema ----

bool Store::ready(std::string& why) {
    // The databases differ in how they write a self-numbering key and a column of bytes, so the
    // database object supplies both types.
    const std::string serial = db_->serialKey(), bytes = db_->bytesType();
    // A table stands after the ones it refers to: drives after runs, sessions after users. IF NOT
    // EXISTS lets this run at every start, but it also means that a column added here does not
    // reach a table that exists already.
    const std::string tables[] = {
        "CREATE TABLE IF NOT EXISTS trusted_keys (public_key TEXT PRIMARY KEY, fingerprint TEXT NOT NULL,"
        " label TEXT NOT NULL, added TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS runs (id " + serial + ", run_key TEXT NOT NULL UNIQUE,"
        " public_key TEXT NOT NULL, fingerprint TEXT NOT NULL, report_file TEXT NOT NULL,"
        " start_time TEXT NOT NULL, end_time TEXT, state TEXT NOT NULL, operator TEXT, media TEXT,"
        " method TEXT, host TEXT, drive_count INTEGER NOT NULL, certificate_sha256 TEXT NOT NULL,"
        " certificate " + bytes + " NOT NULL, report " + bytes + " NOT NULL, verdict TEXT NOT NULL,"
        " checked TEXT NOT NULL, received TEXT NOT NULL, progress TEXT, progress_at TEXT)",
        "CREATE TABLE IF NOT EXISTS drives (id " + serial + ","
        " run_id BIGINT NOT NULL REFERENCES runs(id) ON DELETE CASCADE, position INTEGER NOT NULL,"
        " name TEXT NOT NULL, identity TEXT NOT NULL, model TEXT, serial TEXT, wwn TEXT, ended TEXT NOT NULL,"
        " level TEXT, method TEXT, not_sanitized BIGINT, sectors BIGINT NOT NULL,"
        " search_text TEXT NOT NULL DEFAULT '', UNIQUE (run_id, position))",
        "CREATE INDEX IF NOT EXISTS drives_serial ON drives (serial)",
        "CREATE INDEX IF NOT EXISTS runs_start ON runs (start_time)",
        "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, hash TEXT NOT NULL, created TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS sessions (token_digest TEXT PRIMARY KEY,"
        " user_name TEXT NOT NULL REFERENCES users(name) ON DELETE CASCADE, csrf TEXT NOT NULL,"
        " expires BIGINT NOT NULL)",
    };
    for (const std::string& sql : tables)
        if (!runLocked(sql, {}, nullptr, why)) return false;
    return true;
}

bool Store::runLocked(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
                      std::string& why) {
    // One connection serves all threads, so each statement holds the mutex. The mutex cannot be
    // taken twice by one thread: code inside a transaction must call db_->run directly, as this
    // method would block there for good.
    std::lock_guard<std::mutex> hold(mutex_);
    return db_->run(sql, params, rows, why);
}

bool Store::transaction(const std::function<bool(std::string&)>& body, std::string& why, bool* conflict) {
    // Held from the BEGIN to the end, so that no other thread's statement slips into this
    // transaction on the shared connection.
    std::lock_guard<std::mutex> hold(mutex_);
    // Asks the database for its way to begin a transaction that will write.
    if (!db_->run(db_->beginWrite(), {}, nullptr, why)) return false;
    if (!body(why)) {
        // Read before the ROLLBACK, which is a statement of its own on the same connection.
        if (conflict) *conflict = db_->lastWasConflict();
        // The rollback's own error is dropped, so that `why` still tells what went wrong in the
        // body.
        std::string ignored;
        db_->run("ROLLBACK", {}, nullptr, ignored);
        return false;
    }
    if (!db_->run("COMMIT", {}, nullptr, why)) {
        std::string ignored;
        db_->run("ROLLBACK", {}, nullptr, ignored);
        return false;
    }
    return true;
}

// ---- Keys ----

bool Store::addKey(const cert::TrustedKey& key, std::string& why) {
    // Adding a known key again changes its label and nothing else: the fingerprint and the time it
    // was first added stay.
    return runLocked("INSERT INTO trusted_keys (public_key, fingerprint, label, added) VALUES (?1, ?2, ?3, ?4)"
                     " ON CONFLICT (public_key) DO UPDATE SET label = excluded.label",
                     {Param::text(key.hex), Param::text(cert::keyFingerprint(key.publicKey)), Param::text(key.label),
                      Param::text(nowIso())},
                     nullptr, why);
}

// No value means either an unknown key or a failed query. A trusted key without a label gives an
// empty string, so callers must test for the value's presence and not for its text.
std::optional<std::string> Store::trustedKey(const std::string& hex, std::string& why) {
    std::vector<Row> rows;
    if (!runLocked("SELECT label FROM trusted_keys WHERE public_key = ?1", {Param::text(hex)}, &rows, why) ||
        rows.empty())
        return std::nullopt;
    return rows[0][0].value_or("");
}

// ---- Runs ----

bool Store::putRun(const RunRecord& run, Taken& taken, int64_t& runId, std::string& why) {
    // Another depot on the same database may take the same run meanwhile:
    // its commit makes ours conflict, and the next try finds its run.
    for (int tries = 1;; ++tries) {
        // Reset for each try, so that an earlier conflict does not make a later, different failure
        // look like one.
        bool conflict = false;
        if (putRunOnce(run, taken, runId, conflict, why)) return true;
        // Other failures end at once, since trying again would not mend them; the third conflict
        // ends it too, with that try's reason in `why`.
        if (!conflict || tries == 3) return false;
    }
}

bool Store::putRunOnce(const RunRecord& run, Taken& taken, int64_t& runId, bool& conflict, std::string& why) {
    // The run's identity: signing key, start and report file. setProgress builds the same text,
    // and the two must stay alike or notes no longer find their run.
    const std::string runKey = run.publicKey + " " + run.start + " " + run.reportFile;
    return transaction(
        [&](std::string& why) {
            // The look-up and the writes that depend on it share one transaction, so what is
            // decided from the held row still holds when the row is changed.
            std::vector<Row> rows;
            if (!db_->run("SELECT id, certificate_sha256, state, drive_count FROM runs WHERE run_key = ?1",
                          {Param::text(runKey)}, &rows, why))
                return false;
            // The order is that of the INSERT's columns. The UPDATE below uses the same list
            // without its first entry, so a new column has to be placed alike in both statements.
            const std::vector<Param> fields = {
                Param::text(runKey), Param::text(run.publicKey), Param::text(run.fingerprint),
                Param::text(run.reportFile), Param::text(run.start), opt(run.end), Param::text(run.state),
                opt(run.operatorName), opt(run.media), opt(run.method), opt(run.host),
                Param::number(int64_t(run.drives.size())), Param::text(run.certificateDigest),
                Param::bytes(run.certificate), Param::bytes(run.report), Param::text(run.verdict),
                Param::text(run.checked), Param::text(nowIso())};
            if (rows.empty()) {
                std::vector<Row> id;
                if (!db_->run("INSERT INTO runs (run_key, public_key, fingerprint, report_file, start_time,"
                              " end_time, state, operator, media, method, host, drive_count, certificate_sha256,"
                              " certificate, report, verdict, checked, received)"
                              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16,"
                              " ?17, ?18) RETURNING id",
                              fields, &id, why))
                    return false;
                // RETURNING gives the new id within the same statement; the drives below need it.
                runId = toInt(id.at(0).at(0));
                taken = Taken::added;
            } else {
                // Set before the early returns, so the caller learns the held run's id even when
                // nothing is written.
                runId = toInt(rows[0][0]);
                const int heldRank = stateRank(rows[0][2].value_or(""));
                const int64_t heldDrives = toInt(rows[0][3]);
                // The same certificate sent again, as after an answer that was lost on the way, is
                // a success without a change.
                if (rows[0][1] == run.certificateDigest) {
                    taken = Taken::alreadyHeld;
                    return true;
                }
                // A certificate replaces the held one when its state ranks higher or it lists more
                // drives. Held "in progress" with 2 drives, "finished" with 2 replaces it as 1 is
                // above 0; held "finished" with 3, another "finished" with 3 does not, and the
                // answer is laterHeld.
                if (!(stateRank(run.state) > heldRank || int64_t(run.drives.size()) > heldDrives)) {
                    taken = Taken::laterHeld;
                    return true;
                }
                // Without the run key, which stays the same, the 17 remaining values become ?1 to
                // ?17 and the row's id is ?18.
                std::vector<Param> update(fields.begin() + 1, fields.end());
                update.push_back(Param::number(runId));
                if (!db_->run("UPDATE runs SET public_key = ?1, fingerprint = ?2, report_file = ?3,"
                              " start_time = ?4, end_time = ?5, state = ?6, operator = ?7, media = ?8,"
                              " method = ?9, host = ?10, drive_count = ?11, certificate_sha256 = ?12,"
                              " certificate = ?13, report = ?14, verdict = ?15, checked = ?16, received = ?17"
                              " WHERE id = ?18",
                              update, nullptr, why) ||
                    !db_->run("DELETE FROM drives WHERE run_id = ?1", {Param::number(runId)}, nullptr, why))
                    return false;
                // The old drive rows are gone by now, so the positions written below do not clash
                // with UNIQUE (run_id, position). A drive's id is not carried over to its new row.
                taken = Taken::replaced;
            }
            // Runs for a new and for a replaced run alike. A drive that fails undoes the whole
            // run, so a run is never held with only part of its drives.
            for (const DriveRecord& d : run.drives)
                if (!db_->run("INSERT INTO drives (run_id, position, name, identity, model, serial, wwn, ended,"
                              " level, method, not_sanitized, sectors, search_text)"
                              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                              {Param::number(runId), Param::number(d.position), Param::text(d.name),
                               Param::text(d.identity), opt(d.model), opt(d.serial), opt(d.wwn),
                               Param::text(d.ended), opt(d.level), opt(d.method), opt(d.notSanitized),
                               Param::number(d.sectors), Param::text(searchText(d, run))},
                              nullptr, why))
                    return false;
            return true;
        },
        why, &conflict);
}

bool Store::setProgress(const std::string& publicKey, const std::string& start, const std::string& reportFile,
                        const std::string& progress, bool& known, std::string& why) {
    const std::string runKey = publicKey + " " + start + " " + reportFile;
    std::vector<Row> rows;
    // One statement both writes the note and, through RETURNING, tells whether there was a run to
    // write it to.
    if (!runLocked("UPDATE runs SET progress = ?1, progress_at = ?2 WHERE run_key = ?3 RETURNING id",
                   {Param::text(progress), Param::text(nowIso()), Param::text(runKey)}, &rows, why))
        return false;
    // An unknown run is no error: the method still returns true, and the caller decides by
    // `known`.
    known = !rows.empty();
    return true;
}

// ---- Searches ----

namespace {

// heldDrive reads these columns by their position, so a change here needs the same change there.
// The certificate and report are left out, as a list of many drives would otherwise load the bytes
// of each one's run.
constexpr const char* kDriveColumns =
    "SELECT r.id, d.id, d.position, d.name, d.identity, d.ended, d.model, d.serial, d.wwn, d.level, d.method,"
    " d.not_sanitized, d.sectors, r.start_time, r.state, r.verdict, r.received, r.operator, r.media,"
    " r.end_time, r.progress, r.fingerprint, r.certificate_sha256, r.host, r.report_file"
    " FROM drives d JOIN runs r ON r.id = d.run_id";

HeldDrive heldDrive(const Row& r) {
    HeldDrive h;
    h.runId = toInt(r[0]);
    h.driveId = toInt(r[1]);
    h.drive.position = int(toInt(r[2]));
    h.drive.name = r[3].value_or("");
    h.drive.identity = r[4].value_or("");
    h.drive.ended = r[5].value_or("");
    h.drive.model = r[6];
    h.drive.serial = r[7];
    h.drive.wwn = r[8];
    h.drive.level = r[9];
    h.drive.method = r[10];
    // Left unset for NULL, as "not known" is something other than 0 sectors.
    if (r[11]) h.drive.notSanitized = std::stoll(*r[11]);
    h.drive.sectors = toInt(r[12]);
    h.start = r[13].value_or("");
    h.state = r[14].value_or("");
    h.verdict = r[15].value_or("");
    h.received = r[16].value_or("");
    h.operatorName = r[17];
    h.media = r[18];
    h.end = r[19];
    h.progress = r[20];
    h.fingerprint = r[21].value_or("");
    h.certificateDigest = r[22].value_or("");
    h.host = r[23];
    h.reportFile = r[24].value_or("");
    return h;
}

// `text` as a LIKE pattern that matches it anywhere, its own % _ and \ taken
// as themselves.
std::string containing(const std::string& text) {
    // The text 50%_a becomes %50\%\_a%. The statement must name the backslash with ESCAPE, as not
    // every database takes it by default.
    std::string p = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') p += '\\';
        p += c;
    }
    return p + "%";
}

}  // namespace

bool Store::selectDrives(const std::string& where, const std::vector<Param>& params, const std::string& tail,
                         std::vector<HeldDrive>& out, std::string& why) {
    std::vector<Row> rows;
    // `where` and `tail` become part of the SQL as they are, so callers build them from fixed text
    // and parameter numbers, and pass every outside value through `params`.
    if (!runLocked(std::string(kDriveColumns) + where + tail, params, &rows, why)) return false;
    // Emptied only after the query worked; on failure the caller's list is as it was.
    out.clear();
    for (const Row& r : rows) out.push_back(heldDrive(r));
    return true;
}

// Each field that is filled in adds one condition, and all of them must hold. With none filled in
// there is no WHERE, and the newest drives up to the limit come back.
bool Store::find(const Search& s, std::vector<HeldDrive>& out, std::string& why) {
    std::string where;
    std::vector<Param> params;
    // The operator that compares without regard to case, which is not spelled the same in every
    // database.
    const std::string like = db_->likeBlind();
    auto holds = [&](const std::string& column, const std::string& text) {
        // Pushed first, so that the list's size is this value's own number: with serial and model
        // given they become ?1 and ?2.
        params.push_back(Param::text(containing(text)));
        return column + " " + like + " ?" + std::to_string(params.size()) + " ESCAPE '\\'";
    };
    auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    if (!s.any.empty()) {
        // The stored text is in lower case already, so the search text is lowered too and plain
        // LIKE is enough.
        params.push_back(Param::text(containing(lowerAscii(s.any))));
        add("d.search_text LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'");
    }
    if (!s.serial.empty()) add(holds("d.serial", s.serial));
    if (!s.model.empty()) add(holds("d.model", s.model));
    if (!s.operatorName.empty()) add(holds("r.operator", s.operatorName));
    if (!s.media.empty()) add(holds("r.media", s.media));
    if (!s.date.empty()) {
        // Matches from the beginning of the start time and not anywhere in it, so a year, a year
        // and month or a whole day each work as a filter.
        std::string prefix;
        for (const char c : s.date) {
            if (c == '%' || c == '_' || c == '\\') prefix += '\\';
            prefix += c;
        }
        params.push_back(Param::text(prefix + "%"));
        add("r.start_time LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'");
    }
    // Pushed last, after all conditions, and numbered the same way: ?1 without any condition, ?3
    // after two.
    params.push_back(Param::number(s.limit));
    return selectDrives(where, params,
                        " ORDER BY r.start_time DESC, r.id DESC, d.position LIMIT ?" + std::to_string(params.size()),
                        out, why);
}

bool Store::recent(int64_t limit, std::vector<HeldDrive>& out, std::string& why) {
    // Ordered by when the depot received the run, while find orders by when the run started; a run
    // sent in late thus still shows first here. The id and the position keep the drives of one run
    // together and in order.
    return selectDrives("", {Param::number(limit)}, " ORDER BY r.received DESC, r.id DESC, d.position LIMIT ?1", out,
                        why);
}

bool Store::drive(int64_t driveId, HeldDrive& out, std::string* certificate, std::string* report,
                  std::string& why) {
    std::vector<HeldDrive> found;
    // An unknown id is not a failed query but an empty result, so it gets its reason just below.
    if (!selectDrives(" WHERE d.id = ?1", {Param::number(driveId)}, "", found, why)) return false;
    if (found.empty()) {
        why = "no such drive";
        return false;
    }
    out = found[0];
    // Either pointer may be null. A caller that wants neither file is spared the second query,
    // which loads the bytes of both.
    if (!certificate && !report) return true;
    std::vector<Row> rows;
    if (!runLocked("SELECT certificate, report FROM runs WHERE id = ?1", {Param::number(out.runId)}, &rows, why) ||
        rows.empty())
        return false;
    if (certificate) *certificate = rows[0][0].value_or("");
    if (report) *report = rows[0][1].value_or("");
    return true;
}

// ---- Accounts and sessions ----

bool Store::addUser(const std::string& name, const std::string& hash, std::string& why) {
    // An existing name gets the new hash and keeps its time of creation, so the same call also
    // changes a password.
    return runLocked("INSERT INTO users (name, hash, created) VALUES (?1, ?2, ?3)"
                     " ON CONFLICT (name) DO UPDATE SET hash = excluded.hash",
                     {Param::text(name), Param::text(hash), Param::text(nowIso())}, nullptr, why);
}

std::optional<std::string> Store::userHash(const std::string& name, std::string& why) {
    std::vector<Row> rows;
    // An unknown name and a failed query both give no value; only the latter has a reason from the
    // database in `why`.
    if (!runLocked("SELECT hash FROM users WHERE name = ?1", {Param::text(name)}, &rows, why) || rows.empty())
        return std::nullopt;
    return rows[0][0];
}

bool Store::addSession(const std::string& tokenDigest, const std::string& user, const std::string& csrf,
                       int64_t expires, std::string& why) {
    // There is no ON CONFLICT here: a digest that is already held is an error and never takes over
    // another session. The user must exist, as user_name refers to the users table.
    return runLocked("INSERT INTO sessions (token_digest, user_name, csrf, expires) VALUES (?1, ?2, ?3, ?4)",
                     {Param::text(tokenDigest), Param::text(user), Param::text(csrf), Param::number(expires)},
                     nullptr, why);
}

bool Store::session(const std::string& tokenDigest, int64_t now, std::string& user, std::string& csrf) {
    std::vector<Row> rows;
    // The reason for a failed query goes no further than this, so a database error counts as
    // having no session and the request is treated as not signed in.
    std::string why;
    // The end is exclusive: a session whose `expires` equals `now` is over. Expired rows are
    // passed over here and not deleted.
    if (!runLocked("SELECT user_name, csrf FROM sessions WHERE token_digest = ?1 AND expires > ?2",
                   {Param::text(tokenDigest), Param::number(now)}, &rows, why) ||
        rows.empty())
        return false;
    user = rows[0][0].value_or("");
    csrf = rows[0][1].value_or("");
    return true;
}

bool Store::endSession(const std::string& tokenDigest, std::string& why) {
    // Deleting a session that does not exist is a success as well, so signing out twice does no
    // harm.
    return runLocked("DELETE FROM sessions WHERE token_digest = ?1", {Param::text(tokenDigest)}, nullptr, why);
}

}  // namespace depot
