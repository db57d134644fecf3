// Fuzz target: the method file loader and the key reader on arbitrary bytes.
// The input's first byte gives the length of a key taken from what follows;
// the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "methods/dostools.h"
#include "methods/wmethods.h"

namespace {
// One scratch file for the whole run, removed at its end.
char scratch[] = "/tmp/dorvel-fuzz-XXXXXX";

const char* scratchFile() {
    static const bool made = [] {
        const int fd = mkstemp(scratch);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(scratch); });
        return true;
    }();
    return made ? scratch : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t keylen = size ? std::min<size_t>(data[0] % 32, size - 1) : 0;
    std::string key(reinterpret_cast<const char*>(data) + (size ? 1 : 0), keylen);
    key = key.substr(0, key.find('\0'));
    const size_t skip = size ? 1 + keylen : 0;

    FILE* f = std::fopen(scratchFile(), "wb");
    if (!f) std::abort();
    std::fwrite(data + skip, 1, size - skip, f);
    std::fclose(f);

    const int16_t n = load_wipe_file(scratchFile());
    if ((n > 0 ? n : 0) != HD_WipePassCount || n < -1) std::abort();
    for (int i = 0; i < HD_WipePassCount; ++i) {
        const TWipeMethodPass* p = HD_WipePasses[i];
        if (!p) std::abort();
        if (p->what_method == 'H' &&
            (p->hexa_char_len < 0 || p->hexa_char_len > 83 || p->hexa_char[p->hexa_char_len] != 0))
            std::abort();
        if (p->what_method == 'T' && (p->text_len < 0 || std::strlen(p->text) != size_t(p->text_len)))
            std::abort();
    }
    release_wipe_file();

    for (const char* k : {key.c_str(), "NAME=", "DESCRIPTION1=", "VERIFY="}) {
        const char* v = getIniLikeValue(scratchFile(), k, "default");
        if (std::strlen(v) > 254) std::abort();
    }
    return 0;
}
