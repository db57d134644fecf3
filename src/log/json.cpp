// Divisions: the parser; the canonical form.
#include "log/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace cert {

// names[i] belongs to items[i], so the index found in one is used in the other. The pointer
// returned points into items and is good only while that vector is left unchanged.
const Json* Json::member(const char* name) const {
    if (kind != Kind::object) return nullptr;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return &items[i];
    return nullptr;
}

// ---- The parser ----

namespace {

// Bounds the recursion of value(), object() and array(), and so the stack that nested input can
// take. The outermost value has depth 0: one inside 64 containers is still read, one inside 65 is
// refused.
constexpr int kMaxDepth = 64;

// Recursive descent with a single cursor, at_. A method that fails sets error_ and returns false,
// and its callers return at once, so the first reason is the one told. The text is held by
// reference and must outlive the parser.
class Parser {
public:
    explicit Parser(const std::string& text) : t_(text) {}

    bool parse(Json& out, std::string& why) {
        skipBlanks();
        if (!value(out, 0)) return failed(why);
        skipBlanks();
        // For "1 2" the value ends after the 1, the blank is skipped and at_ is 2 of 3: refused at
        // byte 2.
        if (at_ != t_.size()) {
            error_ = "text after the value";
            return failed(why);
        }
        return true;
    }

private:
    // The offset counts from 0 and is wherever at_ stands; number() sets at_ back to the number's
    // first byte where the number as a whole is at fault.
    bool failed(std::string& why) {
        why = error_ + " at byte " + std::to_string(at_);
        return false;
    }
    bool fail(const char* what) {
        error_ = what;
        return false;
    }
    void skipBlanks() {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r'))
            ++at_;
    }
    // compare() stops at the text's end, so a cut "tru" is unequal and not read past. What follows
    // the word is left to the caller: "truex" fails there.
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (t_.compare(at_, n, word) != 0) return fail("not a JSON value");
        at_ += n;
        return true;
    }

