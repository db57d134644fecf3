// The method catalog (the .MET files in METHODS beside the program) and the
// passes of the chosen method file.
#pragma once

#include <cstdint>

// Test seam: only the next `n` heap allocations of the catalog and the pass
// loader succeed, every later one fails; -1 (the start) lifts the limit.
void WIPEM_limitAllocations(int n);

// --- Catalog -------------------------------------------------------------

// WIPEM_Count slots of 13 bytes: DOS names (upper case 8.3), sorted; null
// when the catalog is empty.
extern char* WIPEM_files;
extern int16_t WIPEM_Count;

// The most names the catalog keeps (13 bytes each, below 64 KB).
constexpr int WIPEM_MAXCOUNT = 5041;

// qsort comparator of two name slots: -1, 0 or 1 by unsigned bytes.
int sort_function(const void* a, const void* b);
// Lists the methods: their number, 0 when there is none (nothing allocated).
int16_t WIPEM_loadmethods();
// The path of method `index` (from 1) in extractbuf; "" for an index out of
// range or a path that does not fit.
char* WIPEM_getmethodfile(int16_t index);
void WIPEM_freemethods();

// --- Method passes -------------------------------------------------------

struct TWipeMethodPass {
    char what_method;        // 'H' pattern, 'R' random, 'T' text, 'F' the drive's own command
    uint8_t rand_min;        // "RAND=" values; 0 for other kinds
    uint8_t rand_max;
    char* hexa_char;         // "HEXA=": the pattern and one zero byte; else null
    int16_t hexa_char_len;   // pattern length; may be 0
    int16_t text_len;        // "TEXT=": text length; may be 0
    char* text;              // "TEXT=": the text, zero-terminated; else null
    int16_t firmware;        // "FIRMWARE=": the command's number (HD_firmware_by_name); else 0
};

constexpr int HD_MAXPASSES = 1000;
extern TWipeMethodPass* HD_WipePasses[HD_MAXPASSES];
extern int16_t HD_WipePassCount;

// Loads the passes of a method file into HD_WipePasses and returns their
// number, also stored in HD_WipePassCount. 0: no file (or not an ordinary
// file; at most pc::kKeyFileLimit bytes are read) or no pass line. -1:
// the file cannot be used (a malformed pass line, one holding a NUL byte, a
// pass key in lower case or after blanks, more than HD_MAXPASSES passes, or
// memory short); nothing stays loaded, and WIPEM_getloaderror says why. A
// result of 0 or less means the method cannot be used.
int16_t load_wipe_file(const char* wipe_file);
// Why the last load_wipe_file gave -1 ("NAME.MET, line 7: reason") or found
// no pass line ("NAME.MET: no pass line ...") or could not read the file;
// "" after a load that succeeded.
const char* WIPEM_getloaderror();
// The record for one pass line (`line1` its first character, either case);
// null for a malformed line or when memory is short. Malformed: a HEXA=
// line that is not whole groups (a separator and two hex digits, blanks
// after the last one aside) or has none; a RAND= line without two values;
// an empty TEXT= line, a FIRMWARE= line that names no firmware command
// (blanks after the name aside). A RAND= line of two equal values makes a pattern of
// that one byte, since it makes no random data.
TWipeMethodPass* NewWipeMethod(char line1, const char* line);
// Frees every loaded pass; the table is then empty (count 0).
void release_wipe_file();
// The value of two hexadecimal digits, 0 to 255; -1 when either is not one.
int16_t hex_to_int(const char* hex_value);
