// Divisions: the catalog of method files, then the passes of one file.
#include "methods/wmethods.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/int13ext_media.h"
#include "methods/dostools.h"
#include "pc/dos/dos.h"

namespace {
int allocationsLeft = -1;  // -1: no limit

// Every heap block of this unit comes from here, zero-filled.
void* allocate(size_t count, size_t size) {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return std::calloc(count, size);
}
}  // namespace

void WIPEM_limitAllocations(int n) { allocationsLeft = n < 0 ? -1 : n; }

// --- Catalog -------------------------------------------------------------

char* WIPEM_files = nullptr;
int16_t WIPEM_Count = 0;

namespace {
constexpr size_t kSlot = 13;

// The search pattern of the method files in extractbuf, or null.
const char* methodPattern() {
    ExtractAppPath();
    return extractbufAppend("/METHODS/*.MET");
}
}  // namespace

int sort_function(const void* a, const void* b) {
    const int c = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int16_t WIPEM_loadmethods() {
    WIPEM_freemethods();
    pc::ffblk f;
    int count = 0;
    if (const char* pattern = methodPattern())
        for (int r = pc::findfirst(pattern, &f, 0); r == 0 && count < WIPEM_MAXCOUNT; r = pc::findnext(&f))
            ++count;
    if (count == 0) return 0;

    char* files = static_cast<char*>(allocate(size_t(count), kSlot));
    if (!files) return 0;
    // The directory may have changed since the first scan: keep what fits.
    int filled = 0;
    if (const char* pattern = methodPattern())
        for (int r = pc::findfirst(pattern, &f, 0); r == 0 && filled < count; r = pc::findnext(&f))
            // The name and no more: the block's zeros pad the slot, not what
            // a longer earlier name left in ff_name.
            std::memcpy(files + kSlot * size_t(filled++), f.ff_name, strnlen(f.ff_name, kSlot - 1));
    if (filled == 0) {
        std::free(files);
        return 0;
    }
    std::qsort(files, size_t(filled), kSlot, sort_function);
    WIPEM_files = files;
    WIPEM_Count = int16_t(filled);
    return WIPEM_Count;
}

char* WIPEM_getmethodfile(int16_t index) {
    if (index < 1 || index > WIPEM_Count || !WIPEM_files) {
        extractbuf[0] = 0;
        return extractbuf;
    }
    ExtractAppPath();
    if (extractbufAppend("/METHODS/")) extractbufAppend(WIPEM_files + kSlot * size_t(index - 1));
    return extractbuf;
}

void WIPEM_freemethods() {
    std::free(WIPEM_files);
    WIPEM_files = nullptr;
    WIPEM_Count = 0;
}

// --- Method passes -------------------------------------------------------

TWipeMethodPass* HD_WipePasses[HD_MAXPASSES];
int16_t HD_WipePassCount = 0;

namespace {
// One line of a method file: 254 characters and the zero.
constexpr int kLineSize = 255;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr const char* kPassKeys[] = {"RAND=", "HEXA=", "TEXT=", "FIRMWARE="};

bool isPassLine(const char* line) {
    for (const char* key : kPassKeys)
        if (std::strncmp(line, key, std::strlen(key)) == 0) return true;
    return false;
}

bool sameLetters(const char* text, const char* key, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? char(text[i] - 'a' + 'A') : text[i];
        if (c != key[i]) return false;
    }
    return true;
}

// Why a line that is no pass line was surely meant as one (a pass key in
// another case, or after blanks), or null for a line that is a remark:
// ignoring it would leave a pass out of the method without a word.
const char* misspeltPassKey(const char* line) {
    static char why[96];
    size_t blanks = 0;
    while (line[blanks] == ' ' || line[blanks] == '\t') ++blanks;
    for (const char* key : kPassKeys) {
        const size_t n = std::strlen(key);
        if (!sameLetters(line + blanks, key, n)) continue;
        if (blanks > 0)
            std::snprintf(why, sizeof why, "keys start the line: blanks before %s", key);
        else
            std::snprintf(why, sizeof why, "keys are upper case: %s, not %.*s", key, int(n), line);
        return why;
    }
    return nullptr;
}

// Reads one line without its line end into `line` and its length into `n`;
// of a line longer than 254 characters the rest is dropped, and a CR that
// ends it is no part of it. Counting by hand keeps a zero byte inside a
// line from shifting the next line.
bool readLine(FILE* f, char (&line)[kLineSize], size_t& n) {
    n = 0;
    int c = EOF;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < kLineSize - 1) line[n++] = char(c);
    }
    if (n > 0 && line[n - 1] == '\r') --n;
    line[n] = 0;
    return any;
}

void freePass(TWipeMethodPass* p) {
    if (!p) return;
    std::free(p->hexa_char);
    std::free(p->text);
    std::free(p);
}
}  // namespace

int16_t hex_to_int(const char* hex_value) {
    const int hi = hexDigit(hex_value[0]);
    const int lo = hi < 0 ? -1 : hexDigit(hex_value[1]);
    return (hi < 0 || lo < 0) ? -1 : int16_t(hi * 16 + lo);
}

