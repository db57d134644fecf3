// quellor-check: checks a run's certificate (LOGS/n.json) on its own (its
// signature and the digest of its report), and a drive against it, by
// reading the drive's sectors back and comparing each with what the
// certificate says the last pass that reached it left there.
//
// Exit codes: 0 sound (every sector read matches), 1 does not match (a
// signature, a digest, a sector, the target's size or identity), 2 cannot
// check (unreadable, malformed, unsigned, unknown schema, a target that
// cannot be read).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "log/keylist.h"
#include "pc/disk/real_disks.h"

namespace cert {

constexpr int kCheckSound = 0, kCheckMismatch = 1, kCheckCannot = 2;

// One pass over a drive, as the certificate gives it.
struct CheckedPass {
    std::string kind;     // "pattern", "text", "zero", "random" or "firmware"
    std::string pattern;  // the bytes laid: for every kind but random; for firmware, 00h
                          // when the drive promises zeroes, else none
    uint32_t seed = 0;    // random: the generator's state at the pass's start
    bool backToFront = false;
    uint64_t completed = 0;  // sectors written, in the sweep's order
    // The pattern laid over one track, made once (expectedContents makes it
    // when it is missing).
    mutable std::string track{};
};

struct CheckedDrive {
    std::string name, identity, model, serial, file, ended;
    uint64_t sectors = 0, cylinders = 0, heads = 0, sectorsPerTrack = 0;
    std::vector<CheckedPass> passes;
    bool notSanitizedKnown = false;
    std::vector<std::pair<uint64_t, uint64_t>> notSanitized;  // first, last
    // Sectors the drive kept hidden past `sectors` (to nativeSectors - 1;
    // none when nativeSectors is 0): NOT sanitized, and not readable where
    // the drive addresses `sectors`; why they stayed.
    uint64_t nativeSectors = 0;
    std::string hiddenReason;
    // Why the drive's hidden areas could not be looked at; "" when they were.
    std::string hiddenUnchecked;
};

struct CheckedCertificate {
    std::string fingerprint;
    std::string publicKey;  // in hex, as the file gives it
    std::string trustedAs;  // the label of the trusted key that signed it
    std::vector<CheckedDrive> drives;
};

// Who may have signed: a key of `fingerprint` (when not empty: blanks and
// case aside), and with `useKeys` one of `keys`.
struct Trust {
    std::string fingerprint;
    bool useKeys = false;
    std::vector<TrustedKey> keys;
};

// Reads the file of trusted keys at `path` (log/keylist.h). False, naming
// the file and the first line that is no key, when it cannot be read.
bool readTrustedKeys(const std::string& path, std::vector<TrustedKey>& keys, std::string& why);

// Reads and checks the certificate at `path`: its form, its signature with
// the key it names (and that key against `trust`), and the digest of the
// report beside it. Tells on `out` what it found; the exit code. `found` is
// filled when the form is sound.
int checkCertificate(const std::string& path, const Trust& trust, CheckedCertificate& found, FILE* out);
// The same with only a fingerprint to trust ("": any key).
int checkCertificate(const std::string& path, const std::string& wantedFingerprint,
                     CheckedCertificate& found, FILE* out);

// What sector `sector` of drive `d` holds after the run, as far as the
// certificate tells: up to two contents (the last pass that reached it,
// and a pass cut off before reaching it whose writes may have been in
// flight), each of 512 bytes into `contents`; how many (0: the certificate
// cannot tell, e.g. no pass reached it; -1: a firmware command whose
// content the drive does not promise wrote it last).
int expectedContents(const CheckedDrive& d, uint64_t sector, uint8_t (&contents)[2][512]);

// The sectors whose content the certificate tells: reached by a pass and not
// listed NOT sanitized, as ranges (first, last) in order.
std::vector<std::pair<uint64_t, uint64_t>> checkableSectors(const CheckedDrive& d);

// The drive of `c` that `which` names (from 1): a number that is one of its
// drives is that drive; anything else must be the serial or the image file
// (its whole path or its last name) of exactly one drive. 0, with the reason
// in `why`, when none or several are.
int findDrive(const CheckedCertificate& c, const std::string& which, std::string& why);

// Re-reads drive `k` (from 1) of `c` on `target`, opened read only: every
// sector with `full`, else `sample` sectors at random among those whose
// content the certificate tells, and the first and the last of them. Sound
// only when every sector read matches and at least one was compared, and no
// fewer than the smaller of the sample asked for and the sectors there are
// to compare; cannot check when fewer were. The exit code.
// A block device's model and serial come from the kernel's tables, which
// tests point at a tree of their own.
int checkDrive(const CheckedCertificate& c, int k, const std::string& target, bool full,
               uint64_t sample, FILE* out, const pc::KernelTables& tables = {});

// `s` as it may be printed on a terminal: control characters as \r, \n,
// \t, \xHH (the others of C0, DEL) or \u00HH (C1), a backslash as \\, so
// that text from a certificate never moves the cursor nor passes for the
// checker's own lines.
std::string printable(const std::string& s);

// The program: arguments as main() has them.
int quellorCheckMain(int argc, char** argv);

}  // namespace cert
