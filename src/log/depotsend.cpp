// Divisions: the setting; HTTP over a socket; the sender's process; the
// program's side.
#include "log/depotsend.h"

#include <cerrno>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log/json.h"
#include "log/keylist.h"
#include "log/signkey.h"

namespace cert {

// ---- The setting ----

bool readDepotSetting(const std::string& home, DepotSetting& setting, std::string& why) {
    // An empty `why` with false means there is no depot.ini at all, so a caller can tell a depot
    // that is not set up from one set up wrongly. `setting` is left untouched in that case and
    // reset in the others.
    why.clear();
    std::ifstream in(home + "/depot.ini");
    if (!in) return false;
    setting = DepotSetting{};
    for (std::string line; std::getline(in, line);) {
        // Without this, a file with CRLF line ends would fail the exact comparison with
        // "LOGS=memory" and leave a '\r' at the end of the port.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("URL=", 0) == 0) setting.url = line.substr(4);
        else if (line == "LOGS=memory") setting.logsInMemory = true;
        else if (line.rfind("POLICY_KEY=", 0) == 0) {
            TrustedKey key;
            // A key that cannot be parsed does not make the whole setting fail: the function can
            // still return true, with hasPolicyKey false and the reason in policyKeyWhy.
            setting.hasPolicyKey = parseKeyLine(line.substr(11), key, setting.policyKeyWhy);
            if (setting.hasPolicyKey) std::memcpy(setting.policyKey, key.publicKey, sizeof setting.policyKey);
            else setting.policyKeyWhy = "depot.ini: POLICY_KEY= is " + setting.policyKeyWhy;
        }
    }
    const std::string scheme = "http://";
    if (setting.url.rfind(scheme, 0) != 0) {
        why = setting.url.empty() ? "depot.ini names no URL=" : "depot.ini: only an http:// depot can be reached";
        return false;
    }
    std::string rest = setting.url.substr(scheme.size());
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        setting.prefix = rest.substr(slash);
        while (!setting.prefix.empty() && setting.prefix.back() == '/') setting.prefix.pop_back();
        rest = rest.substr(0, slash);
    }
    // A colon before the ']' belongs to an IPv6 address, not to a port. In "[::1]:8080" the last
    // colon (5) is past the bracket (4), so the port is "8080"; in "[::1]" it is at 2, so the port
    // is the default 80.
    const size_t colon = rest.rfind(':'), bracket = rest.find(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        setting.host = rest;
        setting.port = "80";
    } else {
        setting.host = rest.substr(0, colon);
        setting.port = rest.substr(colon + 1);
    }
    // getaddrinfo takes an IPv6 address without its brackets.
    if (setting.host.size() > 2 && setting.host.front() == '[') setting.host = setting.host.substr(1, setting.host.size() - 2);
    if (setting.host.empty() || setting.port.empty() ||
        setting.port.find_first_not_of("0123456789") != std::string::npos) {
        why = "depot.ini: URL=" + setting.url + " is not http://ADDR:PORT";
        return false;
    }
    return true;
}

// ---- HTTP over a socket ----

