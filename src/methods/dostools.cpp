#include "methods/dostools.h"

#include <cstdio>
#include <cstring>

#include "pc/dos/dos.h"

char extractbuf[EXTRACTBUF_SIZE];

namespace {
// Set when ExtractFilePath could not hold its result: appending must not
// turn the "" it left into some other, real directory.
bool extractbufOverflow = false;

// The key reader's buffer: one chunk of a line (254 characters) and its zero.
char buffer[255];
}  // namespace

char* ExtractFilePath(const char* filename) {
    const char* end = std::strrchr(filename, '/');
    const size_t len = end ? size_t(end - filename) : std::strlen(filename);
    extractbufOverflow = len >= EXTRACTBUF_SIZE;
    if (extractbufOverflow) {
        extractbuf[0] = 0;
    } else {
        std::memcpy(extractbuf, filename, len);
        extractbuf[len] = 0;
    }
    return extractbuf;
}

char* ExtractAppPath() { return ExtractFilePath(pc::programPath().c_str()); }

char* extractbufAppend(const char* tail) {
    const size_t have = std::strlen(extractbuf), add = std::strlen(tail);
    if (extractbufOverflow || have + add >= EXTRACTBUF_SIZE) {
        extractbufOverflow = true;
        extractbuf[0] = 0;
        return nullptr;
    }
    std::memcpy(extractbuf + have, tail, add + 1);
    return extractbuf;
}

char* getIniLikeValue(const char* filename, const char* ininame, const char* defaultvalue) {
    if (FILE* f = pc::dosOpenKeyFile(filename)) {
        const size_t keylen = std::strlen(ininame);
        while (std::fgets(buffer, sizeof buffer, f)) {
            size_t len = std::strlen(buffer);
            if (len > 0 && buffer[len - 1] == '\n') buffer[--len] = 0;
            if (len > 0 && buffer[len - 1] == '\r') buffer[--len] = 0;
            if (std::strncmp(buffer, ininame, keylen) == 0) {
                std::fclose(f);
                // The value moves to the buffer's start, as callers own only it.
                std::memmove(buffer, buffer + keylen, len - keylen + 1);
                return buffer;
            }
        }
        std::fclose(f);
    }
    std::snprintf(buffer, sizeof buffer, "%s", defaultvalue);
    return buffer;
}

void putIniIntValue(const char* filename, const char* ininame, int16_t inivalue) {
    if (FILE* f = pc::dosOpen(filename, "a")) {
        std::fprintf(f, "%s%d\n", ininame, int(inivalue));
        std::fclose(f);
    }
}
