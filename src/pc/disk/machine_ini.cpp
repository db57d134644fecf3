// The machine.ini reader (loadMachineFile of machine.h).
#include "pc/disk/machine.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "pc/disk/drive_faults.h"
#include "pc/disk/drive_posix.h"
#include "pc/files/text_stream.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

struct Line {
    int number = 0;
    std::string value;
};

// One line of the stream without its end: LF, CR LF, or a CR alone (a
// file written with old Macintosh line ends); false at the end.
bool readLine(FILE* in, std::string& text) {
    text.clear();
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n' && c != '\r') text += char(c);
    if (c == '\r') {
        const int next = std::getc(in);
        if (next != '\n' && next != EOF) std::ungetc(next, in);
    }
    return c != EOF || !text.empty();
}

// The keys of a key file, each with the first line that holds it; and the
// lines whose key is not written as a key is (blanks around it, lower case),
// by that line's key in upper case without the blanks.
struct KeyFile {
    std::map<std::string, Line> keys;
    std::vector<std::pair<std::string, Line>> miswritten;
};

KeyFile readKeyFile(FILE* in) {
    KeyFile file;
    std::string text;
    for (int n = 1; readLine(in, text); ++n) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string value = text.substr(eq + 1);
        value = value.substr(0, value.find(';'));
        const size_t b = value.find_first_not_of(" \t");
        const size_t e = value.find_last_not_of(" \t");
        value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        const std::string key = text.substr(0, eq);
        file.keys.emplace(key, Line{n, value});
        std::string plain = key;
        plain.erase(0, plain.find_first_not_of(" \t"));
        plain.erase(plain.find_last_not_of(" \t") + 1);
        for (char& c : plain) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (plain != key) file.miswritten.emplace_back(plain, Line{n, key});
    }
    return file;
}

// A message on one line: a control character in it (from the file) shows as '?'.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

struct DriveKey {
    bool floppy = false;
    int unit = 0;
    std::string suffix;  // "", "TYPE", "FAULTS"
};

// FLOPPYn[TYPE|FAULTS] or HARDn[FAULTS]; false for other keys. `bad` is set
// for keys of this family that are wrong.
bool driveKey(const std::string& key, DriveKey& k, std::string& bad) {
    std::string_view s = key;
    if (s.rfind("FLOPPY", 0) == 0) {
        k.floppy = true;
        s.remove_prefix(6);
    } else if (s.rfind("HARD", 0) == 0) {
        s.remove_prefix(4);
    } else {
        return false;
    }
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), k.unit);
    const size_t digits = size_t(end - s.data());
    k.suffix = std::string(s.substr(digits));
    const int limit = k.floppy ? Machine::kMaxFloppies : Machine::kMaxHardDrives;
    if (ec != std::errc() || (digits > 1 && s[0] == '0')) {
        bad = "bad drive number";
    } else if (k.unit >= limit) {
        bad = k.floppy ? "at most 4 floppy drives (FLOPPY0 to FLOPPY3)"
                       : "at most 8 hard drives (HARD0 to HARD7)";
    } else if (!(k.suffix.empty() || k.suffix == "FAULTS" || (k.floppy && k.suffix == "TYPE"))) {
        bad = "unknown key";
    }
    return true;
}

// A path of the file, relative to its directory `dir` unless absolute.
std::string inDirectory(const fs::path& dir, const std::string& value) {
    return (fs::path(value).is_absolute() ? fs::path(value) : dir / value).lexically_normal().string();
}

struct DriveLines {
    const Line* path = nullptr;
    const Line* type = nullptr;
    const Line* faults = nullptr;
};

