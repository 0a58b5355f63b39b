// The C interface (jflat/jflat.h): handles, settings checked when set, and
// results, over the same flatten and unflatten as the C++ interface.
#include "jflat/jflat.h"

#include <cstring>
#include <new>

#include "capi/results.h"
#include "common/allocator.h"
#include "common/separator.h"
#include "jflat/flatten.h"
#include "jflat/input.h"
#include "jflat/unflatten.h"
#include "parallel/kept_blocks.h"
#include "parallel/on_cpus.h"

namespace {

using namespace jflat;

enum SourceKind : int { SOURCE_NONE, SOURCE_MEMORY, SOURCE_FD, SOURCE_CALLBACK };

// A caller's allocator as the core's: its functions are the caller's, and
// so called through these.
void* c_reallocate(void* context, void* block, std::size_t size) noexcept {
    const jflat_allocator& a = *static_cast<const jflat_allocator*>(context);
    return a.reallocate(a.context, block, size);
}
void c_release(void* context, void* block) noexcept {
    const jflat_allocator& a = *static_cast<const jflat_allocator*>(context);
    a.release(a.context, block);
}

// The allocator a handle is made with (given must outlive it), or the C
// library's.
Allocator allocator_of(const jflat_allocator* given) {
    if (!given) return default_allocator();
    return {c_reallocate, c_release, const_cast<jflat_allocator*>(given)};
}

// A C read callback as an InputSource.
struct CallbackReader {
    jflat_read_fn read;
    void* context;
    static std::ptrdiff_t call(void* self, unsigned char* buffer, std::size_t capacity) noexcept {
        CallbackReader& reader = *static_cast<CallbackReader*>(self);
        return reader.read(reader.context, buffer, capacity);
    }
};

// A C write callback as an OutputSink.
struct CallbackWriter {
    jflat_write_fn write;
    void* context;
    static bool call(void* self, const char* bytes, std::size_t length) noexcept {
        CallbackWriter& writer = *static_cast<CallbackWriter*>(self);
        return writer.write(writer.context, bytes, length) != 0;
    }
    OutputSink sink() { return {call, this}; }
};

// The InputSource of a jflat_source, with the state it reads through.
struct SourceReader {
    MemorySource memory;
    FdSource fd;
    CallbackReader callback;
    InputSource source = {nullptr, nullptr};

    // False for a source none of the three functions made, or a callback
    // source without its callback.
    bool open(const jflat_source& given) {
        switch (given.kind) {
        case SOURCE_MEMORY:
            if (!given.data && given.size) return false;
            memory.data = static_cast<const unsigned char*>(given.data);
            memory.size = given.size;
            source = memory.source();
            return true;
        case SOURCE_FD:
            if (given.fd < 0) return false;
            fd.fd = given.fd;
            source = fd.source();
            return true;
        case SOURCE_CALLBACK:
            if (!given.read) return false;
            callback = {given.read, given.context};
            source = {CallbackReader::call, &callback};
            return true;
        default: return false;
        }
    }
};

// The size of the first version of each settings struct: a caller built
// against it sets no field past these.
constexpr std::size_t FIRST_FLATTEN_SETTINGS = sizeof(jflat_flatten_settings);
constexpr std::size_t FIRST_UNFLATTEN_SETTINGS = sizeof(jflat_unflatten_settings);

// A handle made with the caller's allocator, which it then keeps a copy of
// to go on with.
template <typename T> T* make(const jflat_allocator* given) {
    T* handle = create<T>(allocator_of(given), allocator_of(given));
    if (handle && given) {
        handle->own_allocator = *given;
        handle->allocator = allocator_of(&handle->own_allocator);
    }
    return handle;
}

} // namespace

// A handle's working memory: the large blocks of a run (the reader's
// state, the record writer and its output block; junflat's record block,
// output block and tables) are kept when the run releases them, for the
// next run, instead of being taken afresh each time; the rest goes to the
// allocator as it comes. Released with the handle.
constexpr int KEPT_BLOCKS = 8;

struct jflat_flattener {
    explicit jflat_flattener(const Allocator& allocator) : allocator(allocator), kept(this->allocator, KEPT_BLOCKS) {}
    Allocator allocator;
    KeptBlocks kept;
    jflat_allocator own_allocator = {};
    FlattenSettings settings;
    unsigned threads = 1;
    std::uint64_t error_offset = 0;
    std::uint64_t error_line = 0;
};

struct jflat_unflattener {
    explicit jflat_unflattener(const Allocator& allocator)
        : allocator(allocator), kept(this->allocator, KEPT_BLOCKS) {}
    Allocator allocator;
    KeptBlocks kept;
    jflat_allocator own_allocator = {};
    UnflattenSettings settings;
    std::uint64_t error_line = 0;
    std::uint64_t error_offset = 0;
    const char* error_reason = nullptr;
};

