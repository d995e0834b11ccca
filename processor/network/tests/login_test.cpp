// The login check: the credential block's form, the password digest over
// UTF-8 and the refusals that all look alike.
#include <gtest/gtest.h>

#include <cstring>

#include "processor/network/login.h"
#include "processor/network/tests/peer.h"

using Network::LoginCheck;
using PeerKit::Bytes;
using PeerKit::CredentialBlock;
using PeerKit::Utf16;

TEST(LoginCheck, AcceptsOnlyTheWellFormedBlockOfTheConfiguredUser) {
    const LoginCheck check(u"admin", u"s3cret");
    Bytes right = CredentialBlock(u"admin", u"s3cret");
    // The right block is 13 units, 26 bytes: five letters, a 0, six letters, a 0. One more byte
    // makes 27, which is no whole number of UTF-16 units.
    Bytes odd = right;
    odd.push_back(0);
    // Dropping the last two bytes leaves every letter of the password but not the 0 that ends it,
    // so a matching password alone is not enough.
    Bytes no_final = right;
    no_final.resize(no_final.size() - 2);
    Bytes trailing = right;
    trailing.insert(trailing.end(), {'x', 0, 0, 0});  // further units are ignored
    struct Case {
        const char* what;
        Bytes block;
        bool accepted;
    };
    // The near misses of the name guard against a comparison that stops at the shorter string or
    // folds case. The empty block may come with a null pointer and size 0.
    const Case cases[] = {
        {"right", right, true},
        {"further units after the password", trailing, true},
        {"wrong password", CredentialBlock(u"admin", u"s3creT"), false},
        {"name in other case", CredentialBlock(u"Admin", u"s3cret"), false},
        {"name a prefix", CredentialBlock(u"admi", u"s3cret"), false},
        {"name longer", CredentialBlock(u"admins", u"s3cret"), false},
        {"odd byte count", odd, false},
        {"no final 0 unit", no_final, false},
        {"empty block", Bytes{}, false},
        {"no password", Utf16(std::u16string(u"admin") + char16_t(0)), false},
        {"empty name", CredentialBlock(u"", u"s3cret"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check.Accepts(c.block.data(), c.block.size()), c.accepted) << c.what;
}

TEST(LoginCheck, PasswordsThatDifferOnlyAboveTheLowByteAreDifferent) {
    // U+03A9 and U+00A9 share their low byte; a digest over the low bytes
    // would take one for the other.
    const LoginCheck check(u"u", u"\u03A9");
    // In UTF-8 these are CE A9 and C2 A9, so the digests differ in their first input byte.
    const Bytes omega = CredentialBlock(u"u", u"\u03A9");
    const Bytes copyright = CredentialBlock(u"u", u"\u00A9");
    const Bytes surrogate_pair = CredentialBlock(u"u", u"\U0001F600");
    EXPECT_TRUE(check.Accepts(omega.data(), omega.size()));
    EXPECT_FALSE(check.Accepts(copyright.data(), copyright.size()));
    EXPECT_FALSE(check.Accepts(surrogate_pair.data(), surrogate_pair.size()));
    // The character takes two UTF-16 units, D83D and DE00; configured and presented forms must
    // encode the pair alike.
    const LoginCheck emoji(u"u", u"\U0001F600");
    EXPECT_TRUE(emoji.Accepts(surrogate_pair.data(), surrogate_pair.size()));
}

TEST(LoginCheck, TheDigestCoversTheUtf8BytesWithTheSalt) {
    PasswordDigestRecord expected{{1, 2, 3, 4}, {}};
    const uint8_t utf8[] = {0xCE, 0xA9, 'x'};
    Md5::KeyedDigest(expected, utf8, sizeof utf8);
    PasswordDigestRecord r{{1, 2, 3, 4}, {}};
    // The 2 counts UTF-16 units, while the expected digest runs over three UTF-8 bytes. Comparing
    // whole records also shows that the salt given is left as it was.
    Network::PasswordDigest(r, u"\u03A9x", 2);
    EXPECT_EQ(0, std::memcmp(&r, &expected, sizeof r));
}

TEST(LoginCheck, TwoChecksOfOnePasswordHoldDifferentSaltsAndBothAccept) {
    const LoginCheck a(u"admin", u"pw"), b(u"admin", u"pw");
    // User and password are the same, so only the salt can make the records differ.
    EXPECT_NE(0, std::memcmp(&a.RecordForTests(), &b.RecordForTests(), 20));
    const Bytes block = CredentialBlock(u"admin", u"pw");
    EXPECT_TRUE(a.Accepts(block.data(), block.size()));
    EXPECT_TRUE(b.Accepts(block.data(), block.size()));
}

TEST(LoginCheck, AnEmptyConfiguredPasswordAdmitsNobody) {
    const LoginCheck check(u"admin", u"");
    // The presented password equals the configured one here, so a plain comparison would let it
    // in; the refusal has to be a rule of its own.
    const Bytes block = CredentialBlock(u"admin", u"");
    EXPECT_FALSE(check.Accepts(block.data(), block.size()));
}