std::unique_ptr<Drive> openConfigured(const fs::path& dir, const DriveLines& d,
                                      uint8_t& floppyType, bool floppy, std::string& why,
                                      int& line) {
    line = d.path->number;
    if (d.path->value.empty()) {
        why = "no image file or device given";
        return nullptr;
    }
    const fs::path path = fs::path(d.path->value).is_absolute() ? fs::path(d.path->value)
                                                                : dir / d.path->value;
    std::unique_ptr<Drive> drive = openDriveFile(path.string(), why);
    if (!drive) return nullptr;
    const uint64_t sectors = drive->sectorCount();
    // A drive of no sectors would be "sanitized" with nothing written.
    if (sectors == 0) {
        why = path.string() + ": the drive has no sectors";
        return nullptr;
    }
    if (floppy) {
        if (d.type) {
            line = d.type->number;
            unsigned t = 0;
            const std::string& v = d.type->value;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), t);
            if (v.empty() || ec != std::errc() || end != v.data() + v.size() || t > 0xFF) {
                why = "the floppy type must be a number from 0 to 255";
                return nullptr;
            }
            floppyType = uint8_t(t);
            const auto g = floppyGeometry(floppyType);
            // Without a geometry the BIOS addresses none of the sectors.
            if (!g) {
                why = "floppy type " + std::to_string(t) +
                      " has no geometry (the types are 1, 2, 3, 4 and 6)";
                return nullptr;
            }
            if (g->totalSectors() != sectors) {
                why = "floppy type " + std::to_string(t) + " has " +
                      std::to_string(g->totalSectors()) + " sectors, " + path.string() + " has " +
                      std::to_string(sectors);
                return nullptr;
            }
        } else {
            floppyType = floppyTypeForSize(sectors * kSectorSize);
            if (floppyType == 0) {
                why = path.string() + ": " + std::to_string(sectors * kSectorSize) +
                      " bytes is no floppy size (360K, 1.2M, 720K, 1.44M, 2.88M); give its TYPE";
                return nullptr;
            }
        }
    }
    if (d.faults) {
        line = d.faults->number;
        std::vector<Fault> faults;
        if (!parseFaults(d.faults->value, sectors, faults, why)) return nullptr;
        if (!faults.empty()) drive = std::make_unique<FaultyDrive>(std::move(drive), std::move(faults));
    }
    return drive;
}

// The two families of drives, floppies first: how machine.ini names them
// and where their BIOS numbers start.
struct Family {
    bool floppy;
    int count;
    const char* name;
    uint8_t firstBiosDrive;
};
constexpr Family kFamilies[] = {{true, Machine::kMaxFloppies, "FLOPPY", 0x00},
                                {false, Machine::kMaxHardDrives, "HARD", 0x80}};

// What a line of machine.ini did wrong, and which line.
struct Failure {
    int line = 0;
    std::string why;
};

// The lines of machine.ini by what they set.
struct MachineLines {
    std::string hostDrives[24], printer;
    DriveLines drives[2][Machine::kMaxHardDrives];  // by family (kFamilies), then unit
};

bool isHostDriveKey(const std::string& key) { return key.size() == 6 && key.rfind("DRIVE", 0) == 0; }

// A key of this file written otherwise would be ignored, and its drive
// silently missing.
bool checkSpelling(const KeyFile& file, Failure& failure) {
    for (const auto& [plain, line] : file.miswritten) {
        DriveKey k;
        std::string bad;
        if (plain == "LPT1" || isHostDriveKey(plain) || driveKey(plain, k, bad)) {
            failure = {line.number, "'" + line.value + "': write the key as " + plain +
                                        ", in upper case at the start of the line"};
            return false;
        }
    }
    return true;
}

// Sorts the keys into `lines`, paths made absolute from `dir`; false at the
// first wrong one.
bool sortLines(const KeyFile& file, const fs::path& dir, MachineLines& lines, Failure& failure) {
    const auto fail = [&](int line, const std::string& why) {
        failure = {line, why};
        return false;
    };
    for (const auto& [key, line] : file.keys) {
        const bool known = key == "LPT1" || isHostDriveKey(key);
        if (known && line.value.find('\0') != std::string::npos)
            return fail(line.number, key + ": the value holds a NUL character");
        if (key == "LPT1") {
            if (line.value.empty()) return fail(line.number, "LPT1: no file or device given");
            lines.printer = inDirectory(dir, line.value);
            continue;
        }
        if (isHostDriveKey(key)) {
            const char letter = key[5];
            if (letter == 'A' || letter == 'B')
                return fail(line.number, key + ": A: and B: are the floppy drives (FLOPPY0, FLOPPY1)");
            if (letter < 'C' || letter > 'Z') return fail(line.number, key + ": unknown key");
            if (line.value.empty()) return fail(line.number, key + ": no directory given");
            lines.hostDrives[letter - 'C'] = inDirectory(dir, line.value);
            continue;
        }
        DriveKey k;
        std::string bad;
        if (!driveKey(key, k, bad)) continue;
        if (!bad.empty()) return fail(line.number, key + ": " + bad);
        if (line.value.find('\0') != std::string::npos)
            return fail(line.number, key + ": the value holds a NUL character");
        DriveLines& d = lines.drives[k.floppy ? 0 : 1][k.unit];
        (k.suffix.empty() ? d.path : k.suffix == "TYPE" ? d.type : d.faults) = &line;
    }
    return true;
}

