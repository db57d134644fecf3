// The trusted-key list: a key of 64 hex digits a line, an optional label.
#include <gtest/gtest.h>

#include "log/keylist.h"

// Feeds cert::parseKeyList one well-formed list and checks the keys and labels it yields, then
// lists with one bad line each, checking that the refusal names that line and its reason.
TEST(KeyList, ReadsKeysAndLabelsAndNamesTheLineItRefuses) {
    const std::string k1(64, 'a'), k2 = std::string(62, '0') + "FF";
    std::vector<cert::TrustedKey> keys;
    std::string why;
    ASSERT_TRUE(cert::parseKeyList("# the desk's sticks\n" + k1 + " desk 1 stick\r\n\n" + k2 + "\n", keys, why)) << why;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].hex, k1);
    EXPECT_EQ(keys[0].label, "desk 1 stick");
    EXPECT_EQ(keys[1].hex, std::string(62, '0') + "ff");
    EXPECT_EQ(keys[1].label, "");
    // Hex digits 62 and 63 make byte 62 / 2 = 31, the key's last.
    EXPECT_EQ(keys[1].publicKey[31], 0xff);

    const struct {
        std::string line;
        const char* why;
    } bad[] = {
        {k1.substr(0, 63), "not a public key of 64 hex digits"},
        {k1.substr(0, 63) + "g", "not a public key of 64 hex digits"},
        {k1 + "0", "not followed by a blank"},
        {k1 + "\tlabel", "not followed by a blank"},
        {k1 + " a\x1b[2Jlabel", "a control character"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(cert::parseKeyList(k2 + "\n" + b.line + "\n", keys, why)) << b.line;
        EXPECT_EQ(why.rfind("line 2: ", 0), 0u) << why;
        EXPECT_NE(why.find(b.why), std::string::npos) << why;
    }
}
