// Fuzz target: the certificate's JSON parser on arbitrary bytes. What it
// takes has a canonical form that reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "log/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cert::Json value;
    std::string why;
    if (!cert::parseJson(text, value, why)) {
        if (why.empty()) std::abort();
        return 0;
    }
    const std::string canonical = cert::canonicalJson(value);
    cert::Json again;
    if (!cert::parseJson(canonical, again, why) || cert::canonicalJson(again) != canonical) std::abort();
    return 0;
}
