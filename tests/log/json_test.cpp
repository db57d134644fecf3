// Numbers as RFC 8785 reads them: the same double however written, in its
// canonical form; what the certificate's integers cannot be is refused.
#include <gtest/gtest.h>

#include <string>

#include "log/json.h"

// Wraps each spelling of a number as the member n of a small object and gives it to
// cert::parseJson. An accepted one must come back from cert::canonicalJson in the row's canonical
// form; a refused one must fail with a reason that contains the row's text.
TEST(JsonNumbers, EqualNumbersHaveOneCanonicalFormAndOthersAreRefused) {
    const struct {
        const char* text;
        const char* canonical;  // nullptr: refused, with `why`
        const char* why;
    } cases[] = {
        {"2880", "2880", ""},
        {"2880.0", "2880", ""},
        {"2.88e3", "2880", ""},
        {"2.88E+3", "2880", ""},
        {"288000e-2", "2880", ""},
        {"-0", "0", ""},
        {"-0.0e5", "0", ""},
        {"-12.0", "-12", ""},
        {"9007199254740991", "9007199254740991", ""},
        {"9.007199254740991e15", "9007199254740991", ""},
        {"2880.5", nullptr, "a number that is not a whole number"},
        {"1e-3", nullptr, "a number that is not a whole number"},
        {"9007199254740992", nullptr, "a number too large to be kept exactly"},
        {"1e16", nullptr, "a number too large to be kept exactly"},
        {"1e400", nullptr, "a number beyond the range of a double"},
        {"1.", nullptr, "a number without digits after its point"},
        {"1e", nullptr, "a number without digits in its exponent"},
        {"1e+", nullptr, "a number without digits in its exponent"},
        {".5", nullptr, "not a JSON value"},
        {"01", nullptr, "a number with a leading zero"},
    };
    // 288000e-2 is 288000 / 100 = 2880, a whole number despite its negative exponent.
    // 9007199254740991 is 2^53 - 1; from 2^53 on, neighbouring integers can share one double.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        cert::Json j;
        std::string why;
        const std::string text = std::string("{\"n\":") + c.text + "}";
        if (c.canonical) {
            // A failure here ends the test, later rows included, so j is not compared after a
            // failed parse.
            ASSERT_TRUE(cert::parseJson(text, j, why)) << why;
            EXPECT_EQ(cert::canonicalJson(j), std::string("{\"n\":") + c.canonical + "}");
        } else {
            EXPECT_FALSE(cert::parseJson(text, j, why));
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}