extern "C" {

const char* jflat_result_message(int result) { return result_message(result); }

const char* jflat_version(void) { return JFLAT_VERSION; }

jflat_source jflat_source_memory(const void* data, size_t size) {
    jflat_source source = {};
    source.kind = SOURCE_MEMORY;
    source.data = data;
    source.size = size;
    source.fd = -1;
    return source;
}

jflat_source jflat_source_fd(int fd) {
    jflat_source source = {};
    source.kind = SOURCE_FD;
    source.fd = fd;
    return source;
}

jflat_source jflat_source_callback(jflat_read_fn read, void* context) {
    jflat_source source = {};
    source.kind = SOURCE_CALLBACK;
    source.fd = -1;
    source.read = read;
    source.context = context;
    return source;
}

void jflat_flatten_settings_init(jflat_flatten_settings* settings) {
    if (!settings) return;
    std::memset(settings, 0, sizeof *settings);
    settings->size = sizeof *settings;
    settings->field_separator = '\t';
    settings->record_separator = '\n';
    settings->text_writer = JFLAT_WRITE_ESCAPED;
}

void jflat_unflatten_settings_init(jflat_unflatten_settings* settings) {
    if (!settings) return;
    std::memset(settings, 0, sizeof *settings);
    settings->size = sizeof *settings;
    settings->escaped = 1;
    settings->field_separator = '\t';
    settings->record_separator = '\n';
}

jflat_result jflat_flattener_new(const jflat_allocator* allocator, jflat_flattener** out) {
    if (!out) return JFLAT_NULL_ARGUMENT;
    *out = nullptr;
    if (allocator && (!allocator->reallocate || !allocator->release)) return JFLAT_NULL_ARGUMENT;
    *out = make<jflat_flattener>(allocator);
    return *out ? JFLAT_OK : JFLAT_NO_MEMORY;
}

void jflat_flattener_free(jflat_flattener* flattener) {
    if (!flattener) return;
    // The allocator's copy goes with the handle: released through one of
    // its own.
    jflat_allocator own = flattener->own_allocator;
    Allocator allocator = own.reallocate ? allocator_of(&own) : flattener->allocator;
    destroy(allocator, flattener);
}

jflat_result jflat_flattener_configure(jflat_flattener* flattener, const jflat_flatten_settings* given) {
    if (!flattener || !given) return JFLAT_NULL_ARGUMENT;
    if (given->size < FIRST_FLATTEN_SETTINGS || given->size > sizeof(jflat_flatten_settings))
        return JFLAT_BAD_SETTINGS_SIZE;
    if (given->field_separator == given->record_separator) return JFLAT_SAME_SEPARATORS;
    if (given->text_writer != JFLAT_WRITE_ESCAPED && given->text_writer != JFLAT_WRITE_STRIPPED)
        return JFLAT_BAD_TEXT_WRITER;
    // The escaping writer keeps TAB and LF out of texts, and only those: so
    // only with them as the separators can its records be cut apart. The
    // program too writes other separators with the stripping writer alone.
    if (given->text_writer == JFLAT_WRITE_ESCAPED &&
        (given->field_separator != '\t' || given->record_separator != '\n'))
        return JFLAT_AMBIGUOUS_SEPARATOR;
    FlattenSettings settings;
    settings.field_separator = given->field_separator;
    settings.record_separator = given->record_separator;
    settings.show_index = given->show_index != 0;
    settings.raw_output = given->raw_output != 0;
    settings.flush_each_record = given->flush_each_record != 0;
    settings.text_writer = given->text_writer == JFLAT_WRITE_ESCAPED ? WRITE_ESCAPED : WRITE_STRIPPED;
    settings.lines = given->lines != 0;
    flattener->settings = settings;
    flattener->threads = given->threads;
    return JFLAT_OK;
}

jflat_result jflat_flatten(jflat_flattener* flattener, jflat_source source, jflat_write_fn write, void* context) {
    if (!flattener) return JFLAT_NULL_ARGUMENT;
    flattener->error_offset = flattener->error_line = 0;
    SourceReader reader;
    if (!write || !reader.open(source)) return JFLAT_NULL_ARGUMENT;
    CallbackWriter writer = {write, context};
    OutputSink sink = writer.sink();
    FlattenOutcome outcome;
    ParallelSettings parallel;
    // The threads take their memory ahead, each its own, from the
    // allocator itself: the kept blocks are for one thread.
    if (!(source.kind == SOURCE_FD &&
          flatten_fd_on_cpus(source.fd, flattener->threads, flattener->settings, sink, parallel,
                             flattener->allocator, outcome)))
        outcome = flatten(reader.source, flattener->settings, sink, flattener->kept.allocator());
    jflat_result result = flatten_result(outcome);
    if (result != JFLAT_OK) {
        flattener->error_offset = outcome.offset;
        flattener->error_line = outcome.line;
    }
    return result;
}

namespace {

// A C records callback as the core's.
struct CallbackReceiver {
    jflat_records_fn receive;
    void* context;
    static bool call(void* self, const jflat_record* records, std::size_t count) noexcept {
        CallbackReceiver& receiver = *static_cast<CallbackReceiver*>(self);
        return receiver.receive(receiver.context, records, count) != 0;
    }
};

} // namespace

jflat_result jflat_flatten_records(jflat_flattener* flattener, jflat_source source, size_t max_batch,
                                   jflat_records_fn receive, void* context) {
    if (!flattener) return JFLAT_NULL_ARGUMENT;
    flattener->error_offset = flattener->error_line = 0;
    SourceReader reader;
    if (!receive || !reader.open(source)) return JFLAT_NULL_ARGUMENT;
    if (max_batch == 0) return JFLAT_BAD_ARGUMENT;
    CallbackReceiver receiver = {receive, context};
    FlattenOutcome outcome = flatten_record_batches(reader.source, flattener->settings, max_batch,
                                                    CallbackReceiver::call, &receiver, flattener->kept.allocator());
    jflat_result result = flatten_result(outcome);
    if (result != JFLAT_OK) {
        flattener->error_offset = outcome.offset;
        flattener->error_line = outcome.line;
    }
    return result;
}

uint64_t jflat_flattener_error_offset(const jflat_flattener* flattener) {
    return flattener ? flattener->error_offset : 0;
}

uint64_t jflat_flattener_error_line(const jflat_flattener* flattener) { return flattener ? flattener->error_line : 0; }

jflat_result jflat_unflattener_new(const jflat_allocator* allocator, jflat_unflattener** out) {
    if (!out) return JFLAT_NULL_ARGUMENT;
    *out = nullptr;
    if (allocator && (!allocator->reallocate || !allocator->release)) return JFLAT_NULL_ARGUMENT;
    *out = make<jflat_unflattener>(allocator);
    return *out ? JFLAT_OK : JFLAT_NO_MEMORY;
}

void jflat_unflattener_free(jflat_unflattener* unflattener) {
    if (!unflattener) return;
    // The allocator's copy goes with the handle: released through one of
    // its own.
    jflat_allocator own = unflattener->own_allocator;
    Allocator allocator = own.reallocate ? allocator_of(&own) : unflattener->allocator;
    destroy(allocator, unflattener);
}

jflat_result jflat_unflattener_configure(jflat_unflattener* unflattener, const jflat_unflatten_settings* given) {
    if (!unflattener || !given) return JFLAT_NULL_ARGUMENT;
    if (given->size < FIRST_UNFLATTEN_SETTINGS || given->size > sizeof(jflat_unflatten_settings))
        return JFLAT_BAD_SETTINGS_SIZE;
    if (given->field_separator == given->record_separator) return JFLAT_SAME_SEPARATORS;
    if (given->escaped && (given->field_separator != '\t' || given->record_separator != '\n'))
        return JFLAT_AMBIGUOUS_SEPARATOR;
    if (separator_fault(given->field_separator, false) || separator_fault(given->record_separator, true))
        return JFLAT_AMBIGUOUS_SEPARATOR;
    UnflattenSettings settings;
    settings.compact = given->compact != 0;
    settings.flush_each_record = given->flush_each_record != 0;
    settings.escaped = given->escaped != 0;
    settings.field_separator = given->field_separator;
    settings.record_separator = given->record_separator;
    settings.lines = given->lines != 0;
    unflattener->settings = settings;
    return JFLAT_OK;
}

jflat_result jflat_unflatten(jflat_unflattener* unflattener, jflat_source source, jflat_write_fn write,
                             void* context) {
    if (!unflattener) return JFLAT_NULL_ARGUMENT;
    unflattener->error_line = unflattener->error_offset = 0;
    unflattener->error_reason = nullptr;
    SourceReader reader;
    if (!write || !reader.open(source)) return JFLAT_NULL_ARGUMENT;
    CallbackWriter writer = {write, context};
    UnflattenOutcome outcome = unflatten(reader.source, unflattener->settings, writer.sink(),
                                         unflattener->kept.allocator());
    jflat_result result = unflatten_result(outcome.result);
    if (result == JFLAT_MALFORMED_RECORDS) {
        unflattener->error_line = outcome.line;
        unflattener->error_offset = outcome.offset;
        unflattener->error_reason = outcome.reason;
    }
    return result;
}

uint64_t jflat_unflattener_error_line(const jflat_unflattener* unflattener) {
    return unflattener ? unflattener->error_line : 0;
}

uint64_t jflat_unflattener_error_offset(const jflat_unflattener* unflattener) {
    return unflattener ? unflattener->error_offset : 0;
}

const char* jflat_unflattener_error_reason(const jflat_unflattener* unflattener) {
    return unflattener ? unflattener->error_reason : nullptr;
}

} // extern "C"
