// The keyed hash of the member-name table against the published test
// vectors of SipHash-2-4 (key 00..0f, messages 00, 00 01, ...), so that the
// rounds, the word order and the final block are those of the description.
#include <cstdint>

#include <gtest/gtest.h>

#include "junflat/keyed_hash.h"

namespace {

TEST(KeyedHash, PublishedVectors) {
    jflat::HashKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    unsigned char message[15];
    for (int i = 0; i < 15; ++i) message[i] = static_cast<unsigned char>(i);
    EXPECT_EQ((jflat::siphash<2, 4>(key, message, 0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ((jflat::siphash<2, 4>(key, message, 15)), 0xa129ca6149be45e5ULL);
}

TEST(KeyedHash, KeysDiffer) {
    // Two draws agreeing would mean the system's randomness was not used.
    jflat::HashKey a = jflat::random_hash_key(), b = jflat::random_hash_key();
    EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
}

} // namespace
