// Copying a run of plain bytes: the one loop under the reader's decoding of
// escaped strings and under both programs' text writers. Each of them copies
// text to its output a vector at a time up to the next byte that needs more
// than a copy (an escape to decode or to write, a byte to drop), handles
// that byte itself, and goes on.
//
// What counts as such a byte is the caller's stop set: any type with
//   vectors::ByteMask in(vectors::ByteVector v) const
// giving the bytes of v that are in the set. The copy is written for any
// implementation of the vectors, so that the tests run it on each one the
// machine has; the program uses its own.
#ifndef JFLAT_VECTORS_PLAIN_RUNS_H
#define JFLAT_VECTORS_PLAIN_RUNS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vectors/vectors.h"

namespace jflat {

// How far past a text shorter than a vector the copy may go.
enum class ShortText {
    // The text can be read, and its output written, for a whole vector from
    // its start, however short it is: one load and one store.
    WHOLE_VECTOR,
    // Nothing past the text is read, nothing past its length written.
    EXACT,
};

namespace plain_runs {

// Fewer than VECTOR_BYTES bytes, none read or written past them, tested as
// one vector of overlapping pieces of them: two words, two halves of one,
// or single bytes. Returns how many are plain.
template <class ByteVector, class Stops>
__attribute__((always_inline)) inline std::size_t copy_short_exactly(unsigned char* o, const unsigned char* s,
                                                                     std::size_t length, const Stops& stops) {
    if (length >= 8) {
        // Bytes 0 to 7, then the last eight (length - 8 to length - 1).
        std::uint64_t head, tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + length - 8, 8);
        std::memcpy(o, &head, 8);
        std::memcpy(o + length - 8, &tail, 8);
        auto mask = stops.in(ByteVector::from_words(head, tail));
        if (!mask.any()) return length;
        unsigned at = mask.first();
        return at < 8 ? at : at + length - 16;
    }
    // Eight bytes, the first four and the last four (or single bytes), in
    // both halves of the vector so that it holds no other byte: a hit in
    // the second half repeats one in the first.
    unsigned char lanes[8];
    if (length >= 4) {
        std::memcpy(lanes, s, 4);
        std::memcpy(lanes + 4, s + length - 4, 4);
        std::memcpy(o, s, 4);
        std::memcpy(o + length - 4, s + length - 4, 4);
    } else if (length > 0) {
        // Bytes 0, length / 2 and length - 1 cover one to three bytes.
        lanes[0] = s[0];
        lanes[1] = s[length / 2];
        lanes[2] = lanes[3] = s[length - 1];
        std::memcpy(lanes + 4, lanes, 4);
        o[0] = s[0];
        o[length / 2] = s[length / 2];
        o[length - 1] = s[length - 1];
    } else {
        return 0;
    }
    std::uint64_t word;
    std::memcpy(&word, lanes, 8);
    auto mask = stops.in(ByteVector::from_words(word, word));
    if (!mask.any()) return length;
    unsigned at = mask.first(); // in the first half
    if (length >= 4) return at < 4 ? at : at + length - 8;
    return at == 0 ? 0 : at == 1 ? length / 2 : length - 1;
}

} // namespace plain_runs

// What copy_plain_run copied: the plain bytes before the first stop, or
// the whole text when it holds none.
struct PlainRun {
    std::size_t length;
    bool at_stop; // they end at a byte of the stop set, within the text
};

// Copies the length bytes at from to to up to the first one in stops. The
// copy is made by whole vectors, stored before they are tested, so to may
// receive bytes past the plain ones, up to to + length (and for a short
// text read as a whole vector, to + VECTOR_BYTES); the caller writes over
// them. Texts of a vector or more are never read past their end: their last
// vector is the one that ends with them, overlapping bytes already found
// plain.
template <ShortText SHORT, class ByteVector = vectors::ByteVector, class Stops>
__attribute__((always_inline)) inline PlainRun copy_plain_run(void* to, const void* from, std::size_t length,
                                                              const Stops& stops) {
    unsigned char* o = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    std::size_t done = 0;
    if (SHORT == ShortText::WHOLE_VECTOR) {
        // The first vector whatever the length: most texts end in it.
        ByteVector v = ByteVector::load(s);
        store(o, v);
        auto mask = stops.in(v);
        if (length <= VECTOR_BYTES) {
            if (mask.any_before(static_cast<unsigned>(length))) return {mask.first(), true};
            return {length, false};
        }
        if (mask.any()) return {mask.first(), true};
        done = VECTOR_BYTES;
    }
    for (; length - done >= VECTOR_BYTES; done += VECTOR_BYTES) {
        ByteVector v = ByteVector::load(s + done);
        store(o + done, v);
        auto mask = stops.in(v);
        if (mask.any()) return {done + mask.first(), true};
    }
    if (done == length) return {length, false};
    if (SHORT == ShortText::EXACT && length < VECTOR_BYTES) {
        std::size_t plain = plain_runs::copy_short_exactly<ByteVector>(o, s, length, stops);
        return {plain, plain < length};
    }
    std::size_t last = length - VECTOR_BYTES;
    ByteVector v = ByteVector::load(s + last);
    store(o + last, v);
    auto mask = stops.in(v);
    if (mask.any()) return {last + mask.first(), true};
    return {length, false};
}

} // namespace jflat

#endif