namespace {

// Why the last load_wipe_file refused its file, "" when it did not.
char loadError[160] = "";
// The reason for a FIRMWARE= line that names no command.
char firmwareWhy[96] = "";

// The record for one pass line, or null with the reason in `why`.
TWipeMethodPass* makePass(char line1, const char* line, const char*& why) {
    why = "the line is too long";
    const size_t len = std::strlen(line);
    if (len < 5 || len > size_t(kLineSize - 1)) return nullptr;
    why = "not enough memory";
    auto* p = static_cast<TWipeMethodPass*>(allocate(1, sizeof(TWipeMethodPass)));
    if (!p) return nullptr;
    switch (line1 >= 'a' && line1 <= 'z' ? line1 - 'a' + 'A' : line1) {
    case 'H': {
        p->what_method = 'H';
        // Blanks after the last group are no part of the pattern; what is
        // left must be whole groups of a separator and two digits, at least
        // one: half a byte or no byte would write something else.
        size_t used = len;
        while (used > 5 && (line[used - 1] == ' ' || line[used - 1] == '\t')) --used;
        why = "HEXA= needs hex digit pairs after separators";
        if (used == 5 || (used - 5) % 3 != 0) break;
        const size_t n = (used - 5) / 3;
        why = "not enough memory";
        p->hexa_char = static_cast<char*>(allocate(n + 1, 1));
        if (!p->hexa_char) break;
        why = "HEXA= holds a digit that is not hex";
        bool digits = true;
        for (size_t k = 0; k < n && digits; ++k) {
            const int16_t v = hex_to_int(line + 6 + 3 * k);
            digits = v >= 0;
            p->hexa_char[k] = char(v);
        }
        if (!digits) break;
        p->hexa_char[n] = 0;
        p->hexa_char_len = int16_t(n);
        return p;
    }
    case 'R': {
        const int16_t lo = len >= 11 ? hex_to_int(line + 6) : -1;
        const int16_t hi = len >= 11 ? hex_to_int(line + 9) : -1;
        why = "RAND= needs two values of two hex digits";
        if (lo < 0 || hi < 0) break;
        if (lo == hi) {
            // Equal values make no random data: the pass lays that byte.
            why = "not enough memory";
            p->hexa_char = static_cast<char*>(allocate(2, 1));
            if (!p->hexa_char) break;
            p->what_method = 'H';
            p->hexa_char[0] = char(lo);
            p->hexa_char_len = 1;
            return p;
        }
        p->what_method = 'R';
        p->rand_min = uint8_t(lo);
        p->rand_max = uint8_t(hi);
        return p;
    }
    case 'F': {
        size_t used = len;
        while (used > 9 && (line[used - 1] == ' ' || line[used - 1] == '\t')) --used;
        char name[kLineSize];
        std::snprintf(name, sizeof name, "%.*s", int(used > 9 ? used - 9 : 0), line + 9);
        p->firmware = HD_firmware_by_name(name);
        if (std::strncmp(line, "FIRMWARE=", 9) != 0 || p->firmware < 0) {
            std::snprintf(firmwareWhy, sizeof firmwareWhy, "FIRMWARE= names no firmware command: \"%.40s\"", name);
            why = firmwareWhy;
            break;
        }
        p->what_method = 'F';
        return p;
    }
    case 'T':
        why = "TEXT= has no text";
        if (len == 5) break;
        why = "not enough memory";
        p->what_method = 'T';
        p->text = static_cast<char*>(allocate(len - 5 + 1, 1));
        if (!p->text) break;
        std::memcpy(p->text, line + 5, len - 5 + 1);
        p->text_len = int16_t(len - 5);
        return p;
    default:
        why = "not a pass line";
        break;
    }
    freePass(p);
    return nullptr;
}

const char* lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Remembers why `path` was refused at `lineNumber`, naming the file by its
// last component.
void refuse(const char* path, long lineNumber, const char* why) {
    std::snprintf(loadError, sizeof loadError, "%.16s, line %ld: %s", lastComponent(path),
                  lineNumber, why);
}

}  // namespace

TWipeMethodPass* NewWipeMethod(char line1, const char* line) {
    const char* why = nullptr;
    return makePass(line1, line, why);
}

const char* WIPEM_getloaderror() { return loadError; }

int16_t load_wipe_file(const char* wipe_file) {
    release_wipe_file();
    loadError[0] = 0;
    FILE* f = pc::dosOpenKeyFile(wipe_file);
    if (!f) {
        std::snprintf(loadError, sizeof loadError, "%.16s: the file cannot be read", lastComponent(wipe_file));
        return 0;
    }
    char line[kLineSize];
    size_t length = 0;
    int index = -1;
    long lineNumber = 0;
    bool usable = true;
    while (readLine(f, line, length)) {
        ++lineNumber;
        if (!isPassLine(line)) {
            if (const char* why = misspeltPassKey(line)) {
                refuse(wipe_file, lineNumber, why);
                usable = false;
                break;
            }
            continue;
        }
        // The pass would end at the NUL and write something else than the
        // line says.
        if (std::memchr(line, 0, length)) {
            refuse(wipe_file, lineNumber, "a NUL byte inside the line");
            usable = false;
            break;
        }
        if (index + 1 >= HD_MAXPASSES) {
            refuse(wipe_file, lineNumber, "more than 1000 passes");
            usable = false;
            break;
        }
        const char* why = nullptr;
        TWipeMethodPass* p = makePass(line[0], line, why);
        if (!p) {
            refuse(wipe_file, lineNumber, why);
            usable = false;
            break;
        }
        HD_WipePasses[++index] = p;
        HD_WipePassCount = int16_t(index + 1);  // so that release frees what is loaded
    }
    std::fclose(f);
    if (!usable) {
        release_wipe_file();
        return -1;
    }
    if (HD_WipePassCount == 0)
        std::snprintf(loadError, sizeof loadError,
                      "%.16s: no pass line (HEXA=, RAND=, TEXT= or FIRMWARE=)", lastComponent(wipe_file));
    return HD_WipePassCount;
}

void release_wipe_file() {
    for (int i = 0; i < HD_WipePassCount && i < HD_MAXPASSES; ++i) {
        freePass(HD_WipePasses[i]);
        HD_WipePasses[i] = nullptr;
    }
    HD_WipePassCount = 0;
}
