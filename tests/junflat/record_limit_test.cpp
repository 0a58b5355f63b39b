// The longest record: 2^31 - 17 bytes without its separator, as the manual
// says. The record block is an untouched mapping of 2 GiB, so that the test
// needs address space but next to no memory: only the separator's page is
// ever written. The block is set up as reading would leave it, full of one
// record up to the length tried.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "junflat/record_input.h"

namespace {

constexpr std::size_t BLOCK = std::size_t(1) << 31;
constexpr std::size_t LONGEST_RECORD = BLOCK - jflat::RECORD_READABLE_AHEAD - 1;

// The block is never grown or reallocated here: a request is refused.
void* refuse(void*, void*, std::size_t) noexcept { return nullptr; }
void unmap(void*, void* block) noexcept { munmap(block, BLOCK); }
const jflat::Allocator mapping_allocator = {refuse, unmap, nullptr};

// Reads give the record separator, one byte at a time.
std::ptrdiff_t give_separator(void*, unsigned char* buffer, std::size_t capacity) noexcept {
    if (capacity == 0) return 0;
    buffer[0] = '\n';
    return 1;
}

// Whether a record of length bytes, all but its separator in the block,
// comes out whole.
int read_record_of(std::size_t length, std::size_t& got) {
    void* block = mmap(nullptr, BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return -1;
    jflat::RecordInput input = jflat::make_record_input({give_separator, nullptr}, mapping_allocator, '\n');
    input.block = static_cast<char*>(block);
    input.allocated = BLOCK;
    input.end = length;
    const char* record = nullptr;
    got = 0;
    int status = jflat::next_record(input, record, got);
    jflat::release_record_input(input);
    return status;
}

TEST(RecordLimit, LongestRecordAndOneByteMore) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space for a block of 2 GiB";
    std::size_t got = 0;
    int status = read_record_of(LONGEST_RECORD, got);
    ASSERT_NE(status, -1) << "no address space for a block of 2 GiB";
    EXPECT_EQ(status, jflat::RECORD_READY);
    EXPECT_EQ(got, std::size_t(2147483631));
    EXPECT_EQ(read_record_of(LONGEST_RECORD + 1, got), jflat::RECORD_NO_MEMORY);
}

} // namespace
