#include "parallel/parallel_run.h"

#include <cstring>
#include <new>

#include "output/output.h"
#include "parallel/kept_blocks.h"
#include "parallel/ordered_output.h"
#include "parallel/rounds.h"
#include "parallel/settled_stack.h"
#include "parallel/worker_pool.h"

namespace jflat {

namespace {

// The bytes of names each cut holds from the start: those of a path some
// levels deep. Long names are not copied there but shared (SharedName).
constexpr std::size_t CUT_NAMES_AHEAD = 1024;

template <typename T, typename... Arguments>
T* allocate_array(const Allocator& allocator, std::size_t count, const Arguments&... arguments) {
    void* block = allocator.reallocate(allocator.context, nullptr, count * sizeof(T));
    if (!block) return nullptr;
    T* items = static_cast<T*>(block);
    for (std::size_t i = 0; i < count; ++i) new (items + i) T(arguments...);
    return items;
}

template <typename T> void release_array(const Allocator& allocator, T* items, std::size_t count) {
    if (!items) return;
    for (std::size_t i = 0; i < count; ++i) items[i].~T();
    allocator.release(allocator.context, items);
}

} // namespace

ParallelRun::~ParallelRun() { release(); }

void ParallelRun::release() {
    if (flow) destroy(allocator, flow);
    if (pool) destroy(allocator, pool);
    flow = nullptr;
    pool = nullptr;
    release_array(allocator, kept, kept_count);
    kept = nullptr;
    kept_count = 0;
    release_array(allocator, pieces, piece_slots());
    if (cuts)
        for (std::size_t i = 0; i < piece_slots(); ++i) release_cut(cuts[i], allocator);
    release_array(allocator, cuts, piece_slots());
    release_array(allocator, chunks, chunk_slots());
    pieces = nullptr;
    cuts = nullptr;
    chunks = nullptr;
    if (tables) destroy(allocator, tables);
    if (stack) destroy(allocator, stack);
    tables = nullptr;
    stack = nullptr;
    // The blocks of tens of MiB go to the keeper where it takes them.
    void* const large[] = {chunk_bytes, output ? output->hand_over_shares() : nullptr};
    static_assert(sizeof large / sizeof *large == BLOCKS_LEFT_AT_EXIT, "the blocks the keeper is told of");
    const BlockKeeper& keeper = parallel.left_at_exit;
    for (void* block : large)
        if (block && !(leave_at_exit && keeper.keep && keeper.keep(keeper.context, block)))
            allocator.release(allocator.context, block);
    chunk_bytes = nullptr;
    if (output) destroy(allocator, output);
    output = nullptr;
}

Cut ParallelRun::hand_over(const Cut& cut) {
    Cut& held = cuts[&cut - cuts];
    Cut handed = held;
    held.names = nullptr;
    held.names_capacity = 0;
    // Its long names too: the handed cut holds them now.
    for (SharedName*& shared : held.shared) shared = nullptr;
    return handed;
}

bool ParallelRun::take(std::uint64_t size, const OutputSink& sink) {
    pool = create<WorkerPool>(allocator, parallel.threads);
    if (!pool) return false;
    per_round = pool->size() * (parallel.chunks_per_thread ? parallel.chunks_per_thread : 1);
    layout = {parallel.chunk_size};
    scanner = parallel.scanner ? parallel.scanner : chunk_scanner();
    output = create<OrderedOutput>(allocator, sink, parallel.output_share, allocator);
    stack = create<SettledStack>(allocator, file, start, allocator);
    chunks = allocate_array<ChunkPlan>(allocator, chunk_slots());
    cuts = allocate_array<Cut>(allocator, piece_slots());
    pieces = allocate_array<Piece>(allocator, piece_slots());
    if (!output || !stack || !chunks || !cuts || !pieces) return false;
    // The shares too: taken on the threads, they would map memory while
    // the others' page faults wait.
    if (!output->hold_shares(piece_slots())) return false;
    // The blocks that the pieces' readers and record writers, and the reader
    // of names, are made in, for the same reason.
    kept = allocate_array<KeptBlocks>(allocator, pool->size(), allocator);
    if (!kept) return false;
    kept_count = pool->size();
    for (unsigned i = 0; i < kept_count; ++i)
        if (!keep_piece_blocks(kept[i])) return false;
    if (!stack->take_blocks_ahead()) return false;
    // And the shorter names of the cuts, which the thread that settles a
    // round copies there.
    for (std::size_t i = 0; i < piece_slots(); ++i)
        if (ensure_capacity(cuts[i].names, cuts[i].names_capacity, 0, CUT_NAMES_AHEAD, allocator) != 0) return false;
    if (!layout.fits(chunk_slots())) return false;
    chunk_bytes = static_cast<unsigned char*>(allocator.reallocate(allocator.context, nullptr,
                                                                   layout.block_size(chunk_slots())));
    if (!chunk_bytes) return false;
    for (std::size_t i = 0; i < chunk_slots(); ++i) {
        chunks[i].bytes = layout.bytes_of(chunk_bytes, i);
        std::memset(chunks[i].bytes + layout.chunk_size, 0, ChunkLayout::AFTER);
    }
    tables = create<RecordTables>(allocator);
    if (!tables) return false;
    build_record_tables(*tables, settings);
    flow = create<RoundFlow>(allocator, *this, size);
    return flow != nullptr;
}

} // namespace jflat
