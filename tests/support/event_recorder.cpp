#include "event_recorder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

namespace jflat_test {

std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void PrintTo(const Event& e, std::ostream* os) {
    *os << "{\"" << visible(e.path) << "\" " << e.type << " \"" << visible(e.value)
        << "\" n=" << e.n << "}";
}

namespace {

// A handler may reuse what it derived from a node's path for as long as the
// node's path_id stays the same: one path_id of an open container must
// always mean one path down to it (names and container types; indices may
// move), and one path_id of any node one name, throughout a reading.
void check_path_id(std::uint64_t path_id, std::map<std::uint64_t, std::string>& seen,
                   const std::string& meaning) {
    auto entry = seen.emplace(path_id, meaning);
    if (entry.first->second != meaning)
        ADD_FAILURE() << "path_id " << path_id << " stands for both \""
                      << visible(entry.first->second) << "\" and \"" << visible(meaning) << "\"";
}

// The checks and the event, apart so that ASSERT_ can return from it.
void record_checked(EventRecorder& r, const jflat::PathNode* nodes, std::size_t n, const char* value,
                    std::size_t length) {
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, jflat::MAX_NODES);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value[length], '\0') << "value not NUL-terminated";
    Event e;
    std::string kinds; // the path without indices: each name, a NUL (never in a name) and the kind
    for (std::size_t i = 0; i < n; ++i) {
        const jflat::PathNode& node = nodes[i];
        ASSERT_NE(node.name, nullptr) << "node " << i << " has no name";
        EXPECT_EQ(node.name_length, std::strlen(node.name)) << "node " << i;
        std::string name(node.name, node.name_length);
        check_path_id(node.path_id, r.name_of_path_id, name);
        e.path += name;
        kinds += name;
        if (i + 1 == n) break;
        kinds += '\0';
        kinds += static_cast<char>(node.type);
        check_path_id(node.path_id, r.path_of_path_id, kinds);
        if (node.type == jflat::TYPE_OBJECT) {
            e.path += ".";
        } else if (node.type == jflat::TYPE_ARRAY) {
            e.path += "[" + std::to_string(node.index) + "]";
        } else {
            ADD_FAILURE() << "node " << i << " on the path is not a container: " << node.type;
        }
    }
    e.type = static_cast<char>(nodes[n - 1].type);
    e.value.assign(value, length);
    e.n = n;
    r.events.push_back(e);
}

} // namespace

bool EventRecorder::record(void* recorder, const jflat::PathNode* nodes, std::size_t n, const char* value,
                           std::size_t length) {
    auto& self = *static_cast<EventRecorder*>(recorder);
    record_checked(self, nodes, n, value, length);
    return self.events.size() < self.stop_after;
}

Reading read_events(const std::string& document, std::size_t chunk, const jflat::Allocator& allocator) {
    EventRecorder recorder;
    jflat::MemorySource memory;
    memory.data = reinterpret_cast<const unsigned char*>(document.data());
    memory.size = document.size();
    memory.chunk = chunk;
    int result = jflat::read_json(EventRecorder::record, &recorder, memory.source(), allocator);
    return {result, recorder.events, memory.position};
}

} // namespace jflat_test
