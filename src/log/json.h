// A small JSON value, its parser and its canonical form (RFC 8785): what the
// run's certificate is read with, and what its signature is checked over.
//
// Numbers are integers only, of at most 2^53 - 1 in magnitude (beyond that
// JSON numbers do not keep their value across readers); the certificate
// holds no other. A number written with a fraction or an exponent is the
// double it names, as RFC 8785 reads it: 2880.0 and 2.88e3 are 2880; one
// that is not a whole number is refused. The canonical form then writes each
// number in decimal without a sign for zero or positive values (RFC 8785's
// form of such a double), objects with their members
// sorted by the UTF-16 code units of their names, no blank, and strings
// with only the escapes the scheme prescribes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cert {

struct Json {
    enum class Kind { null, boolean, integer, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    int64_t integer = 0;
    std::string string;        // UTF-8
    std::vector<Json> items;   // an array's items; an object's member values
    std::vector<std::string> names;  // an object's member names, in file order

    // The member of that name of an object, null when there is none (or this
    // is no object).
    const Json* member(const char* name) const;
};

// The largest integer the certificate's numbers take.
constexpr int64_t kJsonMaxInteger = (int64_t(1) << 53) - 1;

// Parses the whole of `text` as one JSON value. False with the reason (and
// the byte offset) in `why` for anything that is not: malformed text, text
// after the value, invalid UTF-8, a duplicate member name, nesting deeper
// than 64, a number that is not a whole number or is beyond
// kJsonMaxInteger. Never throws on any input but memory running out.
bool parseJson(const std::string& text, Json& out, std::string& why);

// The value's canonical form.
std::string canonicalJson(const Json& value);

// Appends s as a JSON string in canonical form (quotes included); s must be
// UTF-8.
void appendJsonString(std::string& out, const std::string& s);

}  // namespace cert