namespace {

using Clock = std::chrono::steady_clock;

// One request, the connection closed after it: the status (0 when no
// answer came, with `why`) and the body of the answer.
// Whether `in` holds a whole answer by its Content-Length: the answer is
// read to its end, not to the connection's, which a relay between the two
// may keep open.
bool answerComplete(const std::string& in) {
    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    // The head keeps the CRLF of its last line. The name is searched with the CRLF before it, so
    // that "X-Content-Length:" does not match.
    std::string head = in.substr(0, end + 2);
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = head.find("\r\ncontent-length:");
    // With no length given, the answer cannot be known to be whole, and the caller reads on until
    // the connection ends or its time is up.
    if (at == std::string::npos) return false;
    // 17 is the length of "\r\ncontent-length:", the two line-end characters included.
    const char* digits = head.c_str() + at + 17;
    while (*digits == ' ' || *digits == '\t') ++digits;
    char* stop = nullptr;
    const unsigned long long length = std::strtoull(digits, &stop, 10);
    if (stop == digits) return false;
    // The body starts at end + 4, past the blank line. With the blank line found at 36 and a
    // Content-Length of 10, the answer is whole from 50 bytes on.
    return in.size() - (end + 4) >= length;
}

// A GET when contentType is "".
int request(const DepotSetting& s, const std::string& path, const std::string& contentType, const std::string& body,
            int seconds, std::string& answer, std::string& why) {
    answer.clear();
    // One deadline covers the connection, the sending and the answer together; each poll below
    // gets what is left of it. The name lookup is not cut short by it, but the time it takes
    // counts.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Held at 0 once the deadline has passed: poll takes a negative timeout as waiting without
        // end.
        return int(ms < 0 ? 0 : ms);
    };
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (const int rc = ::getaddrinfo(s.host.c_str(), s.port.c_str(), &hints, &found); rc != 0) {
        why = s.host + ": " + gai_strerror(rc);
        return 0;
    }
    int fd = -1;
    // The addresses are tried in order until one connects, fd being -1 again after each failure.
    // They share the deadline, so one that does not respond can use up the time of those after it.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // On a non-blocking socket EINPROGRESS means the connection is under way. Its outcome is
        // known once the socket polls writable, and is then read with SO_ERROR.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t n = sizeof error;
        if (::poll(&p, 1, left()) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0 || error) {
            why = error ? std::strerror(error) : "no answer in time";
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        why = "cannot reach " + s.host + ":" + s.port + (why.empty() ? "" : ": " + why);
        return 0;
    }
    // A GET carries neither Content-Type nor Content-Length. "Connection: close" asks the depot to
    // end the connection after its answer, which marks the end of one that gives no length.
    const std::string head =
        (contentType.empty() ? "GET " : "POST ") + s.prefix + path + " HTTP/1.1\r\nHost: " + s.host + ":" + s.port +
        (contentType.empty() ? std::string()
                             : "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size())) +
        "\r\nConnection: close\r\n\r\n";
    const std::string out = head + body;
    size_t sent = 0;
    while (sent < out.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left()) != 1) {
            why = "no answer in time";
            ::close(fd);
            return 0;
        }
        // send may take part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
        // connection closed by the depot into an EPIPE error here, where SIGPIPE could end the
        // calling process.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            why = std::strerror(errno);
            ::close(fd);
            return 0;
        }
        sent += size_t(n);
    }
    std::string in;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left()) != 1) {
            why = "no answer in time";
            ::close(fd);
            return 0;
        }
        char block[16384];
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The end of the connection and a receive error both end the reading; what has come so far
        // is judged below.
        if (n <= 0) break;
        in.append(block, size_t(n));
        // Past 1 MiB the reading stops, and the answer is used as far as it came.
        if (in.size() > (1u << 20) || answerComplete(in)) break;
    }
    ::close(fd);
    int status = 0;
    // In "HTTP/1.1 201 Created" the status starts at offset 9 and takes three digits, hence the
    // least length of 12.
    if (in.rfind("HTTP/1.", 0) != 0 || in.size() < 12 || std::sscanf(in.c_str() + 9, "%3d", &status) != 1) {
        why = "not an HTTP answer";
        return 0;
    }
    const size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) answer = in.substr(end + 4);
    // `why` counts only with a status of 0: after a success it may still hold the failure of an
    // address tried before the one that connected.
    return status;
}

// Gives two hex digits for each byte, so 12 bytes make 24 characters.
std::string randomHex(size_t bytes) {
    std::vector<uint8_t> b(bytes);
    randombytes_buf(b.data(), b.size());
    return toHex(b.data(), b.size());
}

// Percent-encodes byte by byte for a form's value: "13:02" becomes "13%3A02". The bytes are taken
// as unsigned because isalnum is undefined for negative values other than EOF.
std::string formEscape(const std::string& s) {
    std::string o;
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            o += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            o += hex;
        }
    }
    return o;
}

}  // namespace

int sendUpload(const DepotSetting& setting, const std::string& certificateName, const std::string& certificate,
               const std::string& reportName, const std::string& report, int seconds, std::string& body) {
    // `body` is left as it was in this case, unlike with the other failures, which put their
    // reason there.
    if (!cryptoReady()) return 0;
    // The boundary must not occur in either file. 24 random hex digits make that so unlikely that
    // the contents are not searched for it.
    const std::string boundary = "----dorvel" + randomHex(12);
    std::string form;
    auto part = [&](const char* name, const std::string& file, const char* type, const std::string& bytes) {
        form += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file +
                "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n";
    };
    part("certificate", certificateName, "application/json", certificate);
    part("report", reportName, "text/plain", report);
    form += "--" + boundary + "--\r\n";
    std::string why;
    const int status = request(setting, "/api/v1/upload", "multipart/form-data; boundary=" + boundary, form, seconds,
                               body, why);
    // The caller thus finds a text in `body` either way: the depot's answer, or why none came.
    if (status == 0) body = why;
    return status;
}

