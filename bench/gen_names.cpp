// gen_names: records of one array element that no record opened, holding
// COUNT members with distinct names of 16 letters and digits, one record
// each (.s[].NAME TAB n TAB 1), for the timing of junflat's table of member
// names.
//
//   gen_names random COUNT     names of random letters and digits
//   gen_names colliding COUNT  names whose 64-bit FNV-1a hashes agree in
//                              their low 24 bits: every name in one chain
//                              of a table indexed by that hash's low bits
//
// FNV-1a's low k bits depend on the low k bits of its state alone, and its
// multiplier is odd, so a step can be undone modulo 2^24. The colliding
// names are found by meeting in the middle: every state from which some
// three-letter ending reaches the target is listed by running the steps
// backwards from it; random 13-letter beginnings are then tried until one
// ends in such a state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t LOW_BITS = (1u << 24) - 1;
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int LETTERS = sizeof ALPHABET - 1;
constexpr int NAME_LENGTH = 16;
constexpr int ENDING = 3;

std::uint32_t fnv_step(std::uint32_t state, unsigned char byte) {
    return static_cast<std::uint32_t>((state ^ byte) * FNV_PRIME) & LOW_BITS;
}

// The inverse of the prime modulo 2^24, by Newton's iteration.
std::uint32_t inverse_prime() {
    std::uint64_t p = FNV_PRIME & LOW_BITS, x = p;
    for (int i = 0; i < 5; ++i) x = x * (2 - p * x);
    return static_cast<std::uint32_t>(x) & LOW_BITS;
}

int usage() {
    std::fputs("usage: gen_names random|colliding COUNT\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    bool colliding = std::strcmp(argv[1], "colliding") == 0;
    if (!colliding && std::strcmp(argv[1], "random") != 0) return usage();
    long count = std::strtol(argv[2], nullptr, 10);
    if (count <= 0) return usage();

    std::mt19937_64 random(1);
    std::uniform_int_distribution<int> letter(0, LETTERS - 1);
    // For each 24-bit state, the ending (three alphabet positions, plus
    // one) that takes it to the target, or 0.
    std::vector<std::uint32_t> ending_of;
    const std::uint32_t target = 0x5a17c3;
    if (colliding) {
        ending_of.assign(std::size_t(1) << 24, 0);
        const std::uint32_t inverse = inverse_prime();
        for (int a = 0; a < LETTERS; ++a)
            for (int b = 0; b < LETTERS; ++b)
                for (int c = 0; c < LETTERS; ++c) {
                    // Backwards from the target: undo the step of c, of b,
                    // then of a.
                    std::uint32_t s = target;
                    for (int byte : {c, b, a})
                        s = ((s * inverse) & LOW_BITS) ^ static_cast<unsigned char>(ALPHABET[byte]);
                    ending_of[s] = 1 + static_cast<std::uint32_t>((a * LETTERS + b) * LETTERS + c);
                }
    }

    std::string out;
    char name[NAME_LENGTH + 1] = {};
    for (long n = 0; n < count; ++n) {
        for (;;) {
            std::uint32_t state = static_cast<std::uint32_t>(FNV_OFFSET) & LOW_BITS;
            int beginning = colliding ? NAME_LENGTH - ENDING : NAME_LENGTH;
            for (int i = 0; i < beginning; ++i) {
                name[i] = ALPHABET[letter(random)];
                state = fnv_step(state, static_cast<unsigned char>(name[i]));
            }
            if (!colliding) break;
            std::uint32_t ending = ending_of[state];
            if (!ending) continue;
            --ending;
            name[NAME_LENGTH - 3] = ALPHABET[ending / (LETTERS * LETTERS)];
            name[NAME_LENGTH - 2] = ALPHABET[ending / LETTERS % LETTERS];
            name[NAME_LENGTH - 1] = ALPHABET[ending % LETTERS];
            break;
        }
        out += ".s[].";
        out.append(name, NAME_LENGTH);
        out += "\tn\t1\n";
        if (out.size() >= 1 << 16) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
