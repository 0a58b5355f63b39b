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

// SipHash-C-D of the length bytes at bytes under key; built for 1-3, the
// variant of the tables, and for 2-4, the one of the published vectors.
template <int C, int D>
std::uint64_t siphash(const HashKey& key, const void* bytes, std::size_t length);

// The variant for the tables: one compression round and three final ones.
inline std::uint64_t keyed_hash(const HashKey& key, const void* bytes, std::size_t length) {
    return siphash<1, 3>(key, bytes, length);
}

} // namespace jflat

#endif