int fetchPolicy(const DepotSetting& setting, int seconds, std::string& document, std::string& why) {
    return request(setting, "/api/v1/policy", "", "", seconds, document, why);
}

bool depotAnswers(const DepotSetting& setting, int seconds, std::string& why) {
    std::string body;
    // A progress note of no run: the depot answers it (404) when it is up.
    const int status = request(setting, "/api/v1/progress", "application/x-www-form-urlencoded",
                               "public_key=0&start=0&report=0&progress=", seconds, body, why);
    // An error status counts as well, since it shows that something speaks HTTP there. No
    // connection, no answer in time or an answer that is not HTTP gives false, with `why`.
    return status != 0;
}

// ---- The sender's process ----

namespace {

// What the sender knows of one certificate file. `reached` and `refused` are final for the version
// of the file in `seen`; with neither set, it is tried again from `retryAt` on. A new entry's
// zeroed `seen` differs from the file found, so that file counts as changed.
struct Watched {
    struct stat seen {};
    bool reached = false, refused = false;
    time_t retryAt = 0;
};

// A file over `limit` gives false, though `out` has been filled by then. An empty file gives true.
bool readAll(const std::string& path, std::string& out, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return out.size() <= limit;
}

// A certificate is replaced by a rename, which usually brings another inode; size and modification
// time, to the nanosecond, also tell a changed file when the inode number is the same.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A newline ends a message on the pipe, so those inside it become blanks. At 401 bytes at most, a
// message stays under the size that a pipe writes whole or not at all, so no half line can reach
// the reader.
void tell(int fd, const std::string& line) {
    std::string l = line.substr(0, 400);
    for (char& c : l)
        if (c == '\n') c = ' ';
    l += '\n';
    if (::write(fd, l.data(), l.size()) < 0) {}  // dropped when the program does not read
}

// The reason an answer of the depot gives, or its status.
std::string reasonOf(int status, const std::string& body) {
    // {"error":"refused","reason":"bad signature"} gives "refused: bad signature". Without an
    // error text the status is named, and with status 0 `body` already holds the local reason.
    Json j;
    std::string why;
    if (parseJson(body, j, why)) {
        const Json* r = j.member("reason");
        const Json* e = j.member("error");
        if (e && e->kind == Json::Kind::string)
            return e->string + (r && r->kind == Json::Kind::string ? ": " + r->string : "");
    }
    return status ? "the depot answered " + std::to_string(status) : body;
}

// Runs in the forked process and leaves it by _exit, so it never returns into the program's code.
// Each turn takes in the progress notes, looks through LOGS for certificates changed since the
// start, uploads those whose report matches, and then passes on the latest progress.
[[noreturn]] void senderLoop(const std::string& home, const DepotSetting& setting, int progressFd, int statusFd,
                             int afterEnd) {
    const std::string logs = home + "/LOGS";
    timespec started{};
    clock_gettime(CLOCK_REALTIME, &started);
    std::map<std::string, Watched> watched;
    std::string progress, progressSent, runKey[3];  // public key, start, report of the last certificate sent
    time_t programEnded = 0, lastNote = 0;
    std::string pending;
    for (;;) {
        pollfd p{progressFd, POLLIN, 0};
        // This wait of up to a second also paces the scans of LOGS. Once the program has ended the
        // pipe would poll ready at once, so the sleep below takes over.
        if (programEnded == 0 && ::poll(&p, 1, 1000) == 1) {
            char block[4096];
            const ssize_t n = ::read(progressFd, block, sizeof block);
            // A read of 0 comes when the last write end is closed, be it by stopDepotSender or by
            // the program's end, however that came. The scan below still follows in this turn and
            // finds the last certificate.
            if (n <= 0) {
                programEnded = std::time(nullptr);
            } else {
                pending.append(block, size_t(n));
                // Of several notes the last whole line counts; a part of a line stays in `pending`
                // until its rest comes.
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    progress = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                }
            }
        } else if (programEnded) {
            ::sleep(1);
        }
        const time_t now = std::time(nullptr);
        // Set when a certificate may still be delivered; after the program's end it keeps the loop
        // going, up to `afterEnd` seconds.
        bool waiting = false;
        if (DIR* d = ::opendir(logs.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                // Takes digits followed by ".json": in "3.json" the first non-digit is at 1, which
                // is 6 - 5. The temporary ".3.json.new" and a drive's record "3-1.PRT.json" are
                // passed over.
                if (name.size() < 6 || name.compare(name.size() - 5, 5, ".json") != 0 ||
                    name.find_first_not_of("0123456789") != name.size() - 5)
                    continue;
                struct stat st {};
                if (::stat((logs + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                if (st.st_mtim.tv_sec < started.tv_sec ||
                    (st.st_mtim.tv_sec == started.tv_sec && st.st_mtim.tv_nsec < started.tv_nsec))
                    continue;  // not changed while the program runs
                Watched& w = watched[name];
                const bool changed = !sameFile(w.seen, st);
                // A changed file is tried at once, even before `retryAt` and even if its earlier
                // version was refused.
                if (!changed && (w.reached || w.refused || now < w.retryAt)) {
                    waiting = waiting || (!w.reached && !w.refused);
                    continue;
                }
                std::string certificate, report, why;
                Json file;
                if (!readAll(logs + "/" + name, certificate, size_t(64) << 20) || !parseJson(certificate, file, why)) {
                    w.seen = st;  // a file being replaced: the next one comes
                    continue;
                }
                const Json* c = file.member("certificate");
                const Json* r = c ? c->member("report") : nullptr;
                const Json* reportFile = r ? r->member("file") : nullptr;
                const Json* digest = r ? r->member("sha256") : nullptr;
                // A non-null reportFile implies that `c` is not null either, which its use after
                // the upload relies on. A name with a '/' could lead out of LOGS, so such a
                // certificate is passed over.
                if (!reportFile || reportFile->kind != Json::Kind::string || !digest ||
                    digest->kind != Json::Kind::string || reportFile->string.find('/') != std::string::npos) {
                    w.seen = st;
                    continue;
                }
                if (!readAll(logs + "/" + reportFile->string, report, size_t(64) << 20)) {
                    w.retryAt = now + 1;
                    waiting = true;
                    continue;
                }
                uint8_t sum[crypto_hash_sha256_BYTES];
                // Report and certificate are written one after the other, so one can be ahead of
                // the other when read here. The two are sent only when the certificate's digest is
                // that of the report as just read.
                crypto_hash_sha256(sum, reinterpret_cast<const uint8_t*>(report.data()), report.size());
                if (toHex(sum, sizeof sum) != digest->string) {
                    // The report has moved on: its next certificate comes.
                    w.seen = st;
                    w.reached = false;
                    w.refused = false;
                    waiting = true;
                    continue;
                }
                std::string body;
                const int status = sendUpload(setting, name, certificate, reportFile->string, report, 30, body);
                w.seen = st;
                w.reached = status == 200 || status == 201;
                // Most 4xx answers would be the same again, so this version is given up. 408
                // (timeout) and 429 (too many requests) can pass, and like a 5xx or no answer they
                // are tried again.
                w.refused = status >= 400 && status < 500 && status != 408 && status != 429;
                if (w.reached) {
                    tell(statusFd, "+ " + reportFile->string);
                    const Json* key = file.member("public_key");
                    const Json* start = c->member("start");
                    // The progress notes name their run by these three values. An unsigned
                    // certificate has no public_key and leaves them as they were.
                    if (key && key->kind == Json::Kind::string && start && start->kind == Json::Kind::string) {
                        runKey[0] = key->string;
                        runKey[1] = start->string;
                        runKey[2] = reportFile->string;
                    }
                } else {
                    tell(statusFd, "- " + reportFile->string + " " + reasonOf(status, body));
                    // `now` dates from the start of the turn: after an upload that ran into its 30
                    // seconds, the next turn tries again without a further wait.
                    w.retryAt = now + 5;
                    waiting = waiting || !w.refused;
                }
            }
            ::closedir(d);
        }
        // Notes wait until a signed certificate has reached the depot, and go out at least 5
        // seconds apart. Whatever the answer, a note is not repeated: a newer one takes its place.
        if (!progress.empty() && progress != progressSent && !runKey[0].empty() && now >= lastNote + 5) {
            std::string body, why;
            const std::string form = "public_key=" + formEscape(runKey[0]) + "&start=" + formEscape(runKey[1]) +
                                     "&report=" + formEscape(runKey[2]) + "&progress=" + formEscape(progress);
            request(setting, "/api/v1/progress", "application/x-www-form-urlencoded", form, 5, body, why);
            progressSent = progress;
            lastNote = now;
        }
        // With nothing waiting the process ends in the turn that sees the program's end. The limit
        // is checked between turns, so an upload under way is not cut off and can run past it.
        if (programEnded && (!waiting || now >= programEnded + afterEnd)) ::_exit(0);
    }
}

// ---- The program's side ----

DepotSetting inUse;
bool started = false;
pid_t senderPid = -1;
int progressOut = -1, statusIn = -1;
// One entry for each report, holding the last outcome told.
std::vector<ReportSent> told;
std::string toldPending;

}  // namespace

bool startDepotSender(const std::string& home, int afterEnd) {
    DepotSetting setting;
    std::string why;
    // False also when a sender is already running: there is one at a time. The reason in `why` is
    // not passed on.
    if (started || !readDepotSetting(home, setting, why) || !cryptoReady()) return false;
    int progress[2], status[2];
    // `progress` runs from the program to the sender, `status` back. O_CLOEXEC keeps the ends out
    // of programs started later by exec, which would otherwise hold the write end open and hide
    // the program's end from the sender.
    if (::pipe2(progress, O_CLOEXEC) != 0) return false;
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(progress[0]);
        ::close(progress[1]);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {progress[0], progress[1], status[0], status[1]}) ::close(fd);
        return false;
    }
    if (pid == 0) {
        // Its own session: a hang-up or Ctrl+C of the program's terminal
        // leaves it to send what the cut-off wrote.
        ::setsid();
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        // The program may be gone when the sender reports an outcome; the write then fails and the
        // sending goes on.
        std::signal(SIGPIPE, SIG_IGN);
        // This also closes the sender's own copy of progress[1]. With that open, the read in
        // senderLoop would never see the end of the pipe.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != progress[0] && fd != status[1]) ::close(fd);
        ::fcntl(status[1], F_SETFL, O_NONBLOCK);
        senderLoop(home, setting, progress[0], status[1], afterEnd);
    }
    ::close(progress[0]);
    ::close(status[1]);
    ::fcntl(progress[1], F_SETFL, O_NONBLOCK);
    ::fcntl(status[0], F_SETFL, O_NONBLOCK);
    progressOut = progress[1];
    statusIn = status[0];
    senderPid = pid;
    inUse = setting;
    started = true;
    return true;
}

