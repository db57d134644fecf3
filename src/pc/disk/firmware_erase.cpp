// Divisions: refusals; waiting on a blocking
// command; each command set's runner; the entry points.
#include "pc/disk/firmware_erase.h"

#include <linux/fs.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <thread>

#include "pc/disk/drive_posix.h"

namespace pc {

namespace {

// Bounds on commands that hold the call until they end.
constexpr uint32_t kLongCommandMs = 24u * 3600 * 1000;
// This bounds commands that should answer soon, such as SCSI SANITIZE and REQUEST SENSE below;
// their erase is followed by polling, not by holding the call.
constexpr uint32_t kCommandMs = 60'000;
// Polls of a status that says nothing yet, before the drive is taken to
// have not started the operation.
constexpr int kSilentPolls = 10;

// ---- Refusals -----------------------------------------------------------

const char* kStillSanitizing =
    "the drive is still sanitizing (a sanitize was interrupted, by a power loss perhaps, and goes on): "
    "leave it powered until it ends, or wait for it with a method of the drive's own sanitize commands";

const char* kInSanitizeFailure =
    "the drive's last sanitize failed and it stays in its failure state until a new sanitize completes: "
    "choose a method of the drive's own sanitize commands";

// Shared text for a frozen ATA security feature set. A frozen sanitize is a separate state with
// its own message, found only when ataSanitize() reads the sanitize status.
const char* kFrozen =
    "the drive's security is frozen (the computer's firmware froze it at start): suspend and resume "
    "the computer, or unplug the drive and plug it in again, then start again";

// Returns the first reason that applies, so the order of the tests decides what the operator
// reads. The command set and the password lock come before the switch because they bar the
// sanitizes as well as the security erases. An empty result also guarantees that id.ata is set,
// which ataSecurityErase() relies on when it reads the erase time from it.
std::string ataRefusal(const DriveIdentity& id, FirmwareCommand c) {
    if (id.commands != CommandSet::ata || !id.ata) return "the drive does not take ATA commands";
    const AtaIdentify& a = *id.ata;
    if (a.securityLocked) return "the drive is locked with a password";
    switch (c) {
    case FirmwareCommand::ataSanitizeBlock:
        if (!a.sanitizeBlock) return "the drive has no ATA SANITIZE block erase";
        break;
    case FirmwareCommand::ataSanitizeCrypto:
        if (!a.sanitizeCrypto) return "the drive has no ATA SANITIZE crypto scramble";
        break;
    case FirmwareCommand::ataSanitizeOverwrite:
        if (!a.sanitizeOverwrite) return "the drive has no ATA SANITIZE overwrite";
        break;
    case FirmwareCommand::ataSecurityEraseEnhanced:
        // The enhanced erase has this one extra condition and then falls through to the tests
        // shared with the normal erase. Security support is tested here too, so that a drive
        // without the feature set gets the broader message below instead of this one.
        if (a.securitySupported && !a.enhancedEraseSupported) return "the drive has no enhanced security erase";
        [[fallthrough]];
    default:
        // Both security erases end up here. The erase works by setting a temporary user password,
        // so a frozen drive, a password already in place or a used-up attempt counter each rule it
        // out before anything is sent.
        if (!a.securitySupported) return "the drive has no ATA security feature set";
        if (a.securityFrozen) return kFrozen;
        if (a.securityEnabled) return "the drive already has a user password set";
        if (a.securityCountExpired) return "the drive's password attempts are used up: power it off and on";
        break;
    }
    return {};
}

// Tests what the controller can do first and the effect on other namespaces second, so a drive
// that lacks the command is told so even when it has several namespaces.
std::string nvmeRefusal(const DriveIdentity& id, FirmwareCommand c) {
    if (id.commands != CommandSet::nvme || !id.nvmeController) return "the drive does not take NVMe commands";
    const NvmeController& k = *id.nvmeController;
    const bool several = id.nvmeActiveNamespaces > 1;
    switch (c) {
    case FirmwareCommand::nvmeFormatUserData:
    case FirmwareCommand::nvmeFormatCrypto:
        // The namespace data is required as well as the capability: nvmeFormatRun() dereferences
        // id.nvmeNamespace without testing it again.
        if (!k.formatSupported || !id.nvmeNamespace) return "the drive has no NVMe Format NVM";
        if (c == FirmwareCommand::nvmeFormatCrypto && !k.cryptoEraseSupported)
            return "the drive has no cryptographic erase in Format NVM";
        // A format is addressed to one namespace, but these controller flags widen it to all of
        // them. With two active namespaces and secureEraseAllNamespaces set, the format is
        // refused; with one active namespace the same flags do no harm and it passes.
        if (several && (k.formatAllNamespaces || k.secureEraseAllNamespaces))
            return "the drive's format would erase its other namespaces too";
        break;
    case FirmwareCommand::nvmeSanitizeBlock:
        if (!k.sanitizeBlock) return "the drive has no NVMe Sanitize block erase";
        break;
    case FirmwareCommand::nvmeSanitizeCrypto:
        if (!k.sanitizeCrypto) return "the drive has no NVMe Sanitize crypto erase";
        break;
    case FirmwareCommand::nvmeSanitizeOverwrite:
        if (!k.sanitizeOverwrite) return "the drive has no NVMe Sanitize overwrite";
        break;
    default:
        break;
    }
    const bool sanitize = c == FirmwareCommand::nvmeSanitizeBlock || c == FirmwareCommand::nvmeSanitizeCrypto ||
                          c == FirmwareCommand::nvmeSanitizeOverwrite;
    // Sanitize works on the whole NVM subsystem and not on one namespace, so unlike the format it
    // needs no controller flag to be refused here: more than one active namespace is enough.
    if (sanitize && several) return "the drive's sanitize would erase its other namespaces too";
    return {};
}

// Each test names its command, so just the capability of the requested operation matters.
// Sanitizes that the drive cannot do leave the others available.
std::string scsiRefusal(const DriveIdentity& id, FirmwareCommand c) {
    if (id.commands != CommandSet::scsi) return "the drive does not take SCSI SANITIZE";
    if (c == FirmwareCommand::scsiSanitizeBlock && !id.scsiSanitizeBlock) return "the drive has no SCSI SANITIZE block erase";
    if (c == FirmwareCommand::scsiSanitizeCrypto && !id.scsiSanitizeCrypto)
        return "the drive has no SCSI SANITIZE cryptographic erase";
    if (c == FirmwareCommand::scsiSanitizeOverwrite && !id.scsiSanitizeOverwrite)
        return "the drive has no SCSI SANITIZE overwrite";
    return {};
}

// Whether the drive promises that a discarded sector reads zeroes, every
// time: ATA's deterministic read of zeroes after TRIM, SCSI's LBPRZ, NVMe's
// deallocated blocks reading zeroes. A read that is merely deterministic
// may give back the old data, and a discard is run only where its result
// can be verified.
bool discardReadsZeroes(const DriveIdentity& id) {
    switch (id.commands) {
    case CommandSet::ata: return id.ata && id.ata->trimSupported && id.ata->trimDeterministic && id.ata->trimReadsZeroes;
    case CommandSet::scsi: return id.scsi && id.scsi->provisioning && id.scsi->readsZeroes;
    case CommandSet::nvme: return id.nvmeNamespace && id.nvmeNamespace->deallocatedReadsZeroes;
    case CommandSet::none: break;
    }
    return false;
}

std::string discardRefusal(const DriveIdentity& id) {
    if (id.discardMaxBytes == 0) return "the drive takes no discard";
    if (!discardReadsZeroes(id)) return "the drive does not promise that a discarded sector reads zeroes";
    return {};
}

// ---- Following a running command ---------------------------------------

// The longest wait between two looks at a drive: a crypto or block erase
// ends within seconds or minutes, an overwrite takes hours.
constexpr uint32_t kQuickLookMs = 1'000;
constexpr uint32_t kOverwriteLookMs = 60'000;
// The first wait after the look that follows the start; each next one is
// twice as long, up to the kind's longest, so that a command that ends at
// once costs no idle second.
constexpr uint32_t kFirstWaitMs = 10;
// The screen's elapsed time between two looks.
constexpr uint32_t kShowMs = 1'000;
// A standstill told without an estimate of the drive's.
constexpr uint64_t kStandstillMs = 30ull * 60 * 1000;

std::string minutesText(uint64_t ms) { return std::to_string((ms + 30'000) / 60'000) + " min"; }

// Looks at a running command as the drive's kind needs, shows each look at
// once, and tells when its progress stands still for longer than the drive
// said the whole would take.
class Follower {
public:
    Follower(FirmwareWatch& watch, uint32_t longestWaitMs, uint32_t estimateSeconds)
        : watch_(watch), longest_(longestWaitMs), estimate_(estimateSeconds), since_(watch.nowMs()) {}

    // Shows what a look found, then waits for the next look (showing the
    // time go by meanwhile). False: the operator stopped watching.
    bool next(int progress) {
        if (progress != last_) {
            last_ = progress;
            since_ = watch_.nowMs();
        }
        if (!show()) return false;
        for (uint32_t left = wait_; left > 0;) {
            const uint32_t step = std::min(left, kShowMs);
            watch_.pause(step);
            left -= step;
            if (left > 0 && !show()) return false;
        }
        wait_ = std::min(longest_, wait_ * 2);
        return true;
    }
    // How long the progress stood still, once it stood longer than allowed.
    const std::string& stalled() const { return stalled_; }

private:
    bool show() {
        FirmwareProgress p;
        p.progress = last_;
        p.estimateSeconds = estimate_;
        const uint64_t still = watch_.nowMs() - since_;
        const uint64_t allowed = estimate_ ? uint64_t(estimate_) * 1000 : kStandstillMs;
        if (still > allowed) {
            char at[24] = "";
            if (last_ >= 0) std::snprintf(at, sizeof at, " at %d%%", int(uint64_t(last_) * 100 / 65536));
            p.stalled = "no progress" + std::string(at) + " for " + minutesText(still) +
                        (estimate_ ? ", over the drive's estimate of " + minutesText(uint64_t(estimate_) * 1000)
                                   : " (the drive gives no estimate)");
            stalled_ = p.stalled;
        }
        return watch_.show(p);
    }

    FirmwareWatch& watch_;
    const uint32_t longest_, estimate_;
    uint32_t wait_ = kFirstWaitMs;
    int last_ = -2;  // no look yet
    uint64_t since_;
    std::string stalled_;
};

// Runs `command` on a thread of its own and lets the watch show the time
// going by until it returns. The command always runs to its end: a drive
// left in the middle of an erase must not be written to.
template <class Result>
Result whileWatching(FirmwareWatch& watch, uint32_t estimateSeconds, std::string& stalled,
                     const std::function<Result()>& command) {
    std::atomic<bool> done{false};
    Result result{};
    std::thread worker([&] {
        result = command();
        done = true;
    });
    Follower follow(watch, kQuickLookMs, estimateSeconds);
    bool watching = true;
    while (!done) {
        if (watching) watching = follow.next(-1);
        else std::this_thread::sleep_for(std::chrono::milliseconds(kFirstWaitMs));
    }
    worker.join();
    stalled = follow.stalled();
    return result;
}

// ---- ATA -----------------------------------------------------------------

std::string sanitizeReason(uint8_t reason) {
    switch (reason) {
    case 0x01: return "the drive reports sectors it could not sanitize";
    case 0x02: return "the drive does not take this sanitize operation";
    case 0x03: return "the drive's sanitize is frozen";
    case 0x04: return "the drive's sanitize is locked against freezing";
    default: return "the drive reports the sanitize failed";
    }
}

// What a sanitize found under way when the program started (a power loss
// in the middle: the drive resumes it by itself) says of itself once waited
// for to its end, instead of a new one started.
const char* kResumed = "completed without error (resumed after a power loss)";

FirmwareOutcome ataSanitize(int fd, FirmwareCommand c, FirmwareWatch& watch) {
    FirmwareOutcome out;
    const AtaSanitize kind = c == FirmwareCommand::ataSanitizeBlock   ? AtaSanitize::blockErase
                             : c == FirmwareCommand::ataSanitizeCrypto ? AtaSanitize::cryptoScramble
                                                                       : AtaSanitize::overwrite;
    std::string error;
    AtaSanitizeState s;
    if (!ataSanitizeStatus(fd, s, error)) {
        out.status = error;
        return out;
    }
    if (s.frozen) {
        out.status = "the drive's sanitize is frozen (the computer's firmware froze it at start)";
        return out;
    }
    // One under way is waited for, never started over.
    const bool resumed = s.inProgress;
    if (!resumed && !ataSanitizeStart(fd, kind, error)) {
        AtaSanitizeState after;
        std::string ignored;
        out.status = ataSanitizeStatus(fd, after, ignored) && after.failed ? error + ": " + sanitizeReason(after.failureReason)
                                                                           : error;
        return out;
    }
    // The drive gives no estimate of a sanitize's time.
    Follower follow(watch, kind == AtaSanitize::overwrite ? kOverwriteLookMs : kQuickLookMs, 0);
    for (int silent = 0;; out.stalled = follow.stalled()) {
        if (!ataSanitizeStatus(fd, s, error)) {
            out.status = error;
            return out;
        }
        if (s.failed) {
            out.status = sanitizeReason(s.failureReason);
            return out;
        }
        if (!s.inProgress && s.completedWithoutError) break;
        if (!s.inProgress && ++silent > kSilentPolls) {
            out.status = "the drive never reported the sanitize running or completed";
            return out;
        }
        if (!follow.next(s.inProgress && s.progress != 0xFFFF ? s.progress : -1)) {
            out.status = "not watched to its end: the drive goes on sanitizing";
            return out;
        }
    }
    out.completed = true;
    out.status = resumed ? kResumed : "completed without error";
    // Only the overwrite promises what the sectors hold: its pattern, zeroes
    // (a resumed one may have been any of them).
    out.readsZeroes = kind == AtaSanitize::overwrite && !resumed;
    return out;
}

// The length is bounded by the array size because a password that fills the whole field has no
// terminating zero.
std::string passwordText(const AtaPassword& p) {
    return std::string(reinterpret_cast<const char*>(p.data()), strnlen(reinterpret_cast<const char*>(p.data()), p.size()));
}

// A temporary password of 16 random letters and digits (the rest zeroes).
bool temporaryPassword(AtaPassword& p) {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    uint8_t random[16];
    // A short read counts as failure just like an error, so no password is ever built from bytes
    // that were not filled in.
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
    p.fill(0);
    // A random byte of 70 gives 70 % 32 = 6, the letter G. The result is plain printable text, so
    // passwordText() can hand it to the operator as it stands.
    for (size_t i = 0; i < sizeof random; ++i) p[i] = uint8_t(kAlphabet[random[i] % 32]);
    return true;
}

// Leaves the drive without our password: unlocked, then the password
// disabled, then checked in the identify data. Empty when the drive has no
// password any more; else what the operator must know, and the password in
// *kept.
std::string clearPassword(int fd, const AtaPassword& password, std::string* kept) {
    uint8_t data[512];
    AtaIdentify a;
    std::string error;
    // Without identify data it is unknown whether the password is still set, so the unknown case
    // is treated like a kept one: the password is handed back rather than lost.
    if (!ataIdentify(fd, data, error) || !parseAtaIdentify(data, a, error)) {
        *kept = passwordText(password);
        return "the drive's security state could not be read back (" + error +
               "); it may keep the temporary user password";
    }
    // The usual end after a completed erase. It also covers a set-password command that truly had
    // no effect; no unlock or disable is sent then.
    if (!a.securityEnabled) return {};
    std::string unlockError, disableError;
    // A locked drive does not accept the disable command, so the unlock has to come first. Neither
    // return value is tested: the identify data read afterwards decides whether the password is
    // gone.
    if (a.securityLocked) ataSecurityUnlock(fd, password, unlockError);
    ataSecurityDisablePassword(fd, password, disableError);
    if (ataIdentify(fd, data, error) && parseAtaIdentify(data, a, error) && !a.securityEnabled) return {};
    // The disable error is preferred, being the step that had to succeed, then the unlock error,
    // then that of the last identify. If all are empty the message goes out without a reason in
    // brackets.
    std::string why = !disableError.empty() ? disableError : !unlockError.empty() ? unlockError : error;
    *kept = passwordText(password);
    return "the drive keeps the temporary user password" + (why.empty() ? std::string() : " (" + why + ")");
}

FirmwareOutcome ataSecurityErase(int fd, const DriveIdentity& id, bool enhanced, FirmwareWatch& watch) {
    FirmwareOutcome out;
    AtaPassword password;
    if (!temporaryPassword(password)) {
        out.status = "no random temporary password could be made";
        return out;
    }
    std::string error;
    if (!ataSecuritySetPassword(fd, password, error)) {
        out.status = error;
        out.warning = clearPassword(fd, password, &out.keptPassword);
        return out;
    }
    const uint32_t minutes = enhanced ? id.ata->enhancedEraseMinutes : id.ata->eraseMinutes;
    // The drive's own estimate, doubled, with an hour to spare; a day when
    // it gives none.
    const uint32_t timeoutMs = minutes ? std::min<uint64_t>(kLongCommandMs * 4ull, (uint64_t(minutes) * 2 + 60) * 60'000)
                                       : kLongCommandMs;
    bool erased = ataSecurityErasePrepare(fd, error);
    if (erased) {
        erased = whileWatching<bool>(watch, minutes * 60, out.stalled, [&] {
            return ataSecurityEraseUnit(fd, password, enhanced, timeoutMs, error);
        });
    }
    // A completed erase disables the password itself; every other end is
    // cleared here.
    out.warning = clearPassword(fd, password, &out.keptPassword);
    if (!erased) {
        out.status = error;
        return out;
    }
    out.completed = true;
    out.status = "completed without error";
    // The normal erase writes zeroes; the enhanced one the maker's pattern.
    out.readsZeroes = !enhanced;
    return out;
}

// ---- NVMe ----------------------------------------------------------------

FirmwareOutcome nvmeFormatRun(int fd, const DriveIdentity& id, FirmwareCommand c, FirmwareWatch& watch) {
    FirmwareOutcome out;
    const NvmeSecureErase erase =
        c == FirmwareCommand::nvmeFormatCrypto ? NvmeSecureErase::crypto : NvmeSecureErase::userData;
    // The controller gives no estimate of a format's time.
    const NvmeOutcome o = whileWatching<NvmeOutcome>(watch, 0, out.stalled, [&] {
        return nvmeFormat(fd, id.nvmeNsid, *id.nvmeNamespace, erase, kLongCommandMs);
    });
    if (!o.ok()) {
        out.status = describeNvmeFailure("Format NVM", o);
        return out;
    }
    out.completed = true;
    out.status = "completed without error";
    out.readsZeroes = id.nvmeNamespace->deallocatedReadsZeroes;
    return out;
}

FirmwareOutcome nvmeSanitizeRun(int fd, const DriveIdentity& id, FirmwareCommand c, FirmwareWatch& watch) {
    FirmwareOutcome out;
    const NvmeSanitize action = c == FirmwareCommand::nvmeSanitizeBlock   ? NvmeSanitize::blockErase
                                : c == FirmwareCommand::nvmeSanitizeCrypto ? NvmeSanitize::cryptoErase
                                                                           : NvmeSanitize::overwrite;
    // One under way is waited for, never started over. Not deallocated
    // after it, the blocks read back what the action left on the media, not
    // what the controller answers for a deallocated block.
    const bool resumed = id.sanitizeInProgress;
    const NvmeOutcome o = resumed ? NvmeOutcome{} : nvmeSanitize(fd, action, !id.nvmeController->noDeallocateInhibited);
    if (!o.ok()) {
        out.status = describeNvmeFailure("Sanitize", o);
        return out;
    }
    std::string error;
    NvmeSanitizeLog log;
    std::optional<Follower> follow;
    for (int silent = 0;; out.stalled = follow->stalled()) {
        if (!nvmeSanitizeLog(fd, log, error)) {
            out.status = error;
            return out;
        }
        // The log's estimate of the action under way, from its first look.
        if (!follow)
            follow.emplace(watch, action == NvmeSanitize::overwrite ? kOverwriteLookMs : kQuickLookMs,
                           action == NvmeSanitize::overwrite     ? log.estimateOverwrite
                           : action == NvmeSanitize::blockErase ? log.estimateBlockErase
                                                                : log.estimateCryptoErase);
        if (log.state == kSanitizeFailed) {
            out.status = "the Sanitize Status log reports the sanitize failed";
            return out;
        }
        if (log.state == kSanitizeSucceeded || log.state == kSanitizeSucceededNoDeallocate) break;
        if (log.state != kSanitizeInProgress && ++silent > kSilentPolls) {
            out.status = "the Sanitize Status log never reported the sanitize running or completed";
            return out;
        }
        if (!follow->next(log.state == kSanitizeInProgress ? log.progress : -1)) {
            out.status = "not watched to its end: the drive goes on sanitizing";
            return out;
        }
    }
    out.completed = true;
    out.status = resumed ? kResumed : "completed without error";
    // Deallocated after the sanitize, the blocks read as the namespace says;
    // not deallocated, only the overwrite's zeroes are known (a resumed one
    // may have been any action).
    out.readsZeroes = log.state == kSanitizeSucceeded ? id.nvmeNamespace && id.nvmeNamespace->deallocatedReadsZeroes
                                                      : action == NvmeSanitize::overwrite && !resumed;
    return out;
}

// ---- SCSI ----------------------------------------------------------------

FirmwareOutcome scsiSanitizeRun(int fd, const DriveIdentity& id, FirmwareCommand c, FirmwareWatch& watch) {
    FirmwareOutcome out;
    const ScsiSanitize action = c == FirmwareCommand::scsiSanitizeBlock   ? ScsiSanitize::blockErase
                                : c == FirmwareCommand::scsiSanitizeCrypto ? ScsiSanitize::cryptoErase
                                                                           : ScsiSanitize::overwrite;
    // Overwrite: one pass (OWCOUNT 1), not inverted, a 4-byte pattern of zeroes.
    uint8_t parameters[8] = {0x01, 0, 0, 4, 0, 0, 0, 0};
    const bool overwrite = action == ScsiSanitize::overwrite;
    const auto cdb = sanitizeCdb(action, overwrite ? sizeof parameters : 0);
    // One under way is waited for, never started over.
    const bool resumed = id.sanitizeInProgress;
    const ScsiResult r = resumed ? ScsiResult{}
                                 : scsiCommand(fd, cdb, overwrite ? DataDirection::toDevice : DataDirection::none,
                                               overwrite ? parameters : nullptr, overwrite ? sizeof parameters : 0,
                                               kCommandMs);
    if (!r.good()) {
        out.status = "SANITIZE: " + describeScsiFailure(r);
        return out;
    }
    // The drive gives no estimate of a sanitize's time.
    Follower follow(watch, overwrite ? kOverwriteLookMs : kQuickLookMs, 0);
    for (;; out.stalled = follow.stalled()) {
        uint8_t sense[32] = {};
        const auto rs = requestSenseCdb(sizeof sense);
        const ScsiResult q = scsiCommand(fd, rs, DataDirection::fromDevice, sense, sizeof sense, kCommandMs);
        if (!q.good()) {
            out.status = "REQUEST SENSE: " + describeScsiFailure(q);
            return out;
        }
        const Sense s = parseSense(sense, sizeof sense);
        if (s.asc == 0x31 && s.ascq == 0x03) {
            out.status = "the drive reports SANITIZE COMMAND FAILED";
            return out;
        }
        const bool running = s.key == kSenseNotReady && s.asc == 0x04 && s.ascq == 0x1B;
        if (!running && s.key == 0) break;
        if (!running) {
            char text[80];
            std::snprintf(text, sizeof text, "the drive reports sense key %Xh, ASC %02Xh, ASCQ %02Xh", s.key, s.asc, s.ascq);
            out.status = text;
            return out;
        }
        if (!follow.next(s.progressValid ? s.progress : -1)) {
            out.status = "not watched to its end: the drive goes on sanitizing";
            return out;
        }
    }
    out.completed = true;
    out.status = "completed without error";
    out.readsZeroes = overwrite;
    return out;
}

// ---- Discard -------------------------------------------------------------

FirmwareOutcome discardRun(int fd, const DriveIdentity& id, FirmwareWatch& watch) {
    FirmwareOutcome out;
    uint64_t range[2] = {0, id.sectors * id.logicalSize};
    const int err = whileWatching<int>(watch, 0, out.stalled, [&] {
        if (posixCalls().ioctl(fd, BLKSECDISCARD, range) == 0) return 0;
        if (errno != EOPNOTSUPP && errno != EINVAL) return errno;
        return posixCalls().ioctl(fd, BLKDISCARD, range) == 0 ? 0 : errno;
    });
    if (err != 0) {
        out.status = std::string("discard: ") + std::strerror(err);
        return out;
    }
    out.completed = true;
    out.status = "completed without error";
    out.readsZeroes = discardReadsZeroes(id);
    return out;
}

}  // namespace

void FirmwareWatch::pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t FirmwareWatch::nowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

std::string driveWriteRefusal(const DriveIdentity& id) {
    return id.sanitizeInProgress ? kStillSanitizing : id.sanitizeFailed ? kInSanitizeFailure : "";
}

std::string firmwareRefusal(const DriveIdentity& id, FirmwareCommand c) {
    // A drive still sanitizing, or failed in its last sanitize, takes no
    // write; a sanitize command waits for the one under way to end, or is
    // the way out of the failure.
    if (std::string busy = driveWriteRefusal(id); !busy.empty() && !firmwareCommandIsSanitize(c)) return busy;
    if (!id.bridgeLimit.empty()) return id.bridgeLimit;
    switch (c) {
    case FirmwareCommand::nvmeFormatUserData:
    case FirmwareCommand::nvmeFormatCrypto:
    case FirmwareCommand::nvmeSanitizeBlock:
    case FirmwareCommand::nvmeSanitizeCrypto:
    case FirmwareCommand::nvmeSanitizeOverwrite:
        return nvmeRefusal(id, c);
    case FirmwareCommand::ataSanitizeBlock:
    case FirmwareCommand::ataSanitizeCrypto:
    case FirmwareCommand::ataSanitizeOverwrite:
    case FirmwareCommand::ataSecurityErase:
    case FirmwareCommand::ataSecurityEraseEnhanced:
        return ataRefusal(id, c);
    case FirmwareCommand::scsiSanitizeBlock:
    case FirmwareCommand::scsiSanitizeCrypto:
    case FirmwareCommand::scsiSanitizeOverwrite:
        return scsiRefusal(id, c);
    case FirmwareCommand::discard:
        return discardRefusal(id);
    }
    return "unknown command";
}

std::string firmwareScope(const DriveIdentity& id, FirmwareCommand c) {
    if (id.commands != CommandSet::nvme || !id.nvmeController) return {};
    const NvmeController& k = *id.nvmeController;
    switch (c) {
    case FirmwareCommand::nvmeFormatUserData:
    case FirmwareCommand::nvmeFormatCrypto:
        if (k.formatAllNamespaces || k.secureEraseAllNamespaces)
            return "the controller applies the format to all its namespaces, not this one alone";
        return {};
    case FirmwareCommand::nvmeSanitizeBlock:
    case FirmwareCommand::nvmeSanitizeCrypto:
    case FirmwareCommand::nvmeSanitizeOverwrite:
        return "the sanitize applies to the whole controller, all its namespaces";
    default:
        return {};
    }
}

std::string supportedFirmwareCommands(const DriveIdentity& id) {
    std::string s;
    // Relies on the commands being numbered from 0 without gaps up to kFirmwareCommandCount. The
    // list reflects the drive's present state: a frozen drive shows no security erase, and one
    // still sanitizing shows nothing.
    for (int i = 0; i < kFirmwareCommandCount; ++i) {
        if (!firmwareRefusal(id, FirmwareCommand(i)).empty()) continue;
        if (!s.empty()) s += ' ';
        s += firmwareCommandName(FirmwareCommand(i));
    }
    return s;
}

std::string firmwareSupportInBrief(const DriveIdentity& id) {
    using C = FirmwareCommand;
    struct Family {
        const char* name;
        std::initializer_list<std::pair<C, const char*>> members;
    };
    const Family families[] = {
        {"NVMe format", {{C::nvmeFormatUserData, "user data"}, {C::nvmeFormatCrypto, "crypto"}}},
        {"NVMe sanitize", {{C::nvmeSanitizeBlock, "block"}, {C::nvmeSanitizeCrypto, "crypto"}, {C::nvmeSanitizeOverwrite, "overwrite"}}},
        {"ATA sanitize", {{C::ataSanitizeBlock, "block"}, {C::ataSanitizeCrypto, "crypto"}, {C::ataSanitizeOverwrite, "overwrite"}}},
        {"secure erase", {{C::ataSecurityErase, "normal"}, {C::ataSecurityEraseEnhanced, "enhanced"}}},
        {"SCSI sanitize", {{C::scsiSanitizeBlock, "block"}, {C::scsiSanitizeCrypto, "crypto"}, {C::scsiSanitizeOverwrite, "overwrite"}}},
        {"discard", {{C::discard, ""}}},
    };
    std::string s;
    for (const Family& f : families) {
        std::string members;
        for (const auto& [command, word] : f.members) {
            if (!firmwareRefusal(id, command).empty()) continue;
            // The discard has no variants and so an empty word; a single blank then marks the
            // family as present without any detail. A drive that takes the ATA block erase and
            // discard gives "ATA sanitize (block), discard".
            if (*word) members += (members.empty() ? "" : ", ") + std::string(word);
            else members = " ";
        }
        if (members.empty()) continue;
        s += (s.empty() ? "" : ", ") + std::string(f.name) + (members == " " ? "" : " (" + members + ")");
    }
    return s.empty() ? "none" : s;
}

FirmwareOutcome runFirmwareCommand(int fd, DriveIdentity& id, FirmwareCommand c, FirmwareWatch& watch) {
    FirmwareOutcome out;
    if (std::string refusal = firmwareRefusal(id, c); !refusal.empty()) {
        out.status = "refused: " + refusal;
        return out;
    }
    switch (c) {
    case FirmwareCommand::nvmeFormatUserData:
    case FirmwareCommand::nvmeFormatCrypto:
        out = nvmeFormatRun(fd, id, c, watch);
        break;
    case FirmwareCommand::nvmeSanitizeBlock:
    case FirmwareCommand::nvmeSanitizeCrypto:
    case FirmwareCommand::nvmeSanitizeOverwrite:
        out = nvmeSanitizeRun(fd, id, c, watch);
        break;
    case FirmwareCommand::ataSanitizeBlock:
    case FirmwareCommand::ataSanitizeCrypto:
    case FirmwareCommand::ataSanitizeOverwrite:
        out = ataSanitize(fd, c, watch);
        break;
    case FirmwareCommand::ataSecurityErase:
    case FirmwareCommand::ataSecurityEraseEnhanced:
        out = ataSecurityErase(fd, id, c == FirmwareCommand::ataSecurityEraseEnhanced, watch);
        break;
    case FirmwareCommand::scsiSanitizeBlock:
    case FirmwareCommand::scsiSanitizeCrypto:
    case FirmwareCommand::scsiSanitizeOverwrite:
        out = scsiSanitizeRun(fd, id, c, watch);
        break;
    case FirmwareCommand::discard:
        out = discardRun(fd, id, watch);
        break;
    }
    refreshIdentity(fd, id);
    return out;
}

bool removeHostProtectedArea(int fd, DriveIdentity& id, std::string& error) {
    if (id.commands != CommandSet::ata || !id.ata) {
        error = "the drive does not take ATA commands";
        return false;
    }
    // Tested up front so that a locked drive gets a clear message before any command is sent.
    if (id.ata->securityLocked) {
        error = "the drive is locked with a password";
        return false;
    }
    // SET MAX must follow READ NATIVE MAX at once; the native max is read again.
    uint64_t native = 0;
    if (!ataReadNativeMax(fd, id.ata->lba48, native, error)) return false;
    if (!ataSetMaxVolatile(fd, id.ata->lba48, native, error)) return false;
    refreshIdentity(fd, id);
    // The native max is the address of the last sector, so the count is one more: a native max of
    // 999 means 1000 sectors. Success is judged by what the drive now reports, not by the SET MAX
    // command having been accepted.
    if (id.sectors != native + 1) {
        error = "the drive still addresses " + std::to_string(id.sectors) + " of its " + std::to_string(native + 1) +
                " sectors";
        return false;
    }
    return true;
}

}  // namespace pc
