// SipHash, a keyed hash: without the key, input cannot be chosen to make
// hashes agree, so a table of names chosen by whoever wrote the records
// stays fast. Built from its published description: 64-bit words read in
// little-endian order, c compression rounds per word and d finalisation
// rounds.
#ifndef JFLAT_JUNFLAT_KEYED_HASH_H
#define JFLAT_JUNFLAT_KEYED_HASH_H

#include <cstddef>
#include <cstdint>

namespace jflat {

struct HashKey {
    std::uint64_t k0, k1;
};

// A key from the system's randomness (the platform seam), drawn anew at
// each call.
HashKey random_hash_key();

// SipHash-c-d of the length bytes at bytes under key.
std::uint64_t siphash(const HashKey& key, const void* bytes, std::size_t length, int c, int d);

// The variant for the tables: one compression round and three final ones.
inline std::uint64_t keyed_hash(const HashKey& key, const void* bytes, std::size_t length) {
    return siphash(key, bytes, length, 1, 3);
}

} // namespace jflat

#endif