    // Chooses by the first byte, so the caller must have skipped the blanks. `out` must be fresh:
    // strings, names and items are appended to it.
    bool value(Json& out, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        if (at_ >= t_.size()) return fail("the text ends before its value");
        switch (t_[at_]) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': out.kind = Json::Kind::string; return string(out.string);
        case 't': out.kind = Json::Kind::boolean; out.boolean = true; return literal("true");
        case 'f': out.kind = Json::Kind::boolean; out.boolean = false; return literal("false");
        case 'n': out.kind = Json::Kind::null; return literal("null");
        // Any other byte lands here too; number() refuses what starts with neither a digit nor a
        // minus.
        default: return number(out);
        }
    }

    bool object(Json& out, int depth) {
        out.kind = Json::Kind::object;
        ++at_;
        skipBlanks();
        // The empty object is settled before the loop, because inside it a name must follow:
        // {"a":1,} is refused.
        if (at_ < t_.size() && t_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (at_ >= t_.size() || t_[at_] != '"') return fail("a member name was expected");
            std::string name;
            if (!string(name)) return false;
            if (std::find(out.names.begin(), out.names.end(), name) != out.names.end())
                return fail("a member name stands twice");
            skipBlanks();
            if (at_ >= t_.size() || t_[at_] != ':') return fail("':' was expected");
            ++at_;
            skipBlanks();
            Json v;
            if (!value(v, depth + 1)) return false;
            // Name and value are added together, only once the value is read whole, which keeps
            // names and items the same length even when a later member fails.
            out.names.push_back(std::move(name));
            out.items.push_back(std::move(v));
            skipBlanks();
            if (at_ < t_.size() && t_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < t_.size() && t_[at_] == '}') {
                ++at_;
                return true;
            }
            return fail("',' or '}' was expected");
        }
    }

    bool array(Json& out, int depth) {
        out.kind = Json::Kind::array;
        ++at_;
        skipBlanks();
        // As for objects, only an empty array may close here; in [1,] the ']' after the comma is
        // taken for a value and refused.
        if (at_ < t_.size() && t_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skipBlanks();
            Json v;
            if (!value(v, depth + 1)) return false;
            out.items.push_back(std::move(v));
            skipBlanks();
            if (at_ < t_.size() && t_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < t_.size() && t_[at_] == ']') {
                ++at_;
                return true;
            }
            return fail("',' or ']' was expected");
        }
    }

    // Finds the number's extent by JSON's grammar first, then converts it: plain integers digit by
    // digit, those with a fraction or an exponent through a double.
    bool number(Json& out) {
        const size_t start = at_;
        bool negative = false;
        if (t_[at_] == '-') {
            negative = true;
            ++at_;
        }
        if (at_ >= t_.size() || t_[at_] < '0' || t_[at_] > '9') return fail("not a JSON value");
        // Refuses 01 and -01, while 0, -0 and 0.0 pass.
        if (t_[at_] == '0' && at_ + 1 < t_.size() && t_[at_ + 1] >= '0' && t_[at_ + 1] <= '9')
            return fail("a number with a leading zero");
        // Moves at_ over a run of digits and tells whether there was at least one.
        auto digits = [&] {
            const size_t from = at_;
            while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
            return at_ > from;
        };
        // The result can be ignored: a first digit was checked for above.
        digits();
        const size_t integerEnd = at_;
        bool exact = true;  // no fraction, no exponent
        if (at_ < t_.size() && t_[at_] == '.') {
            exact = false;
            ++at_;
            if (!digits()) return fail("a number without digits after its point");
        }
        if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
            exact = false;
            ++at_;
            if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
            if (!digits()) return fail("a number without digits in its exponent");
        }
        out.kind = Json::Kind::integer;
        if (exact) {
            uint64_t v = 0;
            for (size_t i = start + (negative ? 1 : 0); i < integerEnd; ++i) {
                v = v * 10 + uint64_t(t_[i] - '0');
                // Tested after each digit, so v is at most 2^53 - 1 before the next multiplication
                // and cannot overflow 64 bits. 9007199254740991 is taken, 9007199254740992 is not.
                if (v > uint64_t(kJsonMaxInteger)) {
                    at_ = start;
                    return fail("a number too large to be kept exactly");
                }
            }
            out.integer = negative ? -int64_t(v) : int64_t(v);
            return true;
        }
        // A fraction or an exponent: the number is the double it names, as
        // RFC 8785 reads it, so 2880.0 and 2.88e3 are 2880. Only whole
        // numbers the certificate's integers can be are taken.
        double v = 0;
        // from_chars knows no locale, so the point is the decimal sign whatever the program's
        // settings. It must end exactly where the grammar above ended.
        const auto [end, err] = std::from_chars(t_.data() + start, t_.data() + at_, v);
        if (end != t_.data() + at_ || (err != std::errc() && err != std::errc::result_out_of_range)) {
            at_ = start;
            return fail("not a JSON value");
        }
        // Told apart from malformed text, as with 1e400; v is not set in this case and must not be
        // used.
        if (err == std::errc::result_out_of_range) {
            at_ = start;
            return fail("a number beyond the range of a double");
        }
        // Must come before the cast below: converting a double that int64_t cannot hold is
        // undefined. The limit itself is exact as a double.
        if (std::fabs(v) > double(kJsonMaxInteger)) {
            at_ = start;
            return fail("a number too large to be kept exactly");
        }
        // Judged on the rounded double: 2.5 is refused, but 1.00000000000000000001 is the double 1
        // and is taken.
        if (std::trunc(v) != v) {
            at_ = start;
            return fail("a number that is not a whole number");
        }
        out.integer = int64_t(v);  // -0 is 0
        return true;
    }

    static void putUtf8(std::string& s, uint32_t c) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | (c >> 18));
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }

    bool hex4(uint32_t& v) {
        // Checked once for all four digits, so the loop can read without looking at the end.
        if (at_ + 4 > t_.size()) return fail("a \\u escape is cut short");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = t_[at_++];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return fail("a \\u escape with a character that is not a hex digit");
            v = v * 16 + uint32_t(d);
        }
        return true;
    }

    // One UTF-8 sequence from at_, validated, into s.
    bool utf8(std::string& s) {
        const auto b0 = uint8_t(t_[at_]);
        int n = 0;
        // C0 and C1 could only begin overlong forms of ASCII, and F5 and above only code points
        // past 0x10FFFF. n is the number of bytes that follow the first.
        if (b0 >= 0xC2 && b0 <= 0xDF) n = 1;
        else if (b0 >= 0xE0 && b0 <= 0xEF) n = 2;
        else if (b0 >= 0xF0 && b0 <= 0xF4) n = 3;
        else return fail("text that is not UTF-8");
        // The last byte of the sequence is at at_ + n and must lie inside the text.
        if (at_ + size_t(n) >= t_.size()) return fail("text that is not UTF-8");
        uint32_t c = b0 & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
        for (int i = 1; i <= n; ++i) {
            const auto b = uint8_t(t_[at_ + size_t(i)]);
            if ((b & 0xC0) != 0x80) return fail("text that is not UTF-8");
            c = (c << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 gives 0), values past the last code point, and
        // surrogates (ED A0 80 gives 0xD800). Two-byte forms need no test, since C2 as the least
        // first byte gives 0x80 or more.
        if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return fail("text that is not UTF-8");
        s.append(t_, at_, size_t(n) + 1);
        at_ += size_t(n) + 1;
        return true;
    }

    // Starts on the opening quote and leaves at_ after the closing one. The decoded text is
    // appended to s, without its quotes.
    bool string(std::string& s) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= t_.size()) return fail("a string without its closing quote");
            const auto c = uint8_t(t_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return fail("a control character inside a string");
            if (c >= 0x80) {
                if (!utf8(s)) return false;
                continue;
            }
            if (c != '\\') {
                s += char(c);
                ++at_;
                continue;
            }
            if (++at_ >= t_.size()) return fail("a string without its closing quote");
            const char e = t_[at_++];
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': {
                uint32_t v = 0;
                if (!hex4(v)) return false;
                // A low half is valid only right after a high one, where the code below consumes
                // it; met here it stands alone.
                if (v >= 0xDC00 && v <= 0xDFFF) return fail("a lone low surrogate");
                if (v >= 0xD800 && v <= 0xDBFF) {
                    uint32_t low = 0;
                    // The length is tested first, so that neither byte of the second escape is
                    // read past the end.
                    if (at_ + 2 > t_.size() || t_[at_] != '\\' || t_[at_ + 1] != 'u')
                        return fail("a lone high surrogate");
                    at_ += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("a lone high surrogate");
                    v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                }
                putUtf8(s, v);
                break;
            }
            default: return fail("an unknown escape in a string");
            }
        }
    }

    const std::string& t_;
    size_t at_ = 0;
    std::string error_ = "malformed";
};

}  // namespace