// Every key of a drive needs the drive, and every drive the one before it.
bool checkNumbering(const MachineLines& lines, Failure& failure) {
    for (int f = 0; f < 2; ++f) {
        const Family& family = kFamilies[f];
        const DriveLines* list = lines.drives[f];
        for (int i = 0; i < family.count; ++i) {
            const DriveLines& d = list[i];
            const std::string name = family.name + std::to_string(i);
            for (const Line* extra : {d.type, d.faults})
                if (extra && !d.path) {
                    failure = {extra->number, "no " + name + "= line for this key"};
                    return false;
                }
            if (d.path && i > 0 && !list[i - 1].path) {
                failure = {d.path->number, name + " without " + family.name + std::to_string(i - 1) +
                                               ": drives are numbered from 0 without gaps"};
                return false;
            }
        }
    }
    return true;
}

// Opens every drive the lines name into `m`, in order; false at the first
// that cannot be used. A second line for a file or device already taken (by
// another path too, or through a loop device over the same file) is named as
// such instead of being found in use.
bool openDrives(const MachineLines& lines, const fs::path& dir, Machine& m, Failure& failure) {
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool known = false;
        bool operator==(const Identity&) const = default;
    };
    struct Taken {
        Identity self;   // the device (its number, inode 0) or the image
        Identity image;  // the image: the file itself, or the one a loop device is over
        std::string key;
        int line;
    };
    std::vector<Taken> taken;
    for (int f = 0; f < 2; ++f) {
        const Family& family = kFamilies[f];
        const DriveLines* list = lines.drives[f];
        for (int i = 0; i < family.count && list[i].path; ++i) {
            const Line& pathLine = *list[i].path;
            const std::string key = family.name + std::to_string(i);
            struct stat file {};
            if (!pathLine.value.empty() && ::stat(inDirectory(dir, pathLine.value).c_str(), &file) == 0) {
                const bool device = S_ISBLK(file.st_mode);
                Taken now{{device ? file.st_rdev : file.st_dev, device ? 0 : file.st_ino, true}, {}, key,
                          pathLine.number};
                struct stat backing {};
                if (!device) now.image = now.self;
                else if (loopBackingFile(file.st_rdev, backing)) now.image = {backing.st_dev, backing.st_ino, true};
                for (const Taken& t : taken) {
                    const std::string where = t.key + " (line " + std::to_string(t.line) + ")";
                    if (t.self == now.self) {
                        failure = {pathLine.number, key + ": the same " + (device ? "device" : "image") + " as " + where};
                        return false;
                    }
                    if (now.image.known && t.image == now.image) {
                        failure = {pathLine.number, key + ": " + (device ? "a loop device over " : "") +
                                                        "the same image as " + where};
                        return false;
                    }
                }
                taken.push_back(now);
            }
            uint8_t type = 0;
            auto drive = openConfigured(dir, list[i], type, family.floppy, failure.why, failure.line);
            if (!drive) return false;
            const std::string& name = pathLine.value;
            const bool readOnly = drive->readOnly();
            if (family.floppy) m.addFloppy(std::move(drive), type, name);
            else m.addHard(std::move(drive), name);
            DriveSlot* s = m.find(uint8_t(family.firstBiosDrive + i));
            s->path = inDirectory(dir, name);
            s->readOnly = readOnly;
            struct stat st {};
            s->facts = driveFacts(s->path, ::stat(s->path.c_str(), &st) == 0 && S_ISBLK(st.st_mode));
        }
    }
    return true;
}

}  // namespace

// Reads the file, checks its keys, then opens the drives: each step stops at
// the first line it cannot take.
std::unique_ptr<Machine> loadMachineFile(const std::string& path, std::string& error) {
    FILE* in = dosOpenKeyFile(path.c_str());
    if (!in) {
        error = path + ": cannot be read: " +
                (errno == EINVAL ? std::string("not an ordinary file") : std::strerror(errno));
        return nullptr;
    }
    const KeyFile file = readKeyFile(in);
    std::fclose(in);

    const fs::path dir = fs::absolute(path).parent_path();
    MachineLines lines;
    Failure failure;
    auto m = std::make_unique<Machine>();
    if (checkSpelling(file, failure) && sortLines(file, dir, lines, failure) && checkNumbering(lines, failure)) {
        for (int i = 0; i < 24; ++i) m->hostDrives[i] = lines.hostDrives[i];
        m->printer = lines.printer;
        if (openDrives(lines, dir, *m, failure)) return m;
    }
    error = oneLine(path + ":" + std::to_string(failure.line) + ": " + failure.why);
    return nullptr;
}

}  // namespace pc