// The pipe is non-blocking, so the program's work does not wait for a sender busy with an upload.
// Without a sender the call does nothing.
void noteDepotProgress(const std::string& line) {
    if (progressOut < 0) return;
    const std::string l = line.substr(0, 200) + "\n";
    if (::write(progressOut, l.data(), l.size()) < 0) {}  // full: this note is dropped
}

// Takes in what the sender has told since the last call, without waiting. The reference is to the
// kept list, which later calls change and stopDepotSender empties.
const std::vector<ReportSent>& depotReportsSent() {
    if (statusIn >= 0) {
        char block[4096];
        for (ssize_t n; (n = ::read(statusIn, block, sizeof block)) > 0;) toldPending.append(block, size_t(n));
        for (size_t nl; (nl = toldPending.find('\n')) != std::string::npos;) {
            const std::string line = toldPending.substr(0, nl);
            toldPending.erase(0, nl + 1);
            if (line.size() < 3) continue;
            // "- 3.LOG no answer in time" has its blank at 7, giving the report "3.LOG" and the
            // reason after it. "+ 3.LOG" has none, and `why` stays empty.
            const size_t blank = line.find(' ', 2);
            ReportSent r;
            r.report = line.substr(2, blank == std::string::npos ? std::string::npos : blank - 2);
            r.reached = line[0] == '+';
            if (blank != std::string::npos) r.why = line.substr(blank + 1);
            bool known = false;
            for (ReportSent& t : told)
                if (t.report == r.report) {
                    // The later outcome replaces the earlier one whole, so a report that failed
                    // and then arrived no longer shows a reason.
                    t = r;
                    known = true;
                }
            if (!known) told.push_back(r);
        }
    }
    return told;
}

// The pointer stays usable, but stopDepotSender resets the setting it points to.
const DepotSetting* depotInUse() { return started ? &inUse : nullptr; }

void stopDepotSender() {
    if (!started) return;
    ::close(progressOut);  // the sender takes it as the program's end
    ::close(statusIn);
    // The progress pipe has to be closed before this wait, or the sender would not learn of the
    // end. The wait can last `afterEnd` seconds and the rest of an upload; a signal that
    // interrupts it does not end it.
    while (::waitpid(senderPid, nullptr, 0) < 0 && errno == EINTR) {}
    // With -1, noteDepotProgress and depotReportsSent leave alone descriptors whose numbers may
    // since have been given to other files. Clearing the rest lets startDepotSender begin anew.
    progressOut = statusIn = -1;
    senderPid = -1;
    told.clear();
    toldPending.clear();
    inUse = DepotSetting{};
    started = false;
}

}  // namespace cert