bool parseJson(const std::string& text, Json& out, std::string& why) {
    // The parser appends to names and items, so anything left from an earlier use would mix with
    // the new value. After a failure `out` may hold the part read so far.
    out = Json{};
    return Parser(text).parse(out, why);
}

// ---- The canonical form ----

namespace {

// The UTF-16 code units of a UTF-8 name, for the order of members.
std::u16string utf16(const std::string& s) {
    // Needed because the order of UTF-8 bytes differs above U+FFFF: U+1F600 begins with the unit
    // D83D and sorts before U+FB01, though its first byte F0 is greater than EF.
    std::u16string u;
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        uint32_t c = b;
        int n = 0;
        // The input is taken as valid UTF-8, as the parser leaves it; of a sequence cut short the
        // loop below reads only what is there.
        if (b >= 0xF0) { c = b & 0x07; n = 3; }
        else if (b >= 0xE0) { c = b & 0x0F; n = 2; }
        else if (b >= 0xC0) { c = b & 0x1F; n = 1; }
        for (int k = 1; k <= n && i + size_t(k) < s.size(); ++k) c = (c << 6) | (uint8_t(s[i + size_t(k)]) & 0x3F);
        i += size_t(n) + 1;
        if (c >= 0x10000) {
            // The reverse of the parser's pairing: 0x1F600 less 0x10000 is 0xF600, which splits
            // into D83D and DE00.
            c -= 0x10000;
            u += char16_t(0xD800 + (c >> 10));
            u += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            u += char16_t(c);
        }
    }
    return u;
}

// Writes v and, by recursion, what it contains. Array items keep their order, since it is part of
// the value; only members are sorted.
void append(std::string& out, const Json& v) {
    switch (v.kind) {
    case Json::Kind::null: out += "null"; break;
    case Json::Kind::boolean: out += v.boolean ? "true" : "false"; break;
    case Json::Kind::integer: out += std::to_string(v.integer); break;
    case Json::Kind::string: appendJsonString(out, v.string); break;
    case Json::Kind::array:
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ',';
            append(out, v.items[i]);
        }
        out += ']';
        break;
    case Json::Kind::object: {
        // Indices are sorted rather than the members, so each name stays with its value and v is
        // not changed.
        std::vector<size_t> order(v.names.size());
        std::vector<std::u16string> keys;
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
            keys.push_back(utf16(v.names[i]));
        }
        // Parsed objects have no equal names, so no tie can make the order vary; an object built
        // in code must keep to that too.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        out += '{';
        for (size_t k = 0; k < order.size(); ++k) {
            if (k) out += ',';
            appendJsonString(out, v.names[order[k]]);
            out += ':';
            append(out, v.items[order[k]]);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

void appendJsonString(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        // char may be signed: without the cast, UTF-8 bytes would be negative, count as below 0x20
        // and index hex out of its range.
        const auto c = uint8_t(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                // The rest goes out as it is, also '/' and UTF-8 bytes, so a "\/" that was read is
                // written as "/".
                out += char(c);
            }
        }
    }
    out += '"';
}

// Texts that differ only in blanks, member order or spelling give the same bytes: {"b":2.0, "a":1}
// becomes {"a":1,"b":2}.
std::string canonicalJson(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace cert
