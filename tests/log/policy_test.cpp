// The site's policy document: taken only signed by the depot's key, every
// line a setting it knows.
#include <gtest/gtest.h>

#include <sodium.h>

#include "log/policy.h"

namespace {

// A fresh Ed25519 key pair for each instance, so no key is stored with the tests. libsodium must
// be initialised before it is used, which is why both tests assert cert::cryptoReady() before they
// build one.
struct KeyPair {
    uint8_t pub[cert::kPublicKeyBytes];
    uint8_t secret[cert::kSecretKeyBytes];
    KeyPair() { crypto_sign_keypair(pub, secret); }
};

// Differs from a default policy in its countdown (45, not 60) and its unattended flag, so a field
// that was not read back shows up. The method must be set, since an unattended policy without one
// is refused.
cert::SitePolicy unattendedZero() {
    cert::SitePolicy p;
    p.method = "ZERO.MET";
    p.options = {{"VERIFY=", true}, {"NOINTERVENTION=", true}, {"AUTOPAUSE=", false}};
    p.allAtOnce = true;
    p.unattended = true;
    p.countdown = 45;
    return p;
}

}  // namespace

TEST(SitePolicy, TakesAPolicySignedByTheDepotsKeyAsItWasSet) {
    ASSERT_TRUE(cert::cryptoReady());
    const KeyPair depot;
    const std::string document = cert::signPolicy(cert::policyText(unattendedZero()), depot.secret);
    cert::SitePolicy read;
    std::string why;
    ASSERT_TRUE(cert::verifyPolicy(document, depot.pub, read, why)) << why;
    EXPECT_EQ(read.method, "ZERO.MET");
    EXPECT_EQ(read.options, unattendedZero().options);
    EXPECT_TRUE(read.allAtOnce);
    EXPECT_TRUE(read.unattended);
    EXPECT_EQ(read.countdown, 45);
    // A policy of nothing but the defaults: the operator chooses, no countdown.
    ASSERT_TRUE(cert::verifyPolicy(cert::signPolicy(cert::policyText({}), depot.secret), depot.pub, read, why)) << why;
    // The same object still held true and 45 from the first document, so these values show that a
    // second read replaces what was there.
    EXPECT_FALSE(read.unattended);
    EXPECT_EQ(read.countdown, 60);
}

TEST(SitePolicy, RefusesAPolicyThatDoesNotVerifyOrIsNotAPolicy) {
    ASSERT_TRUE(cert::cryptoReady());
    const KeyPair depot, other;
    const std::string text = cert::policyText(unattendedZero());
    const std::string good = cert::signPolicy(text, depot.secret);
    std::string tampered = good;
    // Both strings are 12 characters long, so the rest of the document keeps its place. The search
    // relies on the 45 set in unattendedZero(); if it found nothing, replace() would throw.
    tampered.replace(tampered.find("COUNTDOWN=45"), 12, "COUNTDOWN=1 ");
    std::string flipped = good;
    // The last character is the line end, so this changes the signature's final hex digit. A 0
    // becomes 1 and anything else becomes 0: the digit always changes yet stays valid hex, so the
    // refusal comes from verification, not from the format check.
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '0' ? '1' : '0';
    const struct {
        const char* what;
        std::string document;
        const char* why;
    } cases[] = {
        {"signed by another key", cert::signPolicy(text, other.secret), "does not verify"},
        {"a setting changed", tampered, "does not verify"},
        {"a line added", "UNATTENDED=1\n" + good, "does not verify"},
        {"the signature changed", flipped, "does not verify"},
        {"no signature", text, "not signed"},
        {"a short signature", text + "SIGNATURE=abcd\n", "not 128 hex digits"},
        {"empty", "", "not signed"},
        {"signed, a line it does not know", cert::signPolicy("METHOD=ZERO.MET\nWIPE_HIDDEN=1\n", depot.secret),
         "line 2: not a setting"},
        {"signed, a path for a method", cert::signPolicy("METHOD=../ZERO.MET\n", depot.secret), "line 1"},
        {"signed, a countdown of 0", cert::signPolicy("COUNTDOWN=0\n", depot.secret), "line 1"},
        {"signed, unattended without a method", cert::signPolicy("UNATTENDED=1\n", depot.secret), "METHOD="},
    };
    // The policy and the message are new for each case, so a reason left by an earlier one cannot
    // satisfy a later check.
    for (const auto& c : cases) {
        cert::SitePolicy read;
        std::string why;
        EXPECT_FALSE(cert::verifyPolicy(c.document, depot.pub, read, why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
}
